// Every operation name the application may send is known to the dispatcher: each one, sent
// without arguments to an empty index, answers with a result or its own error, never with
// "unknown op".
#include <set>

#include "corvane.h"
#include "test_util.h"

using nlohmann::json;
namespace tu = testutil;

namespace {

constexpr const char* OPERATIONS[] = {
    "progress",
    "recovery",
    "overview",
    "roots",
    "folder",
    "grew",
    "scans",
    "files",
    "memories",
    "export",
    "dups",
    "candidates",
    "piles",
    "set_keeper",
    "last_copies",
    "forget_root",
    "trash_batches",
    "trash_items",
    "edit_batches",
    "edit_items",
    "savings_summary",
    "reindex",
    "trash_record",
    "trash_restored",
    "edit_record",
    "edit_undone",
    "rules",
    "rule_test",
    "skipped",
    "rule_add",
    "rule_delete",
    "rule_test_many",
    "rule_vec_pending",
    "rule_preview",
    "rule_vec_set",
    "ilvo_pending",
    "vision_pending",
    "vision_stats",
    "media_cache_get",
    "cache_stats",
    "ilvo_set",
    "ilvo_clear",
    "vision_set",
    "media_cache_set",
    "cache_purge",
    "embed_pending",
    "embed_search",
    "embed_stats",
    "embed_scope_get",
    "embed_scope_groups",
    "clusters",
    "embed_set",
    "embed_drop",
    "embed_config",
    "embed_scope",
};

}  // namespace

TEST(AllOps, EveryOperationAnswers) {
    tu::TempDir dir;
    tu::ScopedEnv home("HOME", dir.file("home"));
    tu::ScopedEnv data("XDG_DATA_HOME", dir.file("home/.local/share"));
    const std::string db = dir.file("index.sqlite");
    ASSERT_EQ(cv_open(db.c_str()), 0);

    ASSERT_EQ(std::size(OPERATIONS), 55u);
    EXPECT_EQ(std::set<std::string>(std::begin(OPERATIONS), std::end(OPERATIONS)).size(), 55u);
    for (const char* op : OPERATIONS) {
        json reply = tu::query({{"op", op}});
        ASSERT_TRUE(reply.is_object() && reply.size() == 1 &&
                    (reply.contains("ok") || reply.contains("error")))
            << op << ": " << reply;
        if (reply.contains("error")) {
            const std::string e = reply["error"];
            EXPECT_FALSE(e.starts_with("unknown op")) << op << ": " << e;
            EXPECT_NE(e, "internal panic") << op;
        }
    }
    // Names are matched exactly.
    EXPECT_EQ(tu::query({{"op", "Overview"}}), json({{"error", "unknown op: Overview"}}));
    EXPECT_EQ(tu::query({{"op", "cache_purge "}}), json({{"error", "unknown op: cache_purge "}}));
}
