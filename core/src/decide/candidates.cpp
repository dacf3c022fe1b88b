/*
 * Turns rows of the file index into scored clean-up candidates. The keepers' paths, the duplicate
 * groups with a copy on an absent disk, the project folders and, if meaning rules exist, the
 * embedding index are loaded before one walk over MAIN_QUERY. In that walk a row first passes the
 * folder and project filters, then the candidate test, and only survivors get a record. Stored
 * model answers and photo notes are matched to the file's present version before the record goes
 * to score(), which reads the finished facts and fills in the verdict. A database error at any
 * stage ends the pass and is returned instead of a partial list.
 */
#include "decide/candidates.h"

#include <algorithm>
#include <unordered_map>

#include "db/paths.h"
#include "db/projects.h"
#include "db/sqlite.h"
#include "decide/ilvo.h"
#include "decide/score.h"
#include "embed/index.h"
#include "kind/kind.h"
#include "kind/limits.h"
#include "rules/rules.h"

namespace decide {
namespace {

using json = nlohmann::json;

// Columns are read by position, 0 to 24. Notes of the photo analysis join only under the key
// of the file's current version (its logical size and modification time as SQLite writes them).
const std::string MAIN_QUERY =
    std::string(
        "SELECT f.id, f.path, f.name, f.kind, f.size, f.logical, f.created, f.modified, f.accessed,\n"
        "                f.last_used, f.use_count, g.id, g.keeper,\n"
        "                l.cache_key, l.action, l.importance, l.recreatable, l.raw,\n"
        "                v.cache_key, v.faces, v.utility, v.aesthetic, v.memory, v.tag, v.labels, f.links\n"
        "         FROM files f\n"
        "         LEFT JOIN dup_members dm ON dm.file_id = f.id AND dm.app_owned IS NULL\n"
        "         LEFT JOIN dup_groups g ON g.id = dm.group_id AND g.user_count >= 2\n"
        "         LEFT JOIN ilvo l ON l.path = f.path\n"
        "         LEFT JOIN vision v ON v.path = f.path AND v.cache_key = ") +
    VERSION_KEY + "\n         WHERE f.size >= " + std::to_string(kind::MIN_CANDIDATE_BYTES);

constexpr double DAY = 86400;

// A missing member and one that is not a number both read as 0, so a probability stored as null
// (the form of a non-finite value) counts as 0 here.
double member_number(const json& v, const char* key) {
    auto it = v.find(key);
    return it != v.end() && it->is_number() ? it->get<double>() : 0.0;
}

// Maps a group id to the path of the copy that is kept. The inner join drops a group whose keeper
// has no row in files; its other copies then get no keeper_path and their reason speaks of
// "another file".
util::Result<std::unordered_map<int64_t, std::string>> keeper_paths(sqlite3* c) {
    std::unordered_map<int64_t, std::string> out;
    db::Stmt st(c, "SELECT g.id, f.path FROM dup_groups g JOIN files f ON f.id = g.keeper");
    if (!st.ok()) return util::err(st.error());
    auto read = st.for_each_row<int64_t, std::string>(
        [&](int64_t id, std::string path) { out.emplace(id, std::move(path)); });
    if (!read) return util::err(read.message());
    return out;
}

}  // namespace

// A known last use wins even when the file was modified later. With now = 1700000000, no last use,
// modified = 1699136000 and created = 0, the difference is 864000 seconds, which gives 10 days. A
// reference time in the future gives 0, and when both times are passed as 0 the file counts as
// idle since 1970.
double idle_days_since(double now, const std::optional<double>& last_used, double modified, double created) {
    double reference = last_used ? *last_used : std::max(modified, created);
    return std::max((now - reference) / DAY, 0.0);
}

// Runs one prepared statement per folder and gathers the ids in a set, so a group reached through
// several folders is held once. With no folders nothing is run and the set is empty.
util::Result<std::unordered_set<int64_t>> groups_reaching(sqlite3* c,
                                                          const std::vector<std::string>& folders) {
    std::unordered_set<int64_t> out;
    db::Stmt st(c,
                "SELECT DISTINCT m.group_id FROM dup_members m JOIN files f ON f.id = m.file_id "
                "WHERE (f.path >= ?1 AND f.path < ?2) OR f.path = ?3");
    if (!st.ok()) return util::err(st.error());
    for (const std::string& folder : folders) {
        // SQLite refuses new bindings on a statement that was stepped and not reset, so the reset
        // has to come before the bind on each round.
        st.reset();
        const auto [lo, hi] = db::under_range(folder);
        if (auto s = st.bind_all({lo, hi, folder}); !s) return util::err(s.message());
        auto read = st.walk([&](const db::Stmt& r) {
            // A member row without a group id is passed over rather than treated as an error.
            if (r.type(0) == SQLITE_INTEGER) out.insert(r.as_i64(0));
        });
        if (!read) return util::err(read.message());
    }
    return out;
}

util::Result<std::vector<std::shared_ptr<const Cand>>> candidates(sqlite3* c, const rules::Rules& rules,
                                                                  const std::vector<std::string>& away) {
    // These lookups are finished before the main walk, so the row callback only consults memory
    // for them and runs no query per file.
    auto keepers = keeper_paths(c);
    if (!keepers) return util::err(keepers.message());
    auto away_groups = groups_reaching(c, away);
    if (!away_groups) return util::err(away_groups.message());

    // A project's files go with their project or not at all: none is offered on its own.
    auto projects = db::Projects::load(c);
    if (!projects) return util::err(projects.message());

    db::Stmt st(c, MAIN_QUERY);
    if (!st.ok()) return util::err(st.error());

    // Without meaning rules the embedding index is never needed; failing to load it only
    // means that meaning rules match nothing.
    std::shared_ptr<const embed::Index> index;
    if (!rules.sem.empty())
        if (auto got = embed::index(c)) index = std::move(got).value();

    // Taken once, so that idle times in one pass are measured from the same moment and can be
    // compared with each other.
    const double now = db::now();
    std::vector<std::shared_ptr<const Cand>> out;
    // The columns are read in groups, the photo notes only where a row has them.
    auto read = st.walk([&](const db::Stmt& st) -> util::Status {
        // Reads columns 0 to 7. Column 8 (accessed) is not used, which is why the next group
        // starts at 9; a change to the SELECT list has to be carried into each of these start
        // positions.
        auto file = st.row<int64_t, std::string, std::string, std::optional<std::string>, int64_t, int64_t,
                           std::optional<double>, std::optional<double>>(0);
        if (!file) return file.status();
        auto [id, path, name, kind, size, logical, created, modified] = std::move(file).value();
        // An empty status means "go on with the next row"; only an error status stops the walk.
        if (!away.empty() && db::under_any(path, away)) return {};
        if (projects->holds(path)) return {};
        auto use = st.row<std::optional<double>, std::optional<int64_t>, std::optional<int64_t>,
                          std::optional<int64_t>, std::optional<std::string>>(9);
        if (!use) return use.status();
        auto [last_used, use_count, group, keeper, l_key] = std::move(use).value();
        // A copy whose other copy is on a disk that is not there has no copy to rely on now.
        if (group && away_groups->count(*group)) {
            // Without its group the file loses that ground for being a candidate as well, so it
            // must now be old, large or flagged by itself to be listed.
            group.reset();
            keeper.reset();
        }
        // Columns 15 to 18; the stored action in column 14 is not read, because the verdict is
        // worked out afresh by score().
        auto answer = st.row<std::optional<double>, std::optional<double>, std::optional<std::string>,
                             std::optional<std::string>>(15);
        if (!answer) return answer.status();
        auto [l_importance, l_recreatable, l_raw, v_key] = std::move(answer).value();

        std::optional<Visual> notes;
        // The key is null when the join found no notes for the current version, so old notes leave
        // the record without a visual part.
        if (v_key) {
            auto seen =
                st.row<std::optional<int64_t>, std::optional<int64_t>, std::optional<double>,
                       std::optional<double>, std::optional<std::string>, std::optional<std::string>>(19);
            if (!seen) return seen.status();
            auto [faces, utility, aesthetic, memory, tag, labels] = std::move(seen).value();
            Visual v;
            // Missing face counts become 0, while aesthetic and memory stay optional: scoring
            // treats an unknown quality differently from a measured one.
            v.faces = faces.value_or(0);
            v.utility = utility && *utility != 0;
            v.aesthetic = aesthetic;
            v.memory = memory;
            v.tag = std::move(tag);
            if (labels) v.labels = split_labels(*labels);
            notes = std::move(v);
        }

        // The candidate test first, so that files that are no candidates cost no record.
        const double idle = idle_days_since(now, last_used, modified.value_or(0), created.value_or(0));
        rules::Rules::SemMatch sem;
        if (index)
            if (const embed::Entry* e = index->get(path); e && !e->vec.empty())
                sem = rules.sem_match(e->vec, e->modality, *index);
        const bool flagged = sem.flag || rules.flag.matches(path);
        // The two size tests split at OLD_DAYS, so a file is held to one of them only, and one
        // idle for exactly OLD_DAYS counts as old. Flagged files and duplicates need neither.
        const bool old_enough = idle >= kind::OLD_DAYS && size >= kind::OLD_CANDIDATE_BYTES;
        const bool big_enough = idle < kind::OLD_DAYS && size >= kind::LARGE_BYTES;
        if (!old_enough && !big_enough && !flagged && !group) return {};

        auto cand = std::make_shared<Cand>();
        Cand& k = *cand;
        k.id = id;
        k.name = std::move(name);
        k.kind = kind.value_or("");
        k.size = size;
        k.logical = logical;
        // A null or a count below 1 is taken as one link, so readers of the record can rely on at
        // least 1.
        k.links = st.type(25) == SQLITE_INTEGER ? std::max<int64_t>(st.as_i64(25), 1) : 1;
        k.created = created.value_or(0);
        k.modified = modified.value_or(0);
        k.last_used = last_used;
        k.idle_days = idle;
        k.use_count = use_count;
        k.dup_group = group;
        k.is_keeper = group && keeper && *keeper == id;
        k.visual = std::move(notes);
        k.flagged = flagged;
        // Needs logical, modified, kind and visual set above, and path before it is moved away
        // below.
        k.ilvo_key = ilvo_cache_key(k.logical, k.modified, k.kind, path, k.visual);

        // The stored answer, when it belongs to this version of the file. An answer under
        // older photo notes still scores the file, but leaves it unanswered so the model is
        // asked again with the new description.
        json raw = json::value_t::discarded;
        // Parsing with exceptions off yields a discarded value for broken text, the same state as
        // having no stored answer, so one test below covers both.
        if (l_key && l_raw && ilvo_same_file_version(*l_key, k.logical, k.modified))
            raw = json::parse(*l_raw, nullptr, false);
        if (!raw.is_discarded()) {
            const bool complete = raw.is_object() && ((raw.contains("skipped") && raw["skipped"] == true) ||
                                                      raw.contains("memory"));
            // With "5000:1700000000|wait" stored and photo notes present now, the version matches
            // and the numbers are used, but the keys differ and the file stays unanswered.
            k.answered = *l_key == k.ilvo_key && complete;
            if (!ilvo_blank(raw)) {
                Ilvo a;
                if (raw.is_object()) {
                    a.p_keep = member_number(raw, "p_keep");
                    a.p_review = member_number(raw, "p_review");
                    a.p_trash = member_number(raw, "p_trash");
                    a.memory = member_number(raw, "memory");
                }
                // These defaults are neutral in step_model: importance 1.0 and recreatable 0.5
                // both make their term of the adjustment 0.
                a.importance = l_importance.value_or(1.0);
                a.recreatable = l_recreatable.value_or(0.5);
                k.ilvo = a;
            }
        }

        // User protect patterns never cover caches below a Library folder; the built-in
        // system locations cover everything below them.
        if (rules.system.matches(path))
            k.is_protected = true;
        else if (path.find(kind::APP_CACHES) != std::string::npos)
            k.is_protected = sem.protect;
        else
            k.is_protected = sem.protect || rules.protect.matches(path);
        k.sem_note = std::move(sem.reason);
        k.sem_protect = sem.protect;

        // Only a copy that is not the keeper points to another file; the keeper itself leaves
        // keeper_path unset.
        if (k.dup_group && !k.is_keeper)
            if (auto it = keepers->find(*k.dup_group); it != keepers->end())
                k.keeper_path = tilde(it->second);
        if (auto dir = kind::regenerable_dir(path)) k.regenerable_dir = std::string(*dir);
        // Moved last, since the rule checks and the folder lookup above still read the local path.
        k.path = std::move(path);

        // Scoring reads nearly all the fields set above, so it must stay after them and before the
        // record is shared as const.
        score(k);
        out.push_back(std::move(cand));
        return {};
    });
    if (!read) return util::err(read.message());
    return out;
}

}  // namespace decide
