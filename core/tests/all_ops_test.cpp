// Every operation name the application may send is known to the dispatcher: each one, sent
// without arguments to an empty index, answers with a result or its own error, never with
// "unknown op".
#include <set>

#include "corvane.h"
#include "test_util.h"

using nlohmann::json;
namespace tu = testutil;

namespace {

// A name added here also needs the two counts in the test below raised, which are written out so
// that a lost or doubled entry shows.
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
    "copies_of",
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
    // Home and data folder both point into the temporary directory, so an operation that looks
    // them up meets an empty place and not the files of whoever runs the tests.
    tu::ScopedEnv home("HOME", dir.file("home"));
    tu::ScopedEnv data("XDG_DATA_HOME", dir.file("home/.local/share"));
    const std::string db = dir.file("index.sqlite");
    ASSERT_EQ(cv_open(db.c_str()), 0);

    // The array's length alone would still be 56 if one name replaced another by mistake and so
    // stood twice; the set's size on the next line catches that.
    ASSERT_EQ(std::size(OPERATIONS), 56u);
    EXPECT_EQ(std::set<std::string>(std::begin(OPERATIONS), std::end(OPERATIONS)).size(), 56u);
    // The operations run one after another on the same open index, so each meets whatever the ones
    // before it left there.
    for (const char* op : OPERATIONS) {
        json reply = tu::query({{"op", op}});
        // A reply is an object with exactly one member, "ok" or "error". This is an ASSERT because
        // the code below reads the reply on that assumption.
        ASSERT_TRUE(reply.is_object() && reply.size() == 1 &&
                    (reply.contains("ok") || reply.contains("error")))
            << op << ": " << reply;
        // An error is a fair answer here, since many operations need arguments that are not given.
        // Only two texts fail the test: the dispatcher's for a name it does not know, and the one
        // for an internal panic.
        if (reply.contains("error")) {
            const std::string e = reply["error"];
            EXPECT_FALSE(e.starts_with("unknown op")) << op << ": " << e;
            EXPECT_NE(e, "internal panic") << op;
        }
    }
    // Names are matched exactly.
    EXPECT_EQ(tu::query({{"op", "Overview"}}), json({{"error", "unknown op: Overview"}}));
    // A trailing space is enough to make the name another one, and the error repeats it untrimmed.
    EXPECT_EQ(tu::query({{"op", "cache_purge "}}), json({{"error", "unknown op: cache_purge "}}));
}

