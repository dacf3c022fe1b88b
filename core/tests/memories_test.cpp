// "memories": pictures from this day in earlier years, totals per year, memorable files and
// the files of one year. The lists are computed for fixed dates in UTC (TZ is set), so the
// day-of-year window can be tried on any date.
#include "query/memories.h"

#include <time.h>

#include <algorithm>
#include <optional>

#include "corvane.h"
#include "db/generation.h"
#include "db/schema.h"
#include "test_util.h"

using nlohmann::json;
using testutil::ok;
namespace tu = testutil;

namespace {

double noon(int y, int m, int d) {
    return testutil::noon_utc(y, m, d);
}

std::string num(const std::optional<double>& v) {
    return v ? std::to_string(*v) : "NULL";
}

class Memories : public ::testing::Test {
  protected:
    void SetUp() override {
        tzset();
        db = dir.file("index.sqlite");
        ASSERT_EQ(cv_open(db.c_str()), 0);
        auto c = db::open_read(db);
        ASSERT_TRUE(c.ok()) << c.message();
        conn = std::move(c).value();
        db::GENERATION.fetch_add(1);
    }
    void sql(const std::string& s) { unseen ? tu::sql_unseen(s) : tu::sql(db, s); }
    bool unseen = false;  // rows go in through the core's own write connection (tu::sql_unseen)
    int64_t next = 0;
    // A file with the given length (its size on disk too, unless it is a library member).
    void file(const std::string& p, const std::string& kind, int64_t logical, std::optional<double> created,
              std::optional<double> modified, int is_package = 0) {
        const int64_t size = is_package == 2 ? 0 : logical;
        sql("INSERT INTO files(id, path, name, kind, size, logical, created, modified, is_package) VALUES(" +
            std::to_string(++next) + ", '" + p + "', 'n', '" + kind + "', " + std::to_string(size) + ", " +
            std::to_string(logical) + ", " + num(created) + ", " + num(modified) + ", " +
            std::to_string(is_package) + ")");
    }
    void picture(const std::string& p, double taken, int64_t logical = 100000) {
        file(p, "image", logical, taken, taken);
    }
    json lists(double now) {
        auto r = query::memories_lists(conn.get(), now);
        EXPECT_TRUE(r.ok()) << r.message();
        return r.ok() ? r.value() : json();
    }
    static std::vector<std::string> paths(const json& rows) {
        std::vector<std::string> out;
        for (const auto& r : rows) out.push_back(r["path"]);
        return out;
    }

    tu::ScopedEnv tz{"TZ", "UTC"};
    tu::TempDir dir;
    tu::ScopedEnv home{"HOME", dir.file("home")};
    std::string db;
    db::Conn conn;
};

}  // namespace

TEST_F(Memories, OnThisDayTakesEarlierYearsWithinThreeDays) {
    picture("/p/three_years_ago.jpg", noon(2023, 6, 15));
    picture("/p/last_year_plus3.jpg", noon(2025, 6, 18));
    picture("/p/last_year_minus4.jpg", noon(2025, 6, 11));
    picture("/p/yesterday.jpg", noon(2026, 6, 14));
    picture("/p/small.jpg", noon(2024, 6, 15), 40000);
    picture("/p/receipt.jpg", noon(2024, 6, 15));
    picture("/u/Library/app.jpg", noon(2024, 6, 15));
    file("/p/song.mp3", "audio", 900000, noon(2024, 6, 15), noon(2024, 6, 15));
    sql("INSERT INTO vision(path, utility) VALUES('/p/receipt.jpg', 1)");
    EXPECT_EQ(paths(lists(noon(2026, 6, 15))["onThisDay"]),
              (std::vector<std::string>{"/p/last_year_plus3.jpg", "/p/three_years_ago.jpg"}));
}

TEST_F(Memories, OnTheFirstOfJanuaryTheWindowDoesNotWrap) {
    picture("/p/dec30.jpg", noon(2023, 12, 30));
    picture("/p/dec30_leap.jpg", noon(2024, 12, 30));
    picture("/p/jan3.jpg", noon(2025, 1, 3));
    EXPECT_EQ(paths(lists(noon(2026, 1, 1))["onThisDay"]), std::vector<std::string>{"/p/jan3.jpg"});
}

