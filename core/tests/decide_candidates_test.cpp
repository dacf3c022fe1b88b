// decide::candidates on an index built here: which files become candidates and the facts
// each carries; the candidate record's JSON form; and the candidate order.
#include <map>
#include <tuple>

#include "db/paths.h"
#include "db/schema.h"
#include "db/sqlite.h"
#include "decide/candidates.h"
#include "decide/ilvo.h"
#include "decide/order.h"
#include "embed/index.h"
#include "rules/rules.h"
#include "test_util.h"

using nlohmann::json;
namespace tu = testutil;
using decide::Cand;

namespace {

using tu::DAY;
constexpr int64_t MIB = 1048576;
using tu::HOME;

// A 128-long unit vector along axis `axis`, as the hex of its little-endian halves.
std::string unit_hex(int axis) {
    std::string hex;
    for (int i = 0; i < 128; ++i) hex += i == axis ? "003C" : "0000";
    return hex;
}

class Candidates : public ::testing::Test {
  protected:
    void SetUp() override {
        auto conn = db::open(dir.file("c.sqlite"));
        ASSERT_TRUE(conn.ok()) << conn.message();
        db = std::move(conn).value();
        now = db::now();
        embed::index_reset();
    }

    void sql(const std::string& s) {
        ASSERT_TRUE(db::exec(db.get(), s).ok()) << db::errmsg(db.get()) << "\n" << s;
    }

    // A file row; times are days before now (nothing: NULL).
    void file(int64_t id, const std::string& path, int64_t size, std::optional<double> used_days_ago,
              std::optional<double> modified_days_ago = std::nullopt,
              std::optional<double> created_days_ago = std::nullopt, const std::string& kind = "binary",
              int64_t logical = -1) {
        auto t = [&](std::optional<double> d) {
            return d ? std::to_string(now - *d * DAY) : std::string("NULL");
        };
        sql("INSERT INTO files(id, path, name, kind, size, logical, created, modified, last_used) VALUES(" +
            std::to_string(id) + ", '" + path + "', '" + path.substr(path.rfind('/') + 1) + "', '" + kind +
            "', " + std::to_string(size) + ", " + std::to_string(logical < 0 ? size : logical) + ", " +
            t(created_days_ago) + ", " + t(modified_days_ago) + ", " + t(used_days_ago) + ")");
    }

    std::map<int64_t, Cand> build() {
        auto got = decide::candidates(db.get(), rules::Rules::load(db.get()).value());
        EXPECT_TRUE(got.ok()) << got.message();
        std::map<int64_t, Cand> out;
        if (got.ok())
            for (const auto& p : *got) out[p->id] = *p;
        return out;
    }

    tu::ScopedEnv home{"HOME", HOME};
    tu::TempDir dir;
    ::db::Conn db;
    double now = 0;
};

}  // namespace

TEST_F(Candidates, WhoIsACandidate) {
    const int64_t KB900 = 900 * 1024;
    file(1, "/data/old_small.bin", KB900, 200);
    file(2, "/data/old_small.tmp", KB900, 200);  // flagged by a rule
    file(3, "/data/dup_small.bin", KB900, 200);  // in a duplicate group
    file(4, "/data/big_recent.bin", 60000000, 1);
    file(5, "/data/mid_recent.bin", 40000000, 1);
    file(6, "/data/old_tiny.bin", 102399, 900);  // below 102,400 bytes: never
    file(7, "/data/tiny_flagged.tmp", 100000, 900);
    file(8, "/data/old_mib.bin", 1048576, 180);
    file(9, "/data/keeper.bin", 2000000, 1);
    sql("INSERT INTO rules(kind, pattern) VALUES('flag', '*.tmp');"
        "INSERT INTO dup_groups(id, size, count, keeper, user_count) VALUES(1, 900, 2, 9, 2);"
        "INSERT INTO dup_members(group_id, file_id) VALUES(1, 3), (1, 9);");
    auto got = build();
    std::vector<int64_t> ids;
    for (const auto& [id, c] : got) ids.push_back(id);
    EXPECT_EQ(ids, (std::vector<int64_t>{2, 3, 4, 8, 9}));
    EXPECT_TRUE(got[2].flagged);
    EXPECT_EQ(decide::text(got[2].pile), "flagged");
    EXPECT_EQ(got[3].dup_group, 1);
    EXPECT_FALSE(got[3].is_keeper);
    EXPECT_EQ(got[3].keeper_path, "/data/keeper.bin");
    EXPECT_TRUE(got[9].is_keeper);
    EXPECT_FALSE(got[9].keeper_path);
}

