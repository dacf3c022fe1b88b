// The embedding work list: scope, modality, cache keys, describing sentences, and the three
// phases with their cursors and re-check set.
#include <gtest/gtest.h>

#include "db/generation.h"
#include "db/schema.h"
#include "embed/index.h"
#include "embed/scope.h"
#include "meaning/pending.h"
#include "test_util.h"

using nlohmann::json;
namespace tu = testutil;

TEST(Scope, NormalisesExtensions) {
    EXPECT_EQ(embed::normalize_exts({" .PDF ", "pdf", "..Jpg", "", " . ", "ÄRC", "äRC"}),
              (std::vector<std::string>{"pdf", "jpg", "ärc"}));
    EXPECT_EQ(embed::parse_mode("only").value(), embed::ScopeMode::Only);
    EXPECT_EQ(embed::parse_mode("except").value(), embed::ScopeMode::Except);
    for (const char* bad : {"Only", "", "except "})
        EXPECT_EQ(embed::parse_mode(bad).message(), "mode must be \"only\" or \"except\"");
}

TEST(Scope, Membership) {
    embed::Scope only{embed::default_exts(), embed::ScopeMode::Only};
    EXPECT_EQ(embed::default_exts().size(), 125u);
    EXPECT_TRUE(only.contains("/h/Downloads/Tool-1.2.AppImage"));  // this platform's installers too
    EXPECT_TRUE(only.contains("/h/IMG_1.JPG"));
    EXPECT_TRUE(only.contains("/h/archive.tar.gz"));
    EXPECT_FALSE(only.contains("/h/Makefile"));
    EXPECT_FALSE(only.contains("/h/.pdf"));   // a leading dot is no extension
    EXPECT_TRUE(only.contains("/h/x.pdf/"));  // a trailing "/" is ignored
    embed::Scope except{{}, embed::ScopeMode::Except};
    EXPECT_TRUE(except.contains("/h/Makefile"));
    EXPECT_TRUE(except.contains("/h/a.pdf"));
    embed::Scope no_pdf{{"pdf"}, embed::ScopeMode::Except};
    EXPECT_FALSE(no_pdf.contains("/h/A.PDF"));
    EXPECT_TRUE(no_pdf.contains("/h/.pdf"));
}

TEST(WorkItem, ModalityAndCacheKey) {
    EXPECT_EQ(meaning::modality_of("image", "/h/a.jpg", 51200, true, false), 1);
    EXPECT_EQ(meaning::modality_of("image", "/h/a.jpg", 51199, true, false), 0);
    EXPECT_EQ(meaning::modality_of("image", "/h/a.jpg", 90000, false, true), 0);
    EXPECT_EQ(meaning::modality_of("image", "/h/Library/a.jpg", 90000, true, false), 0);
    EXPECT_EQ(meaning::modality_of("audio", "/h/song.MP3", 10, false, true), 2);
    EXPECT_EQ(meaning::modality_of("audio", "/h/song.ogg", 10, true, true), 0);
    EXPECT_EQ(meaning::modality_of("audio", "/h/song.mp3", 10, true, false), 0);

    EXPECT_EQ(meaning::cache_key(100, "document", "/h/a.pdf", std::nullopt, 0, 1.7e9), "100:1700000000");
    EXPECT_EQ(meaning::cache_key(5, "document", "/h/a.pdf", std::nullopt, 0, 1700000000.25),
              "5:1700000000.25");
    EXPECT_EQ(meaning::cache_key(5, "document", "/h/a.pdf", std::nullopt, 0, 0.0), "5:0");
    decide::Visual v;
    v.faces = 2;
    v.utility = true;
    v.tag = "a beach";
    v.labels = {"sea", "dog"};
    EXPECT_EQ(meaning::cache_key(60000, "image", "/h/a.jpg", v, 0, 10), "60000:10|f2:u1:ta beach:ldog,sea");
    EXPECT_EQ(meaning::cache_key(60000, "image", "/h/a.jpg", v, 1, 10), "60000:10");  // embedded as a picture
    EXPECT_EQ(meaning::cache_key(600, "image", "/h/a.jpg", v, 0, 10), "600:10");  // too small for photo notes
}

