// "recovery": what the last recovery of a damaged index kept, or why it failed.
#include "db/recover.h"
#include "query/ops.h"

namespace query {

json recovery_report() {
    auto last = db::last_recovery();
    if (!last) return nullptr;
    const db::Recovery& r = last->second;
    // A recovery that failed left the damaged index in service: why, whether a later request
    // tries again, and nothing kept.
    if (!r.failed.empty())
        return json{{"failed", r.failed}, {"retrying", r.retrying}, {"serial", last->first}};
    json rows = json::object();
    for (const auto& [table, count] : r.rows) rows[table] = count;
    // A log or a journal written for another file was set aside, and the index left as it was.
    if (!r.foreign_log.empty() || !r.foreign_journal.empty()) {
        json out{{"serial", last->first}, {"unread_changes", 0}};
        if (!r.foreign_log.empty()) out["foreign_log"] = r.foreign_log;
        if (!r.foreign_journal.empty()) out["foreign_journal"] = r.foreign_journal;
        if (r.index_new) out["index_new"] = true;
        return out;
    }
    return json{{"incomplete", r.incomplete},
                {"kept", r.kept},
                {"rows", std::move(rows)},
                {"serial", last->first},
                {"unread_changes", r.unread_changes}};
}

Outcome op_recovery(sqlite3*, const json&) {
    return recovery_report();
}

}  // namespace query
