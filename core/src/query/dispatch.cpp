#include <cstring>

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
#include "scan/state.h"

namespace query {
namespace {

// Which change counter an operation advances after it ran (successful or not).
enum class Counter { None, Gen, Ai, Both };

struct Op {
    std::string_view name;
    Counter counter;
    Handler fn;  // nullptr: the operation is not available in this build yet
};

// Every operation name the core knows, with its counter. Read-only status is kept in the
// separate read table below, which is searched in its own order.
constexpr Op OPS[] = {
    {"progress", Counter::None, op_progress},
    {"overview", Counter::None, op_overview},
    {"roots", Counter::None, op_roots},
    {"folder", Counter::None, op_folder},
    {"grew", Counter::None, op_grew},
    {"scans", Counter::None, op_scans},
    {"files", Counter::None, op_files},
    {"memories", Counter::None, op_memories},
    {"export", Counter::None, op_export},
    {"dups", Counter::None, op_dups},
    {"candidates", Counter::None, op_candidates},
    {"piles", Counter::None, op_piles},
    {"set_keeper", Counter::Gen, op_set_keeper},
    {"forget_root", Counter::Gen, op_forget_root},
    {"trash_batches", Counter::None, op_trash_batches},
    {"trash_items", Counter::None, op_trash_items},
    {"edit_batches", Counter::None, op_edit_batches},
    {"edit_items", Counter::None, op_edit_items},
    {"savings_summary", Counter::None, op_savings_summary},
    {"reindex", Counter::Gen, op_reindex},
    {"trash_record", Counter::Gen, op_trash_record},
    {"trash_restored", Counter::Gen, op_trash_restored},
    {"edit_record", Counter::None, op_edit_record},
    {"edit_undone", Counter::None, op_edit_undone},
    {"rules", Counter::None, op_rules},
    {"rule_test", Counter::None, op_rule_test},
    {"skipped", Counter::None, op_skipped},
    {"rule_add", Counter::Gen, op_rule_add},
    {"rule_delete", Counter::Gen, op_rule_delete},
    {"rule_test_many", Counter::None, op_rule_test_many},
    {"rule_vec_pending", Counter::None, op_rule_vec_pending},
    {"rule_preview", Counter::None, op_rule_preview},
    {"rule_vec_set", Counter::Ai, op_rule_vec_set},
    {"ilvo_pending", Counter::None, op_ilvo_pending},
    {"vision_pending", Counter::None, op_vision_pending},
    {"vision_stats", Counter::None, op_vision_stats},
    {"media_cache_get", Counter::None, op_media_cache_get},
    {"cache_stats", Counter::None, op_cache_stats},
    {"ilvo_set", Counter::Ai, op_ilvo_set},
    {"ilvo_clear", Counter::Ai, op_ilvo_clear},
    {"vision_set", Counter::Ai, op_vision_set},
    {"media_cache_set", Counter::None, op_media_cache_set},
    {"cache_purge", Counter::Both, op_cache_purge},
    {"embed_pending", Counter::None, op_embed_pending},
    {"embed_search", Counter::None, op_embed_search},
    {"embed_stats", Counter::None, op_embed_stats},
    {"embed_scope_get", Counter::None, op_embed_scope_get},
    {"embed_scope_groups", Counter::None, op_embed_scope_groups},
    {"clusters", Counter::None, op_clusters},
    {"embed_set", Counter::Ai, op_embed_set},
    {"embed_drop", Counter::Ai, op_embed_drop},
    {"embed_config", Counter::Ai, op_embed_config},
    {"embed_scope", Counter::Ai, op_embed_scope},};
static_assert(std::size(OPS) == 53);

// The operations that only read, in the order in which they are searched.
constexpr std::string_view READ_TABLE[] = {
    "overview", "roots", "memories", "files", "folder", "dups", "candidates", "piles", "ilvo_pending",
    "vision_pending", "vision_stats", "media_cache_get", "cache_stats", "edit_batches", "edit_items", "rules",
    "rule_test", "rule_test_many", "skipped", "trash_batches", "trash_items", "grew", "scans", "export",
    "savings_summary", "embed_pending", "embed_search", "embed_stats", "embed_scope_get",
    "embed_scope_groups", "clusters", "rule_vec_pending", "rule_preview",
};
static_assert(std::size(READ_TABLE) == 33);

template <size_t N>
inline bool same(std::string_view name, const char (&lit)[N]) {
    // The caller has already matched the length, so this is one fixed-size compare.
    return std::memcmp(name.data(), lit, N - 1) == 0;
}

// Switch on the length, then a few fixed-size compares: no table is built at run time.
const Op* find_op(std::string_view name) {
    switch (name.size()) {
        case 4:
            if (same(name, "grew")) return &OPS[4];
            if (same(name, "dups")) return &OPS[9];
            return nullptr;
        case 5:
            if (same(name, "roots")) return &OPS[2];
            if (same(name, "scans")) return &OPS[5];
            if (same(name, "files")) return &OPS[6];
            if (same(name, "piles")) return &OPS[11];
            if (same(name, "rules")) return &OPS[24];
            return nullptr;
        case 6:
            if (same(name, "folder")) return &OPS[3];
            if (same(name, "export")) return &OPS[8];
            return nullptr;
        case 7:
            if (same(name, "reindex")) return &OPS[19];
            if (same(name, "skipped")) return &OPS[26];
            return nullptr;
        case 8:
            if (same(name, "progress")) return &OPS[0];
            if (same(name, "overview")) return &OPS[1];
            if (same(name, "memories")) return &OPS[7];
            if (same(name, "rule_add")) return &OPS[27];
            if (same(name, "ilvo_set")) return &OPS[38];
            if (same(name, "clusters")) return &OPS[48];
            return nullptr;
        case 9:
            if (same(name, "rule_test")) return &OPS[25];
            if (same(name, "embed_set")) return &OPS[49];
            return nullptr;
        case 10:
            if (same(name, "candidates")) return &OPS[10];
            if (same(name, "set_keeper")) return &OPS[12];
            if (same(name, "edit_items")) return &OPS[17];
            if (same(name, "ilvo_clear")) return &OPS[39];
            if (same(name, "vision_set")) return &OPS[40];
            if (same(name, "embed_drop")) return &OPS[50];
            return nullptr;
        case 11:
            if (same(name, "forget_root")) return &OPS[13];
            if (same(name, "trash_items")) return &OPS[15];
            if (same(name, "edit_record")) return &OPS[22];
            if (same(name, "edit_undone")) return &OPS[23];
            if (same(name, "rule_delete")) return &OPS[28];
            if (same(name, "cache_stats")) return &OPS[37];
            if (same(name, "cache_purge")) return &OPS[42];
            if (same(name, "embed_stats")) return &OPS[45];
            if (same(name, "embed_scope")) return &OPS[52];
            return nullptr;
        case 12:
            if (same(name, "edit_batches")) return &OPS[16];
            if (same(name, "trash_record")) return &OPS[20];
            if (same(name, "rule_preview")) return &OPS[31];
            if (same(name, "rule_vec_set")) return &OPS[32];
            if (same(name, "ilvo_pending")) return &OPS[33];
            if (same(name, "vision_stats")) return &OPS[35];
            if (same(name, "embed_search")) return &OPS[44];
            if (same(name, "embed_config")) return &OPS[51];
            return nullptr;
        case 13:
            if (same(name, "trash_batches")) return &OPS[14];
            if (same(name, "embed_pending")) return &OPS[43];
            return nullptr;
        case 14:
            if (same(name, "trash_restored")) return &OPS[21];
            if (same(name, "rule_test_many")) return &OPS[29];
            if (same(name, "vision_pending")) return &OPS[34];
            return nullptr;
        case 15:
            if (same(name, "savings_summary")) return &OPS[18];
            if (same(name, "media_cache_get")) return &OPS[36];
            if (same(name, "media_cache_set")) return &OPS[41];
            if (same(name, "embed_scope_get")) return &OPS[46];
            return nullptr;
        case 16:
            if (same(name, "rule_vec_pending")) return &OPS[30];
            return nullptr;
        case 18:
            if (same(name, "embed_scope_groups")) return &OPS[47];
            return nullptr;
        default:
            return nullptr;
    }}

void advance(Counter c) {
    if (c == Counter::Gen || c == Counter::Both) scan::GENERATION.fetch_add(1, std::memory_order_relaxed);
    if (c == Counter::Ai || c == Counter::Both) scan::AI_GENERATION.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

bool is_read(std::string_view name) {
    if (name == "progress") return true;
    for (auto r : READ_TABLE)
        if (r == name) return true;
    return false;
}

Outcome handle_op(sqlite3* c, std::string_view name, const json& request) {
    const Op* op = find_op(name);
    if (!op || !op->fn) return util::err("unknown op: " + std::string(name));
    return op->fn(c, request);
}

Outcome handle(sqlite3* c, const json& request) {
    const json* op = nullptr;
    if (request.is_object()) {
        auto it = request.find("op");
        if (it != request.end() && it->is_string()) op = &*it;
    }
    if (!op) return handle_op(c, "", request);
    const auto& name = op->get_ref<const std::string&>();
    // The word of the inputs before the operation: only a candidate list built for it may
    // be patched afterwards.
    const uint64_t word_before = scan::generation_word();
    Outcome out = handle_op(c, name, request);
    if (const Op* info = find_op(name); info && info->fn) advance(info->counter);
    if (out.ok() && patches_candidates(name)) patch_candidates(c, name, request, word_before, out.value());
    return out;
}

}  // namespace query
