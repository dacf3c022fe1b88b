// The replies of the main read operations over one fixed tree, compared byte for byte with
// the replies saved in core/tests/golden/. The tree, its dates, the clock, the time zone and
// the home folder are fixed, so any change in what an operation answers shows here.
//
// After a deliberate change of a reply, run the test once with CV_GOLDEN_UPDATE=1 to write
// the new replies, and review their difference before committing it.
#include <time.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "corvane.h"
#include "db/paths.h"
#include "test_util.h"

using nlohmann::json;
namespace fs = std::filesystem;
namespace tu = testutil;

namespace {

using tu::DAY;

double noon(int y, int m, int d) {
    return testutil::noon_utc(y, m, d);
}

// The clock every reply is computed at.
const double NOW = noon(2026, 6, 15);

// A file of `size` bytes whose content is drawn from `seed` (equal seeds, equal contents),
// last modified and last read `days` before NOW.
void make(const fs::path& p, size_t size, int seed, double days) {
    fs::create_directories(p.parent_path());
    std::string data(size, '\0');
    uint32_t x = 2463534242u + static_cast<uint32_t>(seed) * 7919u;
    for (auto& ch : data) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        ch = static_cast<char>(x);
    }
    std::ofstream(p, std::ios::binary) << data;
    testutil::set_times(p.string(), NOW - days * DAY, NOW - days * DAY);
}

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Every occurrence of `from` in `s` replaced by `to`.
std::string replace_all(std::string s, const std::string& from, const std::string& to) {
    for (size_t i = s.find(from); i != std::string::npos; i = s.find(from, i + to.size()))
        s.replace(i, from.size(), to);
    return s;
}

class Golden : public tu::ScanFixture {
  protected:
    void SetUp() override {
        tu::ScanFixture::SetUp();
        if (HasFatalFailure()) return;
        tzset();
        db::pin_now(NOW);
        const fs::path h = dir.path() / "home";
        make(h / "Documents/report.pdf", 300000, 1, 400);
        make(h / "Documents/notes.txt", 5000, 2, 3);
        make(h / "Documents/tax, 2024.pdf", 150000, 3, 500);
        make(h / "Documents/old/letter.doc", 120000, 4, 900);
        make(h / "Downloads/installer.iso", 3000000, 5, 250);
        make(h / "Downloads/song.mp3", 400000, 6, 30);
        make(h / "Music/song.mp3", 400000, 6, 300);
        make(h / "Downloads/archive.zip", 1200000, 7, 200);
        make(h / "Downloads/archive copy.zip", 1200000, 7, 190);
        make(h / "Pictures/2024/beach.jpg", 220000, 8, 366);
        make(h / "Pictures/2023/hike.jpg", 180000, 9, 731);
        make(h / "Pictures/2023/hike (1).jpg", 180000, 9, 729);
        make(h / "Pictures/2022/cake.png", 90000, 10, 1096);
        make(h / "Videos/clip.mp4", 2500000, 11, 20);
        make(h / "Projects/app/build/out.o", 700000, 12, 60);
        make(h / "Projects/app/main.cpp", 8000, 13, 2);
        make(h / ".cache/viewer/thumb.db", 900000, 14, 10);
        make(h / ".cache/viewer/old.tmp", 250000, 15, 400);
        make(h / ".local/share/app/data.bin", 600000, 16, 100);
        make(h / "empty.txt", 0, 17, 5);
        setenv("TZ", "UTC", 1);
    }

    void TearDown() override { db::pin_now(std::nullopt); }

    // The reply text of `request` with the temp folder written as "$ROOT".
    std::string reply(const json& request) {
        std::string raw;
        json r = tu::query(request, &raw);
        EXPECT_TRUE(r.contains("ok")) << request.dump() << " -> " << raw;
        raw = replace_all(raw, dir.str(), "$ROOT");
        // The free and total bytes of the volume the test runs on.
        return std::regex_replace(raw, std::regex(R"("disk":\{"free":[0-9]+,"total":[0-9]+\})"),
                                  R"("disk":{"free":0,"total":0})");
    }

    tu::ScopedEnv tz{"TZ", "UTC"};
};

}  // namespace