TEST_F(Candidates, IdleDaysFromTheReferenceTime) {
    file(1, "/data/copy.bin", 60000000, std::nullopt, 10, 2);  // a copy: created after its modification
    file(2, "/data/future.bin", 60000000, std::nullopt, -5, -3);
    file(3, "/data/used.bin", 60000000, 4, 1, 1);
    auto got = build();
    EXPECT_NEAR(got[1].idle_days, 2, 1e-3);
    EXPECT_EQ(got[2].idle_days, 0);
    EXPECT_NEAR(got[3].idle_days, 4, 1e-3);
    // No last-used date: the reason says when the copy was made, not that it was used.
    EXPECT_EQ(got[1].reasons.front(), "Added 2 days ago");
    EXPECT_EQ(got[3].reasons.front(), "Used 4 days ago");
    EXPECT_FALSE(got[1].last_used);
    EXPECT_TRUE(got[3].last_used);
    EXPECT_NEAR(got[1].created, now - 2 * DAY, 1e-3);
}

TEST_F(Candidates, Protection) {
    const std::string h = HOME;
    file(1, h + "/.config/app/big.bin", 60000000, 1);
    file(2, h + "/.local/share/app/big.bin", 60000000, 1);
    file(3, "/usr/big.bin", 60000000, 1);
    file(4, "/var/Library/Caches/big.bin", 60000000, 1);  // a built-in location covers its caches
    file(5, "/data/big.bin", 60000000, 1);
    // Another system's folders protect nothing here.
    file(6, h + "/Library/Prefs/big.bin", 60000000, 1);
    file(7, "/System/big.bin", 60000000, 1);
    auto got = build();
    for (int id : {1, 2, 3, 4}) EXPECT_TRUE(got[id].is_protected) << id;
    EXPECT_EQ(got[1].reasons.front(), "Protected by an exception");
    EXPECT_EQ(decide::text(got[1].verdict), "keep");
    for (int id : {5, 6, 7}) EXPECT_FALSE(got[id].is_protected) << id;
}

TEST_F(Candidates, PhotoNotesOfTheCurrentVersionOnly) {
    file(1, "/data/a.jpg", 2000000, 200, 300, std::nullopt, "image");
    file(2, "/data/b.jpg", 2000000, 200, 300, std::nullopt, "image");
    // Notes under the current key (the statement's own rendering), and under an older size.
    sql("INSERT INTO vision(path, cache_key, faces, utility, aesthetic, memory, tag, labels) "
        "SELECT path, logical || ':' || coalesce(modified, 0.0), 2, 0, -0.5, NULL, 'beach', 'sky,,sea' FROM "
        "files "
        "WHERE id = 1;"
        "INSERT INTO vision(path, cache_key, faces, utility) "
        "SELECT path, (logical - 1) || ':' || coalesce(modified, 0.0), 1, 1 FROM files WHERE id = 2;");
    auto got = build();
    ASSERT_TRUE(got[1].visual);
    EXPECT_EQ(got[1].visual->faces, 2);
    EXPECT_FALSE(got[1].visual->utility);
    EXPECT_EQ(got[1].visual->aesthetic, -0.5);
    EXPECT_FALSE(got[1].visual->memory);
    EXPECT_EQ(got[1].visual->tag, "beach");
    EXPECT_EQ(got[1].visual->labels, (std::vector<std::string>{"sky", "sea"}));
    EXPECT_TRUE(got[1].ilvo_key.ends_with("|f2:u0:tbeach:lsea,sky")) << got[1].ilvo_key;
    EXPECT_FALSE(got[2].visual);
    EXPECT_TRUE(got[2].ilvo_key.ends_with("|wait")) << got[2].ilvo_key;
}

