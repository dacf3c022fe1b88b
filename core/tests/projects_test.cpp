// Project folders: the folder holding a creative application's project file, with everything
// below it, is one project. Its files are never copies of files elsewhere, nor offered on their
// own; a project file lying among unrelated files at the home's top makes no project.
#include "db/projects.h"

#include <ctime>
#include <map>
#include <set>

#include "corvane.h"
#include "db/schema.h"
#include "kind/kind.h"
#include "test_util.h"

using nlohmann::json;
namespace fs = std::filesystem;
namespace tu = testutil;

namespace {

TEST(ProjectFiles, AreToldByTheirExtension) {
    const struct {
        const char* name;
        bool project;
    } cases[] = {
        {"Ember.als", true},      {"Session.ardour", true}, {"Mix.RPP", true},   {"beat.flp", true},
        {"song.bwproject", true}, {"take.cpr", true},       {"Song.song", true}, {"edit.kdenlive", true},
        {"cut.osp", true},        {"cut.prproj", true},     {"cut.veg", true},   {"scene.blend", true},
        {"Ember.als.txt", false}, {".als", false},          {"als", false},      {"Ember.", false},
        {"scene.blend1", false},  {"kick.wav", false},
    };
    for (const auto& c : cases) EXPECT_EQ(kind::is_project_file(c.name), c.project) << c.name;
    // The partial index over project files is made with the same list the core asks.
    EXPECT_NE(std::string(db::FILES_INDEXES).find("lower(ext) IN " + db::project_exts_sql()),
              std::string::npos)
        << db::project_exts_sql();
}

TEST(ProjectFolders, EndAtTheFolderHoldingTheProjectFile) {
    const std::string home = "/home/ann";
    const std::vector<std::string> roots = {"/home/ann", "/media/ann/SAMPLES", "/home/ann/Songs/Scanned"};
    const struct {
        const char* file;
        std::optional<std::string> folder;
    } cases[] = {
        {"/home/ann/Songs/Ember Project/Ember.als", "/home/ann/Songs/Ember Project"},
        {"/home/ann/Ember Project/Ember.als", "/home/ann/Ember Project"},
        {"/home/ann/Music/Projects/Dawn/Dawn.ardour", "/home/ann/Music/Projects/Dawn"},
        {"/media/ann/SAMPLES/Live/Set/Set.als", "/media/ann/SAMPLES/Live/Set"},
        // At the home's top, in one of its own top folders, in a root or above the home: among
        // unrelated files, no project.
        {"/home/ann/stray.als", std::nullopt},
        {"/home/ann/Music/beat.als", std::nullopt},
        {"/home/ann/Videos/cut.kdenlive", std::nullopt},
        {"/home/ann/Desktop/scene.blend", std::nullopt},
        {"/media/ann/SAMPLES/Set.als", std::nullopt},
        {"/home/ann/Songs/Scanned/Set.als", std::nullopt},
        {"/home/Set.als", std::nullopt},
        {"/Set.als", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(db::project_folder_of(c.file, home, roots), c.folder) << c.file;

    // The outermost of nested ones; a folder whose name only begins like a project's is not in it.
    const db::Projects projects({"/h/Songs/Dawn", "/h/Songs/Dawn/Backup", "/h/Songs/Ember"});
    EXPECT_EQ(projects.folders(), (std::vector<std::string>{"/h/Songs/Dawn", "/h/Songs/Ember"}));
    EXPECT_EQ(projects.of("/h/Songs/Dawn/Backup/Dawn [2].als"),
              std::optional<std::string_view>("/h/Songs/Dawn"));
    EXPECT_EQ(projects.of("/h/Songs/Dawn"), std::optional<std::string_view>("/h/Songs/Dawn"));
    EXPECT_FALSE(projects.holds("/h/Songs/Dawn copy/kick.wav"));
    EXPECT_FALSE(projects.holds("/h/Songs"));
}

class ProjectScan : public tu::ScanFixture {
  protected:
    // The scanned tree is the home, so that its top and top folders are the home's.
    void SetUp() override {
        tu::ScanFixture::SetUp();
        own_home = std::make_unique<tu::ScopedEnv>("HOME", root.string());
    }
    json scan(bool dupes = true) {
        json p = tu::scan_and_wait({{"roots", {root.string()}}, {"last_used", false}, {"dupes", dupes}});
        EXPECT_EQ(p["state"], "done") << p.dump();
        return p;
    }
    json rows(const std::string& sql) { return tu::rows(dbfile, sql); }
    std::string rel(const std::string& p) const { return p.substr(root.string().size() + 1); }
    // Every group as the sorted paths (below the tree) of its members.
    std::set<std::set<std::string>> groups() {
        std::map<int64_t, std::set<std::string>> by_id;
        for (const auto& r :
             rows("SELECT m.group_id, f.path FROM dup_members m JOIN files f ON f.id = m.file_id"))
            by_id[r[0].get<int64_t>()].insert(rel(r[1].get<std::string>()));
        std::set<std::set<std::string>> out;
        for (auto& [id, g] : by_id) out.insert(g);
        return out;
    }
    // Writes each file of `tree` (path below the tree, length, fill byte), last changed long ago.
    void write(const std::vector<std::tuple<std::string, size_t, char>>& tree) {
        const double long_ago = static_cast<double>(::time(nullptr)) - 900 * tu::DAY;
        for (const auto& [path, size, fill] : tree) {
            tu::write_file(root / path, size, fill);
            tu::set_times((root / path).string(), long_ago - tu::DAY, long_ago);
        }
    }
    std::unique_ptr<tu::ScopedEnv> own_home;
};

// Copies inside project folders were grouped with every other copy, and the keeper of a group
// could be one project's copy: clearing the extra copies emptied the sample folders of every
// other project and took out the loose copies the project files do not name, and a project
// copied whole lost its media but kept its project file.
TEST_F(ProjectScan, CopiesInsideAProjectAreTheProjects) {
    write({
        // Projects sharing samples: each keeps the kicks it uses beside its project file.
        {"Songs/Ember/Ember.als", 5000, 'e'},
        {"Songs/Ember/Samples/Imported/Kick 01.wav", 200000, 'k'},
        {"Songs/Dawn/Dawn.als", 5001, 'd'},
        {"Songs/Dawn/Samples/Imported/Kick 01.wav", 200000, 'k'},
        // A backup of the project file, in a folder of the project's own.
        {"Songs/Dawn/Backups/Dawn [2024-05-01].als", 5001, 'd'},
        // A pack unpacked twice, beside the projects: loose copies, one an extra copy.
        {"Packs/Deep/Kicks/Kick 01.wav", 200000, 'k'},
        {"Packs/Deep (1)/Kicks/Kick 01.wav", 200000, 'k'},
        // A project copied whole.
        {"Songs/Golden Hour/Golden Hour.als", 5002, 'g'},
        {"Songs/Golden Hour/Audio Files/take.wav", 300000, 't'},
        {"Songs/Golden Hour/Bounces/mix.wav", 310000, 'm'},
        {"Songs/Golden Hour copy/Golden Hour.als", 5002, 'g'},
        {"Songs/Golden Hour copy/Audio Files/take.wav", 300000, 't'},
        {"Songs/Golden Hour copy/Bounces/mix.wav", 310000, 'm'},
        // A project beside a loose copy of one of its files: the loose one has no copy to rely on.
        {"Videos/Trip/Trip.kdenlive", 5003, 'v'},
        {"Videos/Trip/clip.mp4", 240000, 'c'},
        {"Videos/clip.mp4", 240000, 'c'},
        // Project files among unrelated files at the home's top and in one of its top folders.
        {"stray.als", 5004, 'x'},
        {"notes.wav", 220000, 'n'},
        {"Old/notes.wav", 220000, 'n'},
        {"Music/beat.als", 5005, 'b'},
        {"Music/loop.wav", 230000, 'l'},
        {"Music/Old/loop.wav", 230000, 'l'},
    });
    scan();
    auto conn = db::open_read(dbfile);
    ASSERT_TRUE(conn) << conn.message();
    auto loaded = db::Projects::load(conn->get());
    ASSERT_TRUE(loaded) << loaded.message();
    const db::Projects& projects = *loaded;
    std::vector<std::string> names;
    for (const auto& f : projects.folders()) names.push_back(rel(f));
    EXPECT_EQ(names, (std::vector<std::string>{"Songs/Dawn", "Songs/Ember", "Songs/Golden Hour",
                                               "Songs/Golden Hour copy", "Videos/Trip"}));
    // The index reads the files_project index for them.
    const json plan =
        rows("EXPLAIN QUERY PLAN SELECT path FROM files WHERE lower(ext) IN " + db::project_exts_sql());
    EXPECT_NE(plan.dump().find("files_project"), std::string::npos) << plan.dump();

    using Names = std::set<std::set<std::string>>;
    EXPECT_EQ(groups(), (Names{{"Packs/Deep (1)/Kicks/Kick 01.wav", "Packs/Deep/Kicks/Kick 01.wav"},
                               {"Old/notes.wav", "notes.wav"},
                               {"Music/Old/loop.wav", "Music/loop.wav"}}));

    // The extra copies offered, and Clean Up's proposals, hold nothing of a project.
    const json dups = tu::ok(tu::query({{"op", "dups"}, {"scope", "all"}}));
    EXPECT_EQ(dups["totalGroups"], 3);
    std::string extras;
    for (const char* p : {"Old/notes.wav", "Music/Old/loop.wav", "Packs/Deep (1)/Kicks/Kick 01.wav"})
        extras += (extras.empty() ? "" : ",") + tu::sql_quote((root / p).string());
    EXPECT_EQ(dups["trashableBytes"], rows("SELECT sum(size) FROM files WHERE path IN (" + extras + ")")[0]);
    const json candidates = tu::ok(tu::query({{"op", "candidates"}, {"limit", -1}}));
    std::set<std::string> offered;
    for (const auto& r : candidates["rows"]) offered.insert(rel(r["path"].get<std::string>()));
    EXPECT_TRUE(offered.count("Packs/Deep (1)/Kicks/Kick 01.wav")) << candidates.dump();
    for (const auto& p : offered) EXPECT_FALSE(projects.holds((root / p).string())) << p;

    // Lists of files acted on one by one leave them out when asked to.
    const json all_audio = tu::ok(tu::query({{"op", "files"}, {"kind", "audio"}, {"limit", 100}}));
    const json loose_audio =
        tu::ok(tu::query({{"op", "files"}, {"kind", "audio"}, {"limit", 100}, {"projects", false}}));
    EXPECT_EQ(all_audio["total"], 12);
    std::set<std::string> loose;
    for (const auto& r : loose_audio["rows"]) loose.insert(rel(r["path"].get<std::string>()));
    EXPECT_EQ(loose,
              (std::set<std::string>{"Packs/Deep/Kicks/Kick 01.wav", "Packs/Deep (1)/Kicks/Kick 01.wav",
                                     "notes.wav", "Old/notes.wav", "Music/loop.wav", "Music/Old/loop.wav"}));
    EXPECT_EQ(loose_audio["total"], 6);
}

// An index grouped before its projects were known: a scan without a duplicate pass, and a
// project file read in by path, take the project's files out of their groups.
TEST_F(ProjectScan, GroupsMadeBeforeTheProjectWasKnownLoseItsFiles) {
    write({
        {"Songs/Ember/Samples/Imported/Kick 01.wav", 200000, 'k'},
        {"Songs/Dawn/Samples/Imported/Kick 01.wav", 200000, 'k'},
        {"Packs/Deep/Kicks/Kick 01.wav", 200000, 'k'},
        {"Packs/Deep (1)/Kicks/Kick 01.wav", 200000, 'k'},
    });
    scan();
    using Names = std::set<std::set<std::string>>;
    ASSERT_EQ(groups(), (Names{{"Packs/Deep (1)/Kicks/Kick 01.wav", "Packs/Deep/Kicks/Kick 01.wav",
                                "Songs/Dawn/Samples/Imported/Kick 01.wav",
                                "Songs/Ember/Samples/Imported/Kick 01.wav"}}));

    write({{"Songs/Ember/Ember.als", 5000, 'e'}});
    scan(false);
    EXPECT_EQ(groups(), (Names{{"Packs/Deep (1)/Kicks/Kick 01.wav", "Packs/Deep/Kicks/Kick 01.wav",
                                "Songs/Dawn/Samples/Imported/Kick 01.wav"}}));
    EXPECT_EQ(rows("SELECT count, user_count FROM dup_groups"), (json{{3, 3}}));

    write({{"Songs/Dawn/Dawn.als", 5001, 'd'}});
    tu::ok(tu::query({{"op", "reindex"}, {"paths", {(root / "Songs/Dawn/Dawn.als").string()}}}));
    EXPECT_EQ(groups(), (Names{{"Packs/Deep (1)/Kicks/Kick 01.wav", "Packs/Deep/Kicks/Kick 01.wav"}}));
    const json keeper = rows("SELECT f.path FROM dup_groups g JOIN files f ON f.id = g.keeper");
    ASSERT_EQ(keeper.size(), 1u);
    EXPECT_TRUE(rel(keeper[0].get<std::string>()).starts_with("Packs/")) << keeper.dump();
}

}  // namespace