TEST(WorkItem, DescribingSentence) {
    tu::ScopedEnv home("HOME", "/home/u");
    // 2024-03-15 12:00 UTC.
    auto [title, text] =
        meaning::doc_text("/home/u/Documents/report.pdf", "document", 1500000, std::nullopt, 1710504000);
    EXPECT_EQ(title, "");
    EXPECT_EQ(text, "report.pdf, document, 1.5 MB, in ~/Documents, modified March 2024");
    struct Case {
        std::string path, kind;
        int64_t logical;
        double modified;
        std::string want;
    };
    const Case cases[] = {
        {"/home/u/a", "", 512, 0, "a, file, 512 B, in ~"},
        {"/srv/b.bin", "other", 999999, 0, "b.bin, file, 1000.0 KB, in /srv"},
        {"/srv/c", "video", 1000, -5, "c, video, 1.0 KB, in /srv"},
        {"/srv/d", "archive", 2500000000000000LL, 0, "d, archive, 2500.0 TB, in /srv"},
        {"loose.txt", "document", 999, 0, "loose.txt, document, 999 B, in "},
        {"/x/y", "code", 1, 0.5, "y, code, 1 B, in /x, modified January 1970"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(meaning::doc_text(c.path, c.kind, c.logical, std::nullopt, c.modified).second, c.want);
    decide::Visual v;
    v.tag = "a cat";
    v.labels = {"sofa", "indoor"};
    EXPECT_EQ(meaning::doc_text("/p/cat.jpg", "image", 60000, v, 0).second,
              "cat.jpg, image, 60.0 KB, in /p, closest to \"a cat\", scene: sofa, indoor");
    v.tag.reset();
    v.labels.clear();
    EXPECT_EQ(meaning::doc_text("/p/cat.jpg", "image", 60000, v, 0).second, "cat.jpg, image, 60.0 KB, in /p");
}

namespace {

using Cands = std::vector<std::shared_ptr<const decide::Cand>>;

class WorkList : public ::testing::Test {
  protected:
    void SetUp() override {
        auto opened = db::open(path);
        ASSERT_TRUE(opened.ok()) << opened.message();
        conn = std::move(opened).value();
        embed::index_reset();
        ++db::GENERATION;  // the second tier belongs to another index otherwise
    }
    sqlite3* c() { return conn.get(); }
    void file(int64_t id, const std::string& p, const std::string& kind, int64_t logical, double modified,
              int cat = 4) {
        tu::sql(path, "INSERT INTO files(id, path, name, kind, size, logical, modified, cat) VALUES(" +
                          std::to_string(id) + ", '" + p + "', 'n', '" + kind + "', " +
                          std::to_string(logical) + ", " + std::to_string(logical) + ", " +
                          std::to_string(modified) + ", " + std::to_string(cat) + ")");
    }
    std::shared_ptr<const decide::Cand> cand(int64_t id, const std::string& p, int64_t size,
                                             const std::string& verdict, double modified = 0) {
        auto k = std::make_shared<decide::Cand>();
        k->id = id;
        k->path = p;
        k->kind = "document";
        k->size = k->logical = size;
        k->modified = modified;
        k->verdict = decide::verdict_from(verdict).value_or(decide::Verdict::Keep);
        return k;
    }
    std::vector<std::string> paths(const Cands& cands, int64_t limit, std::vector<uint8_t> mods = {0, 1}) {
        auto r = meaning::pending(c(), cands, limit, mods);
        EXPECT_TRUE(r.ok()) << r.message();
        std::vector<std::string> out;
        if (r.ok())
            for (const auto& item : *r) out.push_back(item["path"]);
        return out;
    }
    uint64_t cursor(unsigned mask) {
        auto t = meaning::tier2(c());
        EXPECT_TRUE(t.ok());
        std::lock_guard lock((*t)->cursor_mutex);
        return (*t)->cursors[mask];
    }
    // Stores a vector (or a failure marker) for a path under the key the work list gives it.
    void store(const std::string& p, const std::string& key, int modality = 0, bool failed = false) {
        json vec = failed ? json::array() : json::array({1, 0});
        ASSERT_TRUE(embed::store(
                        c(), json::array({{{"path", p}, {"key", key}, {"modality", modality}, {"vec", vec}}}))
                        .ok());
    }

    tu::TempDir dir;
    std::string path = dir.file("index.sqlite");
    std::string H = dir.str() + "/home";
    tu::ScopedEnv home{"HOME", H};
    db::Conn conn;
};

}  // namespace

TEST_F(WorkList, ScopeIsReadFromMetaWithEitherKeyMissing) {
    auto read = [&] {
        auto s = embed::scope(c());
        EXPECT_TRUE(s.ok()) << s.message();
        return s.ok() ? s.value() : embed::Scope{};
    };
    EXPECT_EQ(read().exts, embed::default_exts());
    tu::sql(path, "INSERT INTO meta VALUES('embed_scope_mode', 'only')");
    auto only_no_list = read();
    EXPECT_TRUE(only_no_list.exts.empty());
    EXPECT_FALSE(only_no_list.contains("/h/a.pdf"));
    tu::sql(path, "UPDATE meta SET v = 'except' WHERE k = 'embed_scope_mode'");
    EXPECT_TRUE(read().contains("/h/a.pdf"));
    EXPECT_TRUE(read().contains("/h/Makefile"));
    tu::sql(path,
            "DELETE FROM meta WHERE k = 'embed_scope_mode'; INSERT INTO meta VALUES('embed_scope_exts', ' "
            ".PDF, md,pdf')");
    auto listed = read();
    EXPECT_EQ(listed.mode, embed::ScopeMode::Only);  // a missing mode means only
    EXPECT_EQ(listed.exts, (std::vector<std::string>{"pdf", "md"}));
    tu::sql(path, "UPDATE meta SET v = '[\"TXT\",\"jpg\"]' WHERE k = 'embed_scope_exts'");
    EXPECT_EQ(read().exts, (std::vector<std::string>{"txt", "jpg"}));
    tu::sql(path, "UPDATE meta SET v = NULL WHERE k = 'embed_scope_exts'");
    EXPECT_FALSE(embed::scope(c()).ok());
}

TEST_F(WorkList, ChangingTheScopeDeletesVectorsOutsideIt) {
    store("/h/a.pdf", "k");
    store("/h/b.jpg", "k");
    store("/h/Makefile", "k");
    embed::Scope next{{"pdf", "jpg"}, embed::ScopeMode::Only};
    auto removed = embed::set_scope(c(), next);
    ASSERT_TRUE(removed.ok()) << removed.message();
    EXPECT_EQ(*removed, 1);
    EXPECT_EQ(embed::index(c()).value()->entries.size(), 2u);  // the index was reset and reloaded
    EXPECT_EQ(embed::scope(c())->exts, next.exts);
    // The same scope again writes nothing; another order is a change.
    tu::sql(path, "UPDATE meta SET v = '[\"pdf\",\"jpg\"]' WHERE k = 'embed_scope_exts'");
    uint64_t e = embed::EPOCH.load();
    EXPECT_EQ(embed::set_scope(c(), next).value(), 0);
    EXPECT_EQ(embed::EPOCH.load(), e);
    EXPECT_EQ(embed::set_scope(c(), {{"jpg", "pdf"}, embed::ScopeMode::Only}).value(), 0);
    EXPECT_NE(embed::EPOCH.load(), e);
    EXPECT_EQ(embed::set_scope(c(), {{"jpg"}, embed::ScopeMode::Except}).value(), 1);
    EXPECT_EQ(embed::index(c()).value()->get("/h/a.pdf")->path, "/h/a.pdf");
}

TEST_F(WorkList, CandidatesComeFirstLargestFirstAndTheLimitStopsAtOnce) {
    file(1, H + "/Documents/t1.pdf", "document", 10, 300);
    Cands cands = {cand(10, H + "/c/small.pdf", 5, "trash"), cand(11, H + "/c/kept.pdf", 900, "keep"),
                   cand(12, H + "/c/big.pdf", 50, "review"), cand(13, H + "/c/mid.pdf", 20, "trash"),
                   cand(14, H + "/c/other.zzz", 800, "trash")};
    EXPECT_EQ(paths(cands, 2), (std::vector<std::string>{H + "/c/big.pdf", H + "/c/mid.pdf"}));
    EXPECT_EQ(cursor(3), 0u);  // the second tier was not reached
    EXPECT_EQ(paths(cands, 10), (std::vector<std::string>{H + "/c/big.pdf", H + "/c/mid.pdf",
                                                          H + "/c/small.pdf", H + "/Documents/t1.pdf"}));
    EXPECT_TRUE(paths(cands, 0).empty());
    EXPECT_TRUE(paths(cands, -3).empty());

    auto items = meaning::pending(c(), cands, 1, {0, 1});
    ASSERT_TRUE(items.ok());
    EXPECT_EQ((*items)[0], (json{{"key", "50:0"},
                                 {"modality", 0},
                                 {"path", H + "/c/big.pdf"},
                                 {"text", "big.pdf, document, 50 B, in ~/c"},
                                 {"title", ""}}));
}

TEST_F(WorkList, SecondTierCursorPassesOnlyFilesThatNeedNothing) {
    // Newest first: t1 (t=400) .. t4 (t=100); then files the second tier leaves out.
    file(1, H + "/a/t1.pdf", "document", 11, 400);
    file(2, H + "/a/t2.pdf", "document", 12, 300);
    file(3, H + "/a/t3.pdf", "document", 13, 200);
    file(4, H + "/a/t4.pdf", "document", 14, 100);
    file(5, H + "/Library/x.pdf", "document", 15, 500);
    file(6, H + "/p/.git/x.pdf", "document", 16, 500);
    file(7, H + "/dev/y.pdf", "document", 17, 500, 1);  // a developer file
    file(8, H + "/proj/node_modules/z.pdf", "document", 18, 500);
    file(9, H + "/proj/build/z.pdf", "document", 19, 500);  // a rebuildable folder
    file(10, dir.str() + "/outside.pdf", "document", 20, 500);
    auto tier = meaning::tier2(c());
    ASSERT_TRUE(tier.ok()) << tier.message();
    std::vector<std::pair<int64_t, std::string>> want = {
        {1, H + "/a/t1.pdf"}, {2, H + "/a/t2.pdf"}, {3, H + "/a/t3.pdf"}, {4, H + "/a/t4.pdf"}};
    EXPECT_EQ((*tier)->files, want);

    store(H + "/a/t1.pdf", "11:400");
    store(H + "/a/t3.pdf", "13:200", 0, true);  // a failure marker counts as done
    EXPECT_EQ(paths({}, 1), (std::vector<std::string>{H + "/a/t2.pdf"}));
    EXPECT_EQ(cursor(3), 1u);  // past t1; t2 was emitted and holds it
    store(H + "/a/t2.pdf", "12:300");
    EXPECT_EQ(paths({}, 5), (std::vector<std::string>{H + "/a/t4.pdf"}));
    EXPECT_EQ(cursor(3), 3u);  // t2 and t3 need nothing now; t4 holds it
    // Another set of modalities has its own cursor.
    EXPECT_EQ(cursor(1), 0u);
    EXPECT_EQ(paths({}, 5, {0}), (std::vector<std::string>{H + "/a/t4.pdf"}));
    EXPECT_EQ(cursor(1), 3u);

    // A new version of t1, written on the connection the tier is read on with no counter moving
    // (so that the tier is not built anew), is not seen while the cursor is past it; a rewind
    // finds it.
    ASSERT_TRUE(db::exec(c(), "UPDATE files SET modified = 450 WHERE id = 1"));
    EXPECT_EQ(paths({}, 5), (std::vector<std::string>{H + "/a/t4.pdf"}));
    meaning::recheck();
    EXPECT_EQ(cursor(3), 0u);
    EXPECT_EQ(paths({}, 5), (std::vector<std::string>{H + "/a/t1.pdf", H + "/a/t4.pdf"}));

    // A candidate that is also a second-tier file is offered once and holds the cursor.
    meaning::recheck();
    store(H + "/a/t1.pdf", "11:450");
    store(H + "/a/t4.pdf", "14:100");
    tu::sql(path, "UPDATE files SET modified = 250 WHERE id = 2");
    Cands cands = {cand(2, H + "/a/t2.pdf", 12, "trash", 250)};
    EXPECT_EQ(paths(cands, 5), (std::vector<std::string>{H + "/a/t2.pdf"}));
    EXPECT_EQ(cursor(3), 1u);
    auto count = meaning::eligible(c(), cands);
    ASSERT_TRUE(count.ok());
    EXPECT_EQ(*count, 4);  // the candidate and the three other second-tier files
}

TEST_F(WorkList, PicturesWithNewPhotoNotesAreRecheckedAndDroppedOnceCurrent) {
    // A picture outside the home folder: neither a candidate nor a second-tier file, so only
    // the re-check set can bring it back.
    const std::string pic = dir.str() + "/pics/cat.jpg";
    file(1, pic, "image", 60000, 10);
    store(pic, "60000:10");  // described in words before it had photo notes
    EXPECT_TRUE(paths({}, 5, {0}).empty());
    tu::sql(path, "INSERT INTO vision(path, cache_key, faces, utility, tag, labels) VALUES('" + pic +
                      "', '60000:10.0', 1, 0, 'a cat', 'sofa,,indoor')");
    EXPECT_TRUE(paths({}, 5, {0}).empty());  // nobody said the notes changed
    meaning::touch(c(), json::array({{{"path", pic}}, {{"path", 5}}, {{"path", "/unknown"}}}));
    auto items = meaning::pending(c(), {}, 5, {0});
    ASSERT_TRUE(items.ok());
    ASSERT_EQ(items->size(), 1u);
    EXPECT_EQ((*items)[0]["key"], "60000:10|f1:u0:ta cat:lindoor,sofa");
    EXPECT_EQ((*items)[0]["text"],
              "cat.jpg, image, 60.0 KB, in " + dir.str() +
                  "/pics, modified January 1970, closest to \"a cat\", scene: sofa, indoor");
    // Once stored under the new key it leaves the set: a later change of notes goes unseen.
    store(pic, "60000:10|f1:u0:ta cat:lindoor,sofa");
    EXPECT_TRUE(paths({}, 5, {0}).empty());
    tu::sql(path, "UPDATE vision SET faces = 3");
    EXPECT_TRUE(paths({}, 5, {0}).empty());
    // A touched path whose file left the index is dropped quietly.
    meaning::touch(c(), json::array({{{"path", pic}}}));
    tu::sql(path, "DELETE FROM files");
    EXPECT_TRUE(paths({}, 5, {0}).empty());
    file(1, pic, "image", 60000, 10);
    EXPECT_TRUE(paths({}, 5, {0}).empty());
}