// A path ends at its first NUL byte for the kernel: an export to "notes.txt\0.csv" overwrote
// notes.txt and answered with a name that no file has, and the Trash log stored NUL bytes in
// its paths and batch names. Every member that names a path or a batch refuses one, saying
// which, and the request changes nothing.
TEST(AllOps, AMemberNamingAPathOrABatchRefusesANulByte) {
    // Every case below runs against this one index, and the tables are counted once at the end, so
    // a write by any of the requests would show there.
    tu::TempDir dir;
    tu::ScopedEnv home("HOME", dir.file("home"));
    tu::ScopedEnv data("XDG_DATA_HOME", dir.file("home/.local/share"));
    ASSERT_EQ(cv_open(dir.file("index.sqlite").c_str()), 0);
    const std::string notes = dir.file("notes.txt");
    tu::write_file(notes, 10, 'n');
    // The NUL is added as a string of length one, because a literal passed as a C string would end
    // at it. Cut at that byte, the path is that of notes.txt, which exists.
    const std::string nul = notes + std::string(1, '\0') + ".csv";
    // The base items are complete and free of NUL bytes, so the spoiled member is the only reason
    // for a refusal.
    const json item{{"original", "/d/a"}, {"path", "/d/a"}, {"trashed", "/T/a"}, {"size", 1}};
    const json edit{{"original", "/d/a.png"},
                    {"output", "/d/a.webp"},
                    {"trashed", "/T/a.png"},
                    {"before", 2},
                    {"after", 1}};
    // Shared by the setters of the per-file caches; the embed_set case adds a vector to it.
    const json analysed{{"path", "/d/a.png"}, {"key", "k"}};
    // Takes the item by value and returns the changed copy, so the base items stay intact for the
    // later cases and the calls can be nested to change two members.
    const auto with = [](json item, const char* key, json value) {
        item[key] = std::move(value);
        return item;
    };
    // Each request with the NUL byte in one member, and where it is.
    const struct {
        json request;
        // The place as the error text spells it, with list positions counted from zero: in
        // {"/d/a", nul} the second path is at fault, which gives "paths[1]".
        std::string where;
    } cases[] = {
        {{{"op", "export"}, {"what", "files"}, {"path", nul}}, "path"},
        {{{"op", "folder"}, {"path", nul}}, "path"},
        {{{"op", "forget_root"}, {"path", nul}}, "path"},
        {{{"op", "rule_test"}, {"path", nul}}, "path"},
        {{{"op", "files"}, {"under", nul}}, "under"},
        {{{"op", "embed_search"}, {"vector", {1.0, 0.0}}, {"under", nul}}, "under"},
        {{{"op", "trash_items"}, {"batch", nul}}, "batch"},
        {{{"op", "edit_items"}, {"batch", nul}}, "batch"},
        {{{"op", "reindex"}, {"paths", {"/d/a", nul}}}, "paths[1]"},
        {{{"op", "rule_test_many"}, {"paths", {nul}}}, "paths[0]"},
        {{{"op", "last_copies"}, {"paths", {"/d/a", nul}}}, "paths[1]"},
        {{{"op", "copies_of"}, {"paths", {nul}}}, "paths[0]"},
        {{{"op", "media_cache_get"}, {"paths", {"/d/a", "/d/b", nul}}}, "paths[2]"},
        {{{"op", "trash_record"}, {"batch", nul}, {"items", {item}}}, "batch"},
        {{{"op", "trash_record"}, {"batch", "b"}, {"items", {item, with(item, "original", nul)}}},
         "items[1].original"},
        {{{"op", "trash_record"}, {"batch", "b"}, {"items", {with(item, "path", nul)}}}, "items[0].path"},
        {{{"op", "trash_record"}, {"batch", "b"}, {"items", {with(item, "trashed", nul)}}},
         "items[0].trashed"},
        {{{"op", "edit_record"}, {"batch", nul}, {"items", {edit}}}, "batch"},
        {{{"op", "edit_record"}, {"batch", "e"}, {"items", {with(edit, "original", nul)}}},
         "items[0].original"},
        {{{"op", "edit_record"}, {"batch", "e"}, {"items", {edit, with(edit, "output", nul)}}},
         "items[1].output"},
        {{{"op", "edit_record"}, {"batch", "e"}, {"items", {with(edit, "trashed", nul)}}},
         "items[0].trashed"},
        {{{"op", "ilvo_set"}, {"items", {with(analysed, "path", nul)}}}, "items[0].path"},
        {{{"op", "vision_set"}, {"items", {with(analysed, "path", nul)}}}, "items[0].path"},
        {{{"op", "media_cache_set"}, {"items", {with(analysed, "path", nul)}}}, "items[0].path"},
        {{{"op", "embed_set"}, {"items", {with(with(analysed, "vec", {1.0, 0.0}), "path", nul)}}},
         "items[0].path"},
    };
    // The whole reply is compared, so each refusal must name the right member and carry nothing
    // else.
    for (const auto& k : cases) {
        SCOPED_TRACE(k.request.dump());
        EXPECT_EQ(tu::query(k.request),
                  (json{{"error", k.where + " holds a NUL byte, which no path or batch name may hold"}}));
    }
    // Two of the record requests put a good item before the spoiled one. A count of zero in the
    // logs therefore also shows that the good item was not stored ahead of the refusal.
    EXPECT_EQ(tu::rows(dir.file("index.sqlite"),
                       "SELECT (SELECT count(*) FROM trash_log), (SELECT count(*) FROM edit_log), "
                       "(SELECT count(*) FROM ilvo), (SELECT count(*) FROM vision), "
                       "(SELECT count(*) FROM media_cache), (SELECT count(*) FROM embed)"),
              json::array({json::array({0, 0, 0, 0, 0, 0})}));
    // Still the ten bytes written at the start: the export whose path ends at notes.txt for the
    // kernel did not touch the file.
    EXPECT_EQ(std::filesystem::file_size(notes), 10u);
    // A text that names no path may hold one.
    tu::ok(tu::query(
        {{"op", "edit_record"}, {"batch", "e"}, {"items", {with(edit, "detail", std::string("a\0b", 3))}}}));
}