TEST_F(Golden, RepliesOverAFixedTreeAreUnchanged) {
    json done = tu::scan_and_wait({{"roots", {dir.file("home")}}});
    ASSERT_EQ(done["state"], "done") << done;
    // The birth time and the inode are the file system's own, and the walk's threads give
    // out file ids in the order they finish: fix them all, numbering files by path and
    // groups by hash, so the replies do not depend on the day or the run.
    tu::sql(
        dbfile,
        "UPDATE files SET created = modified;"
        "CREATE TEMP TABLE fid AS SELECT id AS old, row_number() OVER (ORDER BY path) AS new FROM files;"
        "CREATE TEMP TABLE gid AS SELECT id AS old, row_number() OVER (ORDER BY hash) AS new FROM dup_groups;"
        "UPDATE files SET id = -(SELECT new FROM fid WHERE old = files.id);"
        "UPDATE files SET id = -id, ino = -id;"
        "UPDATE dup_groups SET id = -(SELECT new FROM gid WHERE old = dup_groups.id),"
        "  keeper = (SELECT new FROM fid WHERE old = dup_groups.keeper);"
        "UPDATE dup_groups SET id = -id;"
        "UPDATE dup_members SET group_id = -(SELECT new FROM gid WHERE old = group_id),"
        "  file_id = -(SELECT new FROM fid WHERE old = file_id);"
        "UPDATE dup_members SET group_id = -group_id, file_id = -file_id;");

    // Photo analysis and the model's notes, as the application would store them.
    const std::string beach = dir.file("home/Pictures/2024/beach.jpg");
    const std::string hike = dir.file("home/Pictures/2023/hike (1).jpg");
    json pics = tu::ok(tu::query({{"op", "vision_pending"}, {"images", true}, {"limit", 100}}));
    for (const auto& p : pics) {
        const bool faces = p["path"] == beach || p["path"] == hike;
        tu::ok(tu::query({{"op", "vision_set"},
                          {"items", {{{"path", p["path"]}, {"key", p["key"]}, {"faces", faces ? 2 : 0}}}}}));
    }
    json notes = tu::ok(tu::query({{"op", "ilvo_pending"}, {"limit", 100}}));
    for (const auto& p : notes) {
        const bool memory = p["path"] == beach;
        const double keep = memory ? 0.8 : 0.2, trash = memory ? 0.0 : 0.6;
        json answers = {{"action", {{"probabilities", {{"keep", keep}, {"review", 0.2}, {"trash", trash}}}}},
                        {"importance", {{"score", memory ? 0.9 : 0.3}}},
                        {"memory", {{"noul", memory ? 0.9 : 0.0}}}};
        tu::ok(tu::query({{"op", "ilvo_set"},
                          {"items", {{{"path", p["path"]}, {"key", p["key"]}, {"answers", answers}}}}}));
    }

    const std::pair<const char*, json> requests[] = {
        {"overview", {{"op", "overview"}}},
        {"folder", {{"op", "folder"}, {"path", dir.file("home")}}},
        {"folder_downloads", {{"op", "folder"}, {"path", dir.file("home/Downloads")}}},
        {"piles", {{"op", "piles"}}},
        {"candidates", {{"op", "candidates"}}},
        {"dups", {{"op", "dups"}}},
        {"dups_all", {{"op", "dups"}, {"scope", "all"}}},
        {"files", {{"op", "files"}}},
        {"files_under",
         {{"op", "files"}, {"under", dir.file("home/Documents")}, {"sort", "name"}, {"asc", true}}},
        {"files_idle", {{"op", "files"}, {"minIdleDays", 180}, {"q", "song"}}},
        {"memories", {{"op", "memories"}}},
        {"memories_year", {{"op", "memories"}, {"year", 2023}}},
    };
    const fs::path golden = GOLDEN_DIR;
    const bool update = std::getenv("CV_GOLDEN_UPDATE") != nullptr;
    for (const auto& [name, request] : requests) {
        SCOPED_TRACE(name);
        const std::string got = reply(request) + "\n";
        const fs::path file = golden / (std::string(name) + ".json");
        if (update) {
            fs::create_directories(golden);
            std::ofstream(file, std::ios::binary) << got;
            continue;
        }
        ASSERT_TRUE(fs::exists(file)) << file << " is missing: run once with CV_GOLDEN_UPDATE=1";
        EXPECT_EQ(got, read_file(file));
    }
}