TEST_F(Candidates, StoredAnswers) {
    for (int i = 1; i <= 6; ++i)
        file(i, "/data/f" + std::to_string(i) + ".jpg", 2000000, 200, 300, std::nullopt,
             i <= 2 ? "image" : "code");
    auto key = [&](int id) {
        db::Stmt st(db.get(), "SELECT logical, coalesce(modified, 0) FROM files WHERE id = ?");
        EXPECT_TRUE(st.bind(1, int64_t{id}).ok());
        EXPECT_TRUE(st.step().value());
        return std::to_string(st.as_i64(0)) + ":" + decide::key_number(st.f64(1).value());
    };
    auto answer = [&](int id, const std::string& k, const std::string& raw,
                      const std::string& imp_rec = "NULL, NULL") {
        sql("INSERT INTO ilvo(path, cache_key, importance, recreatable, raw) VALUES('/data/f" +
            std::to_string(id) + ".jpg', '" + k + "', " + imp_rec + ", '" + raw + "')");
    };
    sql("INSERT INTO vision(path, cache_key, faces, utility) SELECT path, logical || ':' || "
        "coalesce(modified, 0.0), "
        "0, 0 FROM files WHERE id = 1");
    const std::string full = R"({"memory":0.1,"p_keep":0.05,"p_review":0.05,"p_trash":0.9})";
    // 1: answered while the notes were pending; the notes have arrived since.
    answer(1, key(1) + "|wait", full, "1.0, 0.8");
    // 2: skipped, under the current key.
    answer(2, key(2) + "|wait", R"({"skipped":true})");
    // 3: not JSON.  4: another version of the file.  5: an older form without "memory".
    answer(3, key(3), "{not json");
    answer(4, "1:" + key(4).substr(key(4).find(':') + 1), full);
    answer(5, key(5), R"({"p_keep":0.2,"p_review":0.2,"p_trash":0.6})");
    // 6: current and complete, with the defaults of NULL importance and recreatable.
    answer(6, key(6), full);

    auto got = build();
    ASSERT_TRUE(got[1].ilvo);
    EXPECT_FALSE(got[1].answered);
    EXPECT_EQ(got[1].ilvo->recreatable, 0.8);
    EXPECT_EQ(got[1].ilvo_opinion, "remove");

    EXPECT_TRUE(got[2].answered);
    EXPECT_FALSE(got[2].ilvo);
    EXPECT_FALSE(got[2].ilvo_opinion);

    EXPECT_FALSE(got[3].ilvo);
    EXPECT_FALSE(got[3].answered);
    EXPECT_FALSE(got[4].ilvo);
    EXPECT_FALSE(got[4].answered);
    ASSERT_TRUE(got[5].ilvo);
    EXPECT_FALSE(got[5].answered);

    ASSERT_TRUE(got[6].ilvo);
    EXPECT_TRUE(got[6].answered);
    EXPECT_EQ(got[6].ilvo->p_trash, 0.9);
    EXPECT_EQ(got[6].ilvo->importance, 1.0);
    EXPECT_EQ(got[6].ilvo->recreatable, 0.5);
    EXPECT_EQ(got[6].reasons.back(), "Ilvo: would remove it");
}