TEST_F(Memories, YearsCountPicturesAndVideosByTheirTakenDate) {
    file("/p/a.jpg", "image", 100000, std::nullopt, noon(2021, 3, 1));  // dated by modified alone
    file("/p/b.mov", "video", 300000, noon(2021, 8, 1), noon(2021, 8, 2));
    file("/p/c.jpg", "image", 200000, noon(2020, 5, 1), noon(2022, 1, 1));       // the earlier date counts
    file("/lib/d.jpg", "image", 500000, noon(2020, 7, 1), noon(2020, 7, 1), 2);  // library member: its length
    file("/p/undated.jpg", "image", 100000, std::nullopt, std::nullopt);
    EXPECT_EQ(lists(noon(2026, 6, 15))["years"],
              json::parse(R"([{"bytes":400000,"count":2,"photos":1,"videos":1,"year":2021},
                              {"bytes":700000,"count":2,"photos":2,"videos":0,"year":2020}])"));
}

TEST_F(Memories, MemorableFilesCombineModelAndPhotoScores) {
    const double t = noon(2022, 2, 2);
    picture("/p/small_model_high.jpg", t, 40000);
    picture("/p/small_model_low.jpg", t, 40000);
    picture("/p/small_faces.jpg", t, 40000);
    picture("/p/faces.jpg", t);
    picture("/p/faces_utility.jpg", t);
    picture("/p/photo_memory.jpg", t);
    file("/d/letter.pdf", "document", 5000, t, t);
    sql("INSERT INTO ilvo(path, raw) VALUES('/p/small_model_high.jpg', '{\"memory\":0.8}'),"
        "('/p/small_model_low.jpg', '{\"memory\":0.5}'), ('/p/faces_utility.jpg', '{\"memory\":0.9}'),"
        "('/d/letter.pdf', '{\"memory\":0.65}');"
        "INSERT INTO vision(path, faces, utility, memory) VALUES('/p/small_faces.jpg', 2, 0, NULL),"
        "('/p/faces.jpg', 1, 0, NULL), ('/p/faces_utility.jpg', 1, 1, NULL), ('/p/photo_memory.jpg', 0, 0, "
        "0.6)");
    json ilvo = lists(noon(2026, 6, 15))["ilvo"];
    EXPECT_EQ(paths(ilvo), (std::vector<std::string>{"/p/small_model_high.jpg", "/p/faces.jpg",
                                                     "/d/letter.pdf", "/p/photo_memory.jpg"}));
    std::vector<double> scores;
    for (const auto& r : ilvo) scores.push_back(r["memory"]);
    EXPECT_EQ(scores, (std::vector<double>{0.8, 0.7, 0.65, 0.6}));
    EXPECT_EQ(ilvo[0]["size"], 40000);  // a full file record
}

TEST_F(Memories, YearFilesAndTheCache) {
    picture("/p/2021c.jpg", noon(2021, 9, 1));
    picture("/p/2021a.jpg", noon(2021, 1, 5));
    picture("/p/2021b.jpg", noon(2021, 4, 1));
    picture("/p/2019.jpg", noon(2019, 4, 1));
    auto page = [](const json& args) {
        json req = args;
        req["op"] = "memories";
        return ok(tu::query(req));
    };
    json first = page({{"year", 2021}, {"limit", 2}});
    EXPECT_EQ(paths(first["yearFiles"]), (std::vector<std::string>{"/p/2021a.jpg", "/p/2021b.jpg"}));
    EXPECT_EQ(first["years"].size(), 2u);
    EXPECT_EQ(page(json::object())["yearFiles"], json::array());
    EXPECT_EQ(page({{"year", "2021"}})["yearFiles"], json::array());
    EXPECT_EQ(page({{"year", 2019.9}})["yearFiles"].size(), 1u);

    // A file put in behind the core's back: the year list follows at once, the cached lists
    // only once a counter moves.
    unseen = true;
    picture("/p/2018.jpg", noon(2018, 4, 1));
    unseen = false;
    EXPECT_EQ(page({{"year", 2018}})["yearFiles"].size(), 1u);
    EXPECT_EQ(page(json::object())["years"].size(), 2u);
    ok(tu::query({{"op", "ilvo_clear"}}));
    EXPECT_EQ(page(json::object())["years"].size(), 3u);
}

