/*
 * Answers the clean-up views from two sources and carries out two changes to the index. Candidate
 * rows and piles are computed from the shared cached list, which is only read here, while
 * duplicate groups come straight from the database and are then checked against the protection
 * rules. The changes, choosing which copy of a group stays and forgetting a scanned root, write to
 * the database and touch no files on disk.
 */
#include "query/cleanup.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "db/paths.h"
#include "db/remove_paths.h"
#include "db/sqlite.h"
#include "decide/candidates.h"
#include "decide/order.h"
#include "embed/index.h"
#include "embed/text.h"
#include "query/candidates_cache.h"
#include "query/meaning.h"
#include "query/records.h"
#include "rules/rules.h"
#include "scan/volume.h"

namespace query {
namespace {

json tally(int64_t count, int64_t bytes) {
    return json{{"bytes", bytes}, {"count", count}};
}

// Unicode lower-casing, with a fast path for the ASCII texts most paths are (where it is
// plain A-Z folding); `out` is reused between calls.
void lower_into(std::string_view s, std::string& out) {
    // Bytes of 0x80 and above occur only in multi-byte UTF-8 characters, so one of them sends the
    // whole text to the Unicode path. The ASCII path reuses the capacity of `out`, which matters
    // because op_candidates calls this for each path it searches.
    if (std::all_of(s.begin(), s.end(), [](char ch) { return static_cast<unsigned char>(ch) < 0x80; })) {
        out.assign(s);
        for (char& ch : out)
            if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    } else {
        out = embed::lower(s);
    }
}

}  // namespace

// Makes two passes over the list. The first counts every candidate, so the totals do not change
// with the filters or the limit; the second applies the filters and collects rows in candidate
// order.
Outcome op_candidates(sqlite3* c, const json& request) {
    auto got = cached_candidates(c);
    if (!got) return util::err(got.message());
    const CandList& list = **got;

    int64_t count[3] = {0, 0, 0}, bytes[3] = {0, 0, 0};
    int64_t done = 0, todo = 0, wait_vision = 0, image_todo = 0;
    for (const auto& p : list) {
        const decide::Cand& k = *p;
        // The position is used as an array index and must stay within 0 to 2; the answer below
        // reads 0 as trash, 1 as review and 2 as keep.
        int group = decide::verdict_position(k.verdict);
        count[group] += 1;
        bytes[group] += k.frees();
        // The order of these tests matters, as each candidate falls into the first case that fits.
        // A protected file that already has an answer counts as done, and one without an answer
        // counts nowhere, so the three counters can add up to less than the list.
        if (k.answered) {
            ++done;
        } else if (k.is_protected) {
            // neither asked nor waiting: protection decides
        } else if (!k.visual && decide::vision_covers(k.kind, k.path, k.logical)) {
            ++wait_vision;
        } else {
            ++todo;
            if (decide::is_media(k.kind)) ++image_todo;
        }
    }

    auto verdict = s(request, "verdict");
    auto pile = s(request, "pile");
    auto q = s(request, "q");
    auto cluster = s(request, "cluster");
    int64_t limit = n(request, "limit").value_or(1000);
    // The search text is folded by the same function as the paths, which makes the match ignore
    // case: "IMG" becomes "img" and finds "/p/Img_1.jpg". Folding it once here spares the work in
    // the loop.
    if (q) {
        std::string folded;
        lower_into(*q, folded);
        q = std::move(folded);
    }

    // The members of the clusters the user is looking at that carry the requested id.
    std::unordered_set<std::string> in_cluster;
    // An id that no cluster carries leaves the set empty, so the filter below lets no row through;
    // it does not fall back to showing all.
    if (cluster) {
        auto clusters = cached_clusters(c, std::nullopt);
        if (!clusters) return util::err(clusters.message());
        for (const auto& cl : **clusters)
            if (cl.id == *cluster) in_cluster.insert(cl.members.begin(), cl.members.end());
    }

    // A negative limit counts as unsigned: every match.
    const uint64_t max_rows = static_cast<uint64_t>(limit);
    json rows = json::array();
    std::string lowered;
    for (const auto& p : list) {
        // Checked before the row is added, so a limit of 0 returns the counts with no rows.
        if (rows.size() >= max_rows) break;
        const decide::Cand& k = *p;
        // The filters run from cheap to costly: lower-casing and searching the path comes last,
        // only for candidates that passed the others.
        if (verdict && decide::text(k.verdict) != *verdict) continue;
        if (pile && decide::text(k.pile) != *pile) continue;
        if (cluster && !in_cluster.contains(k.path)) continue;
        if (q) {
            lower_into(k.path, lowered);
            if (lowered.find(*q) == std::string::npos) continue;
        }
        rows.push_back(decide::cand_json(k));
    }

    return json{{"counts",
                 {{"keep", tally(count[2], bytes[2])},
                  {"review", tally(count[1], bytes[1])},
                  {"trash", tally(count[0], bytes[0])}}},
                {"ilvoDone", done},
                {"ilvoImageTodo", image_todo},
                {"ilvoTodo", todo},
                {"ilvoWaitVision", wait_vision},
                {"rows", std::move(rows)}};
}

// Groups the candidates by verdict and pile in one pass, then sorts the groups by the bytes they
// would free. Kept files and the Copies pile are left out.
Outcome op_piles(sqlite3* c, const json&) {
    auto got = cached_candidates(c);
    if (!got) return util::err(got.message());

    struct Pile {
        std::string verdict, pile;
        int64_t count = 0, bytes = 0, remove = 0, keep = 0, unsure = 0;
        std::vector<std::string> sample;
    };
    // In order of first appearance, so equal byte totals come out the same way every time. The
    // list is the whole index's candidates, so each one finds its pile by its two enums.
    constexpr size_t kPiles = static_cast<size_t>(decide::Pile::Other) + 1;
    constexpr size_t kNone = SIZE_MAX;
    std::vector<Pile> piles;
    // Holds, for each pair of verdict and pile, the index of its group in `piles`. The size
    // assumes three verdicts and that Other has the highest value in the Pile enum; a pile added
    // after it would index past its row.
    std::array<size_t, 3 * kPiles> at;
    at.fill(kNone);
    for (const auto& p : **got) {
        const decide::Cand& k = *p;
        if (k.verdict == decide::Verdict::Keep || k.pile == decide::Pile::Copies) continue;
        // Each verdict owns a run of kPiles slots, so verdict 1 with pile 2 lands in slot kPiles +
        // 2.
        size_t& slot = at[static_cast<size_t>(k.verdict) * kPiles + static_cast<size_t>(k.pile)];
        if (slot == kNone) {
            // An index is stored, not a pointer, because adding to `piles` can move its elements.
            slot = piles.size();
            piles.emplace_back();
            piles.back().verdict = decide::text(k.verdict);
            piles.back().pile = decide::text(k.pile);
        }
        Pile& g = piles[slot];
        g.count += 1;
        g.bytes += k.frees();
        // A candidate with no opinion adds to none of the three counters, so they may total less
        // than the count. Any opinion other than "remove" or "keep" is taken as unsure.
        if (k.ilvo_opinion) {
            if (*k.ilvo_opinion == "remove")
                ++g.remove;
            else if (*k.ilvo_opinion == "keep")
                ++g.keep;
            else
                ++g.unsure;
        }
        // The sample is the first four paths in candidate order.
        if (g.sample.size() < 4) g.sample.push_back(k.path);
    }
    std::stable_sort(piles.begin(), piles.end(),
                     [](const Pile& a, const Pile& b) { return a.bytes > b.bytes; });
    json out = json::array();
    for (auto& g : piles)
        out.push_back(json{{"bytes", g.bytes},
                           {"count", g.count},
                           {"ilvoKeep", g.keep},
                           {"ilvoRemove", g.remove},
                           {"ilvoUnsure", g.unsure},
                           {"pile", g.pile},
                           {"sample", g.sample},
                           {"verdict", g.verdict}});
    return out;
}

// Works in stages: it picks the groups, loads the members of those same groups, joins the two in
// memory, then computes totals that ignore the limit. By default only groups with at least two
// user copies count, measured by user_wasted; scope "all" takes every group and measures by
// wasted.
Outcome op_dups(sqlite3* c, const json& request) {
    // Both fragments are fixed texts: nothing from the request enters the statements except
    // the limit, written as a decimal integer.
    const bool all = s(request, "scope") == std::optional<std::string>("all");
    const std::string column = all ? "wasted" : "user_wasted";
    const std::string limit = std::to_string(n(request, "limit").value_or(300));
    // The groups with a copy on a disk that is not connected are left out while it is away:
    // which copy stays cannot be seen, nor a copy trashed. Their ids are written as decimals.
    std::string away_ids;
    {
        auto away = scan::away_tops(c);
        if (!away) return util::err(away.message());
        auto reaching = decide::groups_reaching(c, *away);
        if (!reaching) return util::err(reaching.message());
        std::vector<int64_t> ids(reaching->begin(), reaching->end());
        std::sort(ids.begin(), ids.end());
        // Sorted first, so the same set of groups always gives the same SQL text: ids 7 and 3
        // become "3,7".
        for (int64_t id : ids) away_ids += (away_ids.empty() ? "" : ",") + std::to_string(id);
    }
    const std::string present = away_ids.empty() ? "" : " AND id NOT IN (" + away_ids + ")";
    // The "1=1" gives the wider scope a condition too, so the part starting with AND can follow in
    // either case.
    const std::string filter = (all ? std::string("1=1") : std::string("user_count >= 2")) + present;

    struct Group {
        int64_t id, size, count, wasted, keeper;
    };
    std::vector<Group> groups;
    {
        // The member query below repeats this filter, order and limit in its subquery. The two
        // must change together, or groups would appear without their members.
        db::Stmt st(c, "SELECT id, size, count, " + column + ", keeper FROM dup_groups WHERE " + filter +
                           " ORDER BY " + column + " DESC LIMIT " + limit);
        if (!st.ok()) return util::err(st.error());
        auto read = st.for_each_row<int64_t, int64_t, int64_t, int64_t, int64_t>(
            [&groups](int64_t id, int64_t size, int64_t count, int64_t wasted, int64_t keeper) {
                groups.push_back(Group{id, size, count, wasted, keeper});
            });
        if (!read) return read;
    }

    auto loaded = rules::Rules::load(c);
    if (!loaded) return util::err(loaded.message());
    const rules::Rules& rules = *loaded;
    std::shared_ptr<const embed::Index> index;
    // The index is only fetched when there are semantic rules to apply. If that fails, the pointer
    // stays null and the listing goes on without it.
    if (!rules.sem.empty())
        if (auto got = embed::index(c)) index = std::move(got).value();

    std::unordered_map<int64_t, std::vector<json>> members;
    {
        // "IS NOT NULL" sorts as 0 or 1, so within a group the copies no app owns come first, each
        // part ordered by path.
        db::Stmt st(c, std::string("SELECT ") + FILE_COLUMNS +
                           ", m.app_owned, m.group_id FROM dup_members m JOIN files f ON f.id = m.file_id\n"
                           "WHERE m.group_id IN (SELECT id FROM dup_groups WHERE " +
                           filter + " ORDER BY " + column + " DESC LIMIT " + limit +
                           ")\nORDER BY m.group_id, m.app_owned IS NOT NULL, f.path");
        if (!st.ok()) return util::err(st.error());
        // The file's columns first, then the membership's.
        auto read = st.walk([&members](const db::Stmt& r) -> util::Status {
            auto item = file_json(r);
            if (!item) return item.status();
            // The file columns take positions 0 to 13, so the owner is at 14 and the group id at
            // 15. Adding a column to FILE_COLUMNS shifts both.
            auto membership = r.row<std::optional<std::string>, int64_t>(14);
            if (!membership) return membership.status();
            auto& [owner, group] = *membership;
            (*item)["appOwned"] = owner ? json(*owner) : json(nullptr);
            members[group].push_back(std::move(item).value());
            return {};
        });
        if (!read) return read;
    }

    json out_groups = json::array();
    for (const Group& g : groups) {
        json list = json::array();
        // Groups are walked in their sorted order and the map only serves lookups, so its own
        // order never reaches the answer. A group with no members found gets an empty list.
        if (auto it = members.find(g.id); it != members.end())
            for (auto& m : it->second) {
                std::string path =
                    m.contains("path") && m["path"].is_string() ? m["path"].get<std::string>() : "";
                // Protection is worked out now from the current rules, not read from the index, so
                // a changed rule shows in the next answer.
                m["protected"] = rules.protected_with(path, index.get());
                m["keeper"] = m["id"] == g.keeper;
                list.push_back(std::move(m));
            }
        out_groups.push_back(json{{"count", g.count},
                                  {"id", g.id},
                                  {"keeper", g.keeper},
                                  {"members", std::move(list)},
                                  {"size", g.size},
                                  {"wasted", g.wasted}});
    }

    int64_t total_groups = 0, total_wasted = 0, hidden = 0, trashable = 0;
    // The groups the trashable copies come from, whatever the scope: the count that goes
    // with "trashableBytes".
    std::unordered_set<int64_t> trashable_groups;
    {
        // The sum over no rows is NULL in SQL; coalesce turns it into 0.
        db::Stmt st(c, "SELECT count(*), coalesce(sum(" + column + "),0) FROM dup_groups WHERE " + filter);
        if (!st.ok()) return util::err(st.error());
        auto r = st.step();
        if (!r) return util::err(r.message());
        total_groups = st.as_i64(0);
        total_wasted = st.as_i64(1);
    }
    // Counts the groups the default scope leaves out. With scope "all" nothing is left out on that
    // ground, so the number stays 0.
    if (!all) {
        db::Stmt st(c, "SELECT count(*) FROM dup_groups WHERE user_count < 2" + present);
        if (!st.ok()) return util::err(st.error());
        auto r = st.step();
        if (!r) return util::err(r.message());
        hidden = st.as_i64(0);
    }
    {
        // Looks only at copies that no app owns and that are not the keeper, in groups with two or
        // more user copies. For three unprotected user copies of 10 MB, one the keeper and one
        // with a second link, this adds 10 MB and not 20; the linked copy still makes its group
        // count.
        db::Stmt st(
            c,
            // A copy with other links frees nothing when trashed.
            "SELECT f.path, CASE WHEN coalesce(f.links, 1) > 1 THEN 0 ELSE f.size END, g.id\n"
            "FROM dup_members m JOIN files f ON f.id = m.file_id JOIN dup_groups g ON g.id = m.group_id\n"
            "WHERE g.user_count >= 2 AND m.app_owned IS NULL AND f.id != coalesce(g.keeper, 0)" +
                (away_ids.empty() ? std::string() : " AND g.id NOT IN (" + away_ids + ")"));
        if (!st.ok()) return util::err(st.error());
        auto read = st.for_each_row<std::string, int64_t, int64_t>(
            [&](const std::string& path, int64_t size, int64_t group) {
                // A protected copy adds neither bytes nor its group, so a group whose other copies
                // are all protected is missing from both figures.
                if (rules.protected_with(path, index.get())) return;
                trashable += size;
                trashable_groups.insert(group);
            });
        if (!read) return read;
    }

    return json{{"groups", std::move(out_groups)},
                {"hiddenAppGroups", hidden},
                {"totalGroups", total_groups},
                {"totalWasted", total_wasted},
                {"trashableBytes", trashable},
                {"trashableGroups", static_cast<int64_t>(trashable_groups.size())}};
}

Outcome op_set_keeper(sqlite3* c, const json& request) {
    auto group = n(request, "group");
    if (!group) return util::err("group required");
    auto file = n(request, "file");
    if (!file) return util::err("file required");
    // A keeper that is not one of the group's copies would leave every real copy looking
    // trashable, so only a member may become the keeper.
    db::Stmt st(c,
                "UPDATE dup_groups SET keeper = ?1 WHERE id = ?2 "
                "AND EXISTS(SELECT 1 FROM dup_members WHERE group_id = ?2 AND file_id = ?1)");
    if (!st.ok()) return util::err(st.error());
    if (auto r = st.bind_all({*file, *group}); !r) return util::err(r.message());
    if (auto r = st.run(); !r) return util::err(r.message());
    // SQLite counts matched rows even when the value stays the same, so choosing the present
    // keeper again succeeds. Zero means that the group does not exist or the file is not in it.
    if (sqlite3_changes(c) == 0) return util::err("file not in group");
    return json{{"ok", true}};
}

// Removes a root and everything below it from the index, leaving the files on disk alone. The
// order matters: file rows go first, then the memberships that pointed at them, and the groups are
// pruned last, once their remaining members are known.
Outcome op_forget_root(sqlite3* c, const json& request) {
    auto path = s(request, "path");
    if (!path) return util::err("path required");
    // The range is half-open and covers what lies below the path; the path's own row is matched
    // separately through ?3.
    auto [lo, hi] = db::under_range(*path);
    // One transaction, so a failure part-way leaves the index as it was.
    db::Tx tx(c);
    if (!tx.begun()) return util::err(tx.begun().message());
    // A table name cannot be a bound parameter, so it is joined into the text, and only from this
    // fixed list.
    for (const char* table : {"files", "folders", "skipped"}) {
        db::Stmt st(c,
                    std::string("DELETE FROM ") + table + " WHERE (path >= ?1 AND path < ?2) OR path = ?3");
        if (!st.ok()) return util::err(st.error());
        if (auto r = st.bind_all({lo, hi, *path}); !r) return util::err(r.message());
        if (auto r = st.run(); !r) return util::err(r.message());
    }
    {
        // The sweeps kept over the root and its folders go with their files.
        db::Stmt st(
            c,
            "DELETE FROM meta WHERE k = 'sweeps:' || ?3 OR (k >= 'sweeps:' || ?1 AND k < 'sweeps:' || ?2)");
        if (!st.ok()) return util::err(st.error());
        if (auto r = st.bind_all({lo, hi, *path}); !r) return util::err(r.message());
        if (auto r = st.run(); !r) return util::err(r.message());
    }
    // Finds orphans by comparing with the files that are left, so it has to run after the
    // deletions above.
    if (auto r = db::exec(c, "DELETE FROM dup_members WHERE file_id NOT IN (SELECT id FROM files)"); !r)
        return util::err(r.message());
    if (auto r = db::prune_groups(c); !r) return util::err(r.message());
    if (auto r = tx.commit(); !r) return util::err(r.message());
    return json{{"ok", true}};
}

}  // namespace query