TEST_F(Candidates, MeaningRules) {
    // A flag rule along axis 0 and a protect rule along axis 1; the files' stored vectors are
    // the same directions, so each matches with similarity 1.
    sql("INSERT INTO rules(kind, pattern, mode, threshold, vec) VALUES"
        "('flag', 'old invoices', 'semantic', 0, X'" +
        unit_hex(0) +
        "'),"
        "('protect', 'tax papers', 'semantic', 0, X'" +
        unit_hex(1) + "');");
    file(1, "/data/small.pdf", 900 * 1024, 1);  // a candidate only by meaning
    file(2, std::string(HOME) + "/Library/Caches/tax.pdf", 60000000, 1);
    file(3, "/data/other.pdf", 900 * 1024, 1);
    sql("INSERT INTO embed(path, cache_key, modality, vec) VALUES"
        "('/data/small.pdf', 'k', 0, X'" +
        unit_hex(0) +
        "'),"
        "('" +
        std::string(HOME) + "/Library/Caches/tax.pdf', 'k', 0, X'" + unit_hex(1) +
        "'),"
        "('/data/other.pdf', 'k', 0, X'" +
        unit_hex(5) + "');");
    auto got = build();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_TRUE(got[1].flagged);
    EXPECT_FALSE(got[1].sem_protect);
    EXPECT_EQ(got[1].sem_note, "Matches \u201cold invoices\u201d");
    EXPECT_EQ(got[1].reasons.back(), "Matches \u201cold invoices\u201d");
    // Inside a Library cache folder only the meaning protection counts, and it does.
    EXPECT_TRUE(got[2].is_protected);
    EXPECT_TRUE(got[2].sem_protect);
    EXPECT_EQ(got[2].reasons.front(), "Matches \u201ctax papers\u201d");
}

TEST_F(Candidates, UnexpectedColumnTypeFailsTheBuild) {
    sql("INSERT INTO files(id, path, name, size, logical) VALUES(1, '/data/a', 'a', 200000000, 'many')");
    auto got = decide::candidates(db.get(), rules::Rules::load(db.get()).value());
    EXPECT_FALSE(got.ok());
}

TEST(CandJson, WireForm) {
    Cand c;
    c.id = 3;
    c.path = "/a/b.bin";
    c.name = "b.bin";
    c.kind = "binary";
    c.size = 10;
    c.logical = 9;
    c.modified = 1.5;
    c.idle_days = 2;
    c.verdict = decide::Verdict::Keep;
    c.score = std::nan("");
    c.reasons = {"x"};
    c.pile = decide::Pile::Other;
    c.ilvo_key = "never written";
    EXPECT_EQ(
        decide::cand_json(c).dump(),
        R"({"confidence":0.0,"dup_group":null,"id":3,"idle_days":2.0,"ilvo":null,"ilvo_opinion":null,)"
        R"("is_keeper":false,"keeper_path":null,"kind":"binary","last_used":null,"logical":9,"memory":0.0,)"
        R"("modified":1.5,"name":"b.bin","path":"/a/b.bin","pile":"other","protected":false,"reasons":["x"],)"
        R"("score":null,"size":10,"use_count":null,"verdict":"keep","visual":null})");

    c.ilvo = decide::Ilvo{.p_keep = 0.25, .p_trash = 0.5, .memory = 1};
    c.visual = decide::Visual{.faces = 1, .memory = 0.5, .labels = {"sky"}};
    c.ilvo_opinion = "unsure";
    auto j = decide::cand_json(c);
    EXPECT_EQ(
        j["ilvo"].dump(),
        R"({"importance":1.0,"memory":1.0,"p_keep":0.25,"p_review":0.0,"p_trash":0.5,"recreatable":0.5})");
    EXPECT_EQ(j["visual"].dump(),
              R"({"aesthetic":null,"faces":1,"labels":["sky"],"memory":0.5,"tag":null,"utility":false})");
    EXPECT_EQ(j["ilvo_opinion"], "unsure");
}

