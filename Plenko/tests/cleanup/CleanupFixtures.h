// Records of the core's clean-up replies as the core writes them, and housekeeping entries,
// for the clean-up tests over the fake core.
#pragma once

#include <QString>
#include <optional>
#include <string>

#include "FakeCore.h"
#include "Maintenance.h"
#include "Pile.h"

namespace cleanupfix {

using fake::json;

// Builds the JSON and structs that the clean-up tests feed to the code they check: piles,
// candidate rows, members of duplicate groups, the pages around them and housekeeping entries. A
// row builder fills in plain defaults and then lets its extra argument overwrite them, so a test
// names just the fields it is about. Rows go into a page builder, and the test wraps the page in
// an "ok" reply.
inline Pile pile(const char* verdict, const char* name, qint64 bytes, qint64 count = 1) {
    Pile p;
    p.verdict = QString::fromLatin1(verdict);
    p.pile = QString::fromLatin1(name);
    p.bytes = bytes;
    p.count = count;
    return p;
}

inline json pileJSON(const Pile& p) {
    return {{"verdict", p.verdict.toStdString()},
            {"pile", p.pile.toStdString()},
            {"count", p.count},
            {"bytes", p.bytes},
            {"ilvo_remove", p.ilvoRemove},
            {"ilvo_keep", p.ilvoKeep},
            {"ilvo_unsure", p.ilvoUnsure},
            {"sample", [&] {
                 json s = json::array();
                 for (const QString& path : p.sample) s.push_back(path.toStdString());
                 return s;
             }()}};
}

inline json candidate(qint64 id, const std::string& path, qint64 size, json extra = json::object()) {
    json c = {{"id", id},
              {"path", path},
              {"name", "f"},
              {"kind", "log"},
              {"size", size},
              {"logical", size},
              {"modified", 100.0},
              {"last_used", nullptr},
              {"idle_days", 1},
              {"use_count", nullptr},
              {"dup_group", nullptr},
              {"is_keeper", false},
              {"keeper_path", nullptr},
              {"protected", false},
              {"verdict", "trash"},
              {"score", 0.9},
              {"confidence", 0.8},
              {"reasons", json::array()},
              {"ilvo", nullptr},
              {"visual", nullptr},
              {"memory", nullptr},
              {"pile", "logs"},
              {"ilvo_opinion", nullptr}};
    // Applied last, so a key in extra replaces the default above: {"memory", 0.6} turns the null
    // into 0.6.
    c.update(extra);
    return c;
}

inline json candidatesPage(json rows) {
    return {{"counts", json::object()}, {"ilvo_done", 0},       {"ilvo_todo", 0},
            {"ilvo_wait_vision", 0},    {"ilvo_image_todo", 0}, {"rows", std::move(rows)}};
}

inline json member(qint64 id, const std::string& path, qint64 length, json extra = json::object()) {
    json f = fake::fileRecord(id, path);
    // Kept different from "logical", so a test can tell which of the two was read: a length of
    // 1000 gives a size of 1096.
    f["size"] = length + 96;
    f["logical"] = length;
    f.update(extra);
    return f;
}

inline json dupsPage(json groups, std::optional<qint64> trashable) {
    // Counted before the groups are moved into the page, since a moved-from value can't be relied
    // on for its size.
    const size_t count = groups.size();
    json page = {
        {"groups", std::move(groups)}, {"total_groups", 1}, {"total_wasted", 10}, {"hidden_app_groups", 0}};
    // Without a value both fields are missing from the page, not null or zero.
    if (trashable) {
        page["trashable_bytes"] = *trashable;
        page["trashable_groups"] = count;
    }
    return page;
}

inline Maintenance::Entry entry(const QString& path, qint64 size) {
    Maintenance::Entry e;
    e.path = path;
    // The part after the last slash: "/h/a.log" gives "a.log".
    e.name = path.section(QLatin1Char('/'), -1);
    e.size = size;
    return e;
}

}  // namespace cleanupfix
