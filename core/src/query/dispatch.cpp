/*
 * Looks up an operation by name in one compile-time table and runs its handler, then advances the
 * change counters the table entry names. The table also records whether an operation may use the
 * read connection, which callers can ask by name or by entry. A request passes through a fixed
 * order in handle: reject an unknown name, reject a NUL in the names, run the handler, advance the
 * counters, then patch the candidate list if the operation succeeded and is one that patches.
 */
#include <algorithm>

#include "db/generation.h"
#include "query/analysis.h"
#include "query/cleanup.h"
#include "query/export.h"
#include "query/history.h"
#include "query/meaning.h"
#include "query/memories.h"
#include "query/ops.h"
#include "query/overview.h"
#include "query/patch.h"
#include "query/rules_ops.h"
#include "query/search.h"
#include "query/semantic_rules.h"

namespace query {

// Which change counter an operation advances after it ran (successful or not).
enum class Counter { None, Gen, Ai, Both };

// Whether an operation may run on the read connection.
enum class Access { Read, Write };

// The entries are filled by position, so the order of these fields must match the rows of the
// table.
struct Op {
    std::string_view name;
    // Reported through is_read; handle itself does not check it against the connection it is
    // given.
    Access access;
    // Independent of the access: edit_record and media_cache_set write, yet advance nothing.
    Counter counter;
    Handler fn;  // nullptr: the operation is not available in this build yet
};

namespace {

// Every operation the core knows, once, sorted by name for the binary search below.
constexpr Op OPS[] = {
    {"cache_purge", Access::Write, Counter::Both, op_cache_purge},
    {"cache_stats", Access::Read, Counter::None, op_cache_stats},
    {"candidates", Access::Read, Counter::None, op_candidates},
    {"clusters", Access::Read, Counter::None, op_clusters},
    {"copies_of", Access::Read, Counter::None, op_copies_of},
    {"dups", Access::Read, Counter::None, op_dups},
    {"edit_batches", Access::Read, Counter::None, op_edit_batches},
    {"edit_items", Access::Read, Counter::None, op_edit_items},
    {"edit_record", Access::Write, Counter::None, op_edit_record},
    {"edit_undone", Access::Write, Counter::None, op_edit_undone},
    {"embed_config", Access::Write, Counter::Ai, op_embed_config},
    {"embed_drop", Access::Write, Counter::Ai, op_embed_drop},
    {"embed_pending", Access::Read, Counter::None, op_embed_pending},
    {"embed_scope", Access::Write, Counter::Ai, op_embed_scope},
    {"embed_scope_get", Access::Read, Counter::None, op_embed_scope_get},
    {"embed_scope_groups", Access::Read, Counter::None, op_embed_scope_groups},
    {"embed_search", Access::Read, Counter::None, op_embed_search},
    {"embed_set", Access::Write, Counter::Ai, op_embed_set},
    {"embed_stats", Access::Read, Counter::None, op_embed_stats},
    {"export", Access::Read, Counter::None, op_export},
    {"files", Access::Read, Counter::None, op_files},
    {"folder", Access::Read, Counter::None, op_folder},
    {"forget_root", Access::Write, Counter::Gen, op_forget_root},
    {"grew", Access::Read, Counter::None, op_grew},
    {"ilvo_clear", Access::Write, Counter::Ai, op_ilvo_clear},
    {"ilvo_pending", Access::Read, Counter::None, op_ilvo_pending},
    {"ilvo_set", Access::Write, Counter::Ai, op_ilvo_set},
    {"last_copies", Access::Read, Counter::None, op_last_copies},
    {"media_cache_get", Access::Read, Counter::None, op_media_cache_get},
    {"media_cache_set", Access::Write, Counter::None, op_media_cache_set},
    {"memories", Access::Read, Counter::None, op_memories},
    {"overview", Access::Read, Counter::None, op_overview},
    {"piles", Access::Read, Counter::None, op_piles},
    {"progress", Access::Read, Counter::None, op_progress},
    {"recovery", Access::Read, Counter::None, op_recovery},
    {"reindex", Access::Write, Counter::Gen, op_reindex},
    {"roots", Access::Read, Counter::None, op_roots},
    {"rule_add", Access::Write, Counter::Gen, op_rule_add},
    {"rule_delete", Access::Write, Counter::Gen, op_rule_delete},
    {"rule_preview", Access::Read, Counter::None, op_rule_preview},
    {"rule_test", Access::Read, Counter::None, op_rule_test},
    {"rule_test_many", Access::Read, Counter::None, op_rule_test_many},
    {"rule_vec_pending", Access::Read, Counter::None, op_rule_vec_pending},
    {"rule_vec_set", Access::Write, Counter::Ai, op_rule_vec_set},
    {"rules", Access::Read, Counter::None, op_rules},
    {"savings_summary", Access::Read, Counter::None, op_savings_summary},
    {"scans", Access::Read, Counter::None, op_scans},
    {"set_keeper", Access::Write, Counter::Gen, op_set_keeper},
    {"skipped", Access::Read, Counter::None, op_skipped},
    {"trash_batches", Access::Read, Counter::None, op_trash_batches},
    {"trash_items", Access::Read, Counter::None, op_trash_items},
    {"trash_record", Access::Write, Counter::Gen, op_trash_record},
    {"trash_restored", Access::Write, Counter::Gen, op_trash_restored},
    {"vision_pending", Access::Read, Counter::None, op_vision_pending},
    {"vision_set", Access::Write, Counter::Ai, op_vision_set},
    {"vision_stats", Access::Read, Counter::None, op_vision_stats},
};

// Evaluated at compile time. Strict "less than" between neighbours rules out both a wrong order
// and a repeated name.
constexpr bool sorted_and_unique() {
    // The order is by character code, so '_' comes before letters: "rule_vec_set" stands before
    // "rules", and "rule_test" before the longer "rule_test_many".
    for (size_t i = 1; i < std::size(OPS); ++i)
        if (!(OPS[i - 1].name < OPS[i].name)) return false;
    return true;
}
// A misplaced entry stops the build; otherwise the binary search could miss an operation that is
// in the table.
static_assert(sorted_and_unique(), "OPS must be sorted by name, each name once");

// Both satisfies each of the two tests, so it moves both counters; None moves neither. The relaxed
// order makes each increment atomic but does not order other memory accesses around it.
void advance(Counter c) {
    if (c == Counter::Gen || c == Counter::Both) db::GENERATION.fetch_add(1, std::memory_order_relaxed);
    if (c == Counter::Ai || c == Counter::Both) db::AI_GENERATION.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

// Returns null for an unknown name. The table has static storage, so the pointer stays valid and
// can be passed on to handle.
const Op* find_op(std::string_view name) {
    const Op* end = std::end(OPS);
    const Op* it = std::lower_bound(std::begin(OPS), end, name,
                                    [](const Op& op, std::string_view n) { return op.name < n; });
    // The search gives the first name not below the one asked for, which may be another: "dup"
    // lands on "dups" and yields null. The end test comes first because a name after
    // "vision_stats" leaves nothing to read.
    return it != end && it->name == name ? it : nullptr;
}

// A null entry counts as not a read, so an unknown name is never reported as fit for the read
// connection.
bool is_read(const Op* op) {
    return op && op->access == Access::Read;
}

bool is_read(std::string_view name) {
    return is_read(find_op(name));
}

// The entry may be null, as find_op returns it for an unknown name. Both early returns come before
// the handler, so a refused request advances no counter.
Outcome handle(sqlite3* c, const Op* op, const json& request) {
    if (!op || !op->fn) {
        // The name in the message comes from the request, since there may be no entry to take it
        // from; a missing or non-text "op" leaves it empty.
        const json* name = request.is_object() && request.contains("op") ? &request["op"] : nullptr;
        return util::err("unknown op: " +
                         (name && name->is_string() ? name->get<std::string>() : std::string()));
    }
    if (auto nul = nul_in_names(op->name, request)) return util::err(*nul);
    // The word of the inputs before an operation that patches: only a candidate list built
    // for it may be patched afterwards.
    const bool patches = patches_candidates(op->name);
    // Must be read before the handler runs, because the handler and the counters may change what
    // it describes.
    const db::Word word_before = patches ? db::cache_word(c) : db::Word{};
    Outcome out = op->fn(c, request);
    // Not conditional on success: a failed handler still advances its counters.
    advance(op->counter);
    // Runs after the counters have moved and may change the reply, as it is handed the outcome's
    // value; a failed outcome has none, hence the ok test first.
    if (out.ok() && patches) patch_candidates(c, op->name, request, word_before, out.value());
    return out;
}

}  // namespace query