// Shrunk copies saved beside their originals counted as new photos (a year went from 31 to 33):
// a copy counts only once its original has gone, and a result that replaced its original, or an
// undone one, is the photo itself.
TEST_F(Memories, AShrunkCopyBesideItsOriginalIsNotAnotherPhoto) {
    const double t = noon(2024, 7, 4);
    picture("/p/a.jpg", t);
    picture("/p/a (compressed).jxl", t);  // beside a.jpg
    picture("/p/b (compressed).jxl", t);  // b.jpg has gone since
    picture("/p/c.jxl", t);               // replaced c.jpg, which went to the Trash
    picture("/p/d.jpg", t);
    picture("/p/d (compressed).jxl", t);  // undone, but still there
    sql("INSERT INTO vision(path, faces, utility) VALUES('/p/a (compressed).jxl', 1, 0), ('/p/a.jpg', 1, 0)");
    sql("INSERT INTO edit_log(batch, at, action, original, output, before, after, trashed, undone, kind) "
        "VALUES"
        "('e', 1, 'compress', '/p/a.jpg', '/p/a (compressed).jxl', 300000, 100000, NULL, 0, 'media'),"
        "('e', 1, 'compress', '/p/b.jpg', '/p/b (compressed).jxl', 300000, 100000, NULL, 0, 'media'),"
        "('e', 1, 'compress', '/p/c.jpg', '/p/c.jxl', 300000, 100000, '/T/c.jpg', 0, 'media'),"
        "('e', 1, 'compress', '/p/d.jpg', '/p/d (compressed).jxl', 300000, 100000, '', 1, 'media')");
    const json l = lists(noon(2026, 7, 4));
    ASSERT_EQ(l["years"].size(), 1u);
    EXPECT_EQ(l["years"][0]["count"], 5);
    const std::vector<std::string> shown = {"/p/a.jpg", "/p/b (compressed).jxl", "/p/c.jxl",
                                            "/p/d (compressed).jxl", "/p/d.jpg"};
    std::vector<std::string> day = paths(l["onThisDay"]);
    std::sort(day.begin(), day.end());
    EXPECT_EQ(day, shown);
    EXPECT_EQ(paths(l["ilvo"]), std::vector<std::string>{"/p/a.jpg"});
    json year = ok(tu::query({{"op", "memories"}, {"year", 2024}}))["yearFiles"];
    std::vector<std::string> files = paths(year);
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, shown);
}

// A program's thumbnails and data were memories: the hash-named PNGs of Plenko's own thumbnail
// cache made a year of their own. Nothing below the XDG cache, data or config folder (their
// XDG_* values when set, else the defaults in the home folder) is in any list; a folder whose
// name only begins like one is.
TEST_F(Memories, TheXdgCacheDataAndConfigFoldersAreNoMemories) {
    const std::string h = dir.file("home");
    const struct {
        const char* name;
        const char* cache;  // XDG_CACHE_HOME, "" for the default
        std::vector<std::string> app_data, kept;
    } cases[] = {
        {"the defaults",
         "",
         {h + "/.cache/Plenko/thumbs/3f9a0c.png", h + "/.local/share/app/cover.jpg",
          h + "/.config/app/bg.jpg"},
         {h + "/Pictures/a.jpg", h + "/.cachex/b.jpg", h + "/.local/c.jpg", h + "/.cache.jpg"}},
        {"a cache folder of its own",
         "/var/tmp/cache-of-u/",
         {"/var/tmp/cache-of-u/Plenko/thumbs/3f9a0c.png", h + "/.local/share/app/cover.jpg"},
         {h + "/.cache/Plenko/thumbs/3f9a0c.png", h + "/Pictures/a.jpg"}},
    };
    const double t = noon(2024, 6, 15);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tu::ScopedEnv cache("XDG_CACHE_HOME", c.cache), data("XDG_DATA_HOME", ""),
            config("XDG_CONFIG_HOME", "");
        sql("DELETE FROM files; DELETE FROM vision; DELETE FROM ilvo");
        std::vector<std::string> all = c.app_data;
        all.insert(all.end(), c.kept.begin(), c.kept.end());
        for (const std::string& p : all) {
            picture(p, t);
            sql("INSERT INTO vision(path, faces, utility) VALUES('" + p +
                "', 1, 0);"
                "INSERT INTO ilvo(path, raw) VALUES('" +
                p + "', '{\"memory\":0.9}')");
        }
        db::GENERATION.fetch_add(1);
        std::vector<std::string> kept = c.kept;
        std::sort(kept.begin(), kept.end());
        const json l = lists(noon(2026, 6, 15));
        for (const char* list : {"onThisDay", "ilvo"}) {
            std::vector<std::string> got = paths(l[list]);
            std::sort(got.begin(), got.end());
            EXPECT_EQ(got, kept) << list;
        }
        ASSERT_EQ(l["years"].size(), 1u);
        EXPECT_EQ(l["years"][0]["count"], kept.size());
        std::vector<std::string> year =
            paths(ok(tu::query({{"op", "memories"}, {"year", 2024}}))["yearFiles"]);
        std::sort(year.begin(), year.end());
        EXPECT_EQ(year, kept);
    }
}

TEST_F(Memories, MissingTableIsTheError) {
    sql("DROP TABLE vision");
    db::AI_GENERATION.fetch_add(1);
    json reply = tu::query({{"op", "memories"}});
    ASSERT_TRUE(reply.contains("error")) << reply;
    EXPECT_NE(reply["error"].get<std::string>().find("vision"), std::string::npos) << reply;
}