TEST(CandOrder, VerdictThenSizeStable) {
    auto make = [](int64_t id, const char* verdict, int64_t size) {
        auto c = std::make_shared<Cand>();
        c->id = id;
        c->verdict = decide::verdict_from(verdict).value_or(decide::Verdict::Keep);
        c->size = size;
        return std::shared_ptr<const Cand>(c);
    };
    std::vector<decide::CandPtr> list = {make(1, "review", 5000000), make(2, "keep", 7),
                                         make(3, "trash", 1000),     make(4, "keep", 7),
                                         make(5, "odd", 9),          make(6, "review", 10000000000),
                                         make(7, "trash", 1)};
    decide::sort_candidates(list);
    std::vector<int64_t> ids;
    for (const auto& c : list) ids.push_back(c->id);
    EXPECT_EQ(ids, (std::vector<int64_t>{3, 7, 6, 1, 5, 2, 4}));

    // Upper-bound insertion: after every candidate of an equal key.
    decide::insert_in_order(list, make(8, "trash", 1000));
    decide::insert_in_order(list, make(9, "keep", 7));
    ids.clear();
    for (const auto& c : list) ids.push_back(c->id);
    EXPECT_EQ(ids, (std::vector<int64_t>{3, 8, 7, 6, 1, 5, 2, 4, 9}));
}

class CandidatesOfAScan : public tu::ScanFixture {};

TEST_F(CandidatesOfAScan, GroupWithFewerThanTwoUserCopies) {
    // A user file whose only other copy belongs to an application was listed as an
    // "Identical copy of" its own path, in the pile "copies", and once old proposed for the
    // Trash: the user's only copy. The group and its keeper come from a real scan here.
    // Two such pairs: one changed 400 days ago, one 10 days ago.
    const std::filesystem::path home = dir.path() / "home";
    for (auto [name, days, fill] : {std::tuple{"only.pdf", 400, 'q'}, std::tuple{"new.pdf", 10, 'r'}}) {
        const double when = db::now() - days * DAY;
        for (const std::string p : {"Documents/", ".local/share/app/"}) {
            tu::write_file(home / (p + name), 2000000, fill);
            tu::set_times((home / (p + name)).string(), when, when);
        }
    }
    json done = tu::scan_and_wait({{"roots", {home.string()}}, {"last_used", false}});
    ASSERT_EQ(done["state"], "done") << done;
    ASSERT_EQ(tu::rows(dbfile, "SELECT count, user_count FROM dup_groups"),
              json::array({json::array({2, 1}), json::array({2, 1})}));

    // The old user copy is a candidate for its age, as an old document and no copy; the new
    // one is no candidate for its age: only the group could make it one, and must not.
    json rows = tu::ok(tu::query({{"op", "candidates"}}))["rows"];
    bool old_listed = false;
    for (const auto& r : rows) {
        EXPECT_NE(r["path"], (home / "Documents/new.pdf").string()) << r.dump();
        if (r["path"] == (home / "Documents/only.pdf").string()) {
            old_listed = true;
            EXPECT_EQ(r["dup_group"], nullptr) << r.dump();
            EXPECT_EQ(r["pile"], "old_documents") << r.dump();
        }
        EXPECT_NE(r["pile"], "copies") << r.dump();
        for (const auto& why : r["reasons"])
            EXPECT_FALSE(why.get<std::string>().starts_with("Identical copy")) << r.dump();
    }
    EXPECT_TRUE(old_listed) << rows.dump();
}

TEST_F(Candidates, OldEnoughFromExactly180Days) {
    // The list reads the clock after the fixture did, so without a pinned clock a file used
    // exactly 180 days ago could not tell ">=" from ">".
    now = std::floor(now);
    db::pin_now(now);
    file(1, "/data/at.bin", MIB, 180);
    file(2, "/data/before.bin", MIB, 179.999);
    auto got = build();
    db::pin_now(std::nullopt);
    EXPECT_EQ(got.count(1), 1u);
    EXPECT_DOUBLE_EQ(got[1].idle_days, 180);
    EXPECT_EQ(got.count(2), 0u);
}
