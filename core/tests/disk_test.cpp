// A backup disk of its own beside the home: its Trash is never walked, and while it is
// unplugged (its mount point left empty, or gone) it is "not connected": scans keep its rows and
// say so, nothing forgets them, and none of its files is proposed until it is back.
//
// The disk is a tmpfs mounted in a folder of the test's own and bound onto the disk's mount
// point; unplugging unmounts the binding only, so plugging it in again brings the same files
// back. Mounting needs root; every mount is undone in every exit path.
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>

#include "bulk/list.h"
#include "corvane.h"
#include "disk_util.h"

using nlohmann::json;
namespace fs = std::filesystem;
namespace tu = testutil;

namespace {

class OwnDisk : public tu::DiskFixture {
  protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "mounting a file system of the test's own needs root";
        tu::DiskFixture::SetUp();
        stash = dir.path() / "stash";
        top = dir.path() / "media" / "PHOTOS_BACKUP";
        fs::create_directories(stash);
        fs::create_directories(top);
        ASSERT_EQ(::mount("tmpfs", stash.c_str(), "tmpfs", 0, "size=16m,mode=0755"), 0)
            << std::strerror(errno);
        stashed = true;
        plug();
    }
    void TearDown() override {
        if (plugged) ::umount2(top.c_str(), MNT_DETACH);
        if (stashed) ::umount2(stash.c_str(), MNT_DETACH);
    }
    void plug() {
        fs::create_directories(top);
        ASSERT_EQ(::mount(stash.c_str(), top.c_str(), nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);
        plugged = true;
    }
    void unplug() {
        ASSERT_EQ(::umount2(top.c_str(), MNT_DETACH), 0) << std::strerror(errno);
        plugged = false;
    }
    // A file on the disk, written through the stash so that it is there while unplugged too.
    fs::path on_disk(const std::string& rel, size_t size, char fill) {
        tu::write_file(stash / rel, size, fill);
        return top / rel;
    }

    fs::path stash, top;
    bool stashed = false, plugged = false;
};

bool under(const std::string& p, const fs::path& folder) {
    return p.starts_with(folder.string() + "/");
}

}  // namespace

// After a backup copy was trashed on the disk and the disk scanned again, the copy in the disk's
// Trash came back as a duplicate of the photo. Folders of that name elsewhere are the user's.
TEST_F(OwnDisk, TheDisksOwnTrashIsNeverWalked) {
    const fs::path photo = on_disk("Imports/DSC_0041.CR2", 300000, 'p');
    on_disk(".Trash-1000/files/DSC_0041.CR2", 300000, 'p');
    on_disk(".Trash-1000/info/DSC_0041.CR2.trashinfo", 60, 'i');
    on_disk(".Trash/1001/files/DSC_0052.CR2", 300000, 'q');
    const fs::path nested = on_disk("Imports/.Trash-1000/kept.bin", 300000, 'q');
    const fs::path named = on_disk(".Trash-old/notes.bin", 200000, 'n');
    const fs::path home_named = root / ".Trash-1000" / "draft.bin";
    tu::write_file(home_named, 5000);

    // Rows an earlier scan wrote of the Trash go at the next scan of the disk.
    ASSERT_EQ(scan({root, top})["state"], "done");
    tu::sql(dbfile, "INSERT INTO files(path, parent, name, size, logical, dir) VALUES(" +
                        tu::sql_quote((top / ".Trash-1000/files/old.bin").string()) + ", " +
                        tu::sql_quote((top / ".Trash-1000/files").string()) + ", 'old.bin', 4096, 4096, 0)");
    ASSERT_EQ(scan({root, top})["state"], "done");

    EXPECT_EQ(rows_under(top), (std::vector<std::string>{named.string(), nested.string(), photo.string()}));
    EXPECT_EQ(rows_under(root), std::vector<std::string>{home_named.string()});
    EXPECT_EQ(copies(), std::set<std::string>{}) << "a trashed copy made a group";
    for (const auto& p : candidates()) EXPECT_FALSE(p.find("/.Trash-1000/files/") != std::string::npos) << p;
}

// Unplugged while indexed: a scan walked the empty mount point as an empty folder and dropped
// the disk's rows, a trash of its items forgot them, and its copies stayed in the plans. Now the
// disk is not connected: the scan says so and keeps the rows, "reindex" forgets nothing, the
// plans leave its files out, and all of it is back when the disk is.
TEST_F(OwnDisk, AnUnpluggedDiskIsNotConnectedAndComesBackAsItWas) {
    const fs::path a = on_disk("Imports/2021/DSC_0066.CR2", 400000, 'a');
    const fs::path b = on_disk("Copies/DSC_0066.CR2", 400000, 'a');
    const fs::path photo = root / "Pictures" / "IMG_1.jpg", again = root / "Pictures" / "IMG_1 copy.jpg";
    tu::write_file(photo, 300000, 'h');
    tu::write_file(again, 300000, 'h');

    struct Case {
        const char* what;
        bool remove_mount_point;  // the folder goes too, as a desktop removes it after unmounting
    } cases[] = {{"an empty mount point", false}, {"a mount point that is gone", true}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        if (!plugged) plug();
        ASSERT_EQ(scan({root, top})["state"], "done");
        const std::vector<std::string> disk_rows = rows_under(top);
        ASSERT_EQ(disk_rows.size(), 2u);
        const std::set<std::string> all_copies = copies();
        ASSERT_EQ(all_copies,
                  (std::set<std::string>{a.string(), b.string(), photo.string(), again.string()}));
        const std::set<std::string> all_candidates = candidates();
        ASSERT_TRUE(std::any_of(all_candidates.begin(), all_candidates.end(),
                                [&](const std::string& p) { return under(p, top); }));
        EXPECT_EQ(
            disk_of(top),
            (json{{"answers", true}, {"connected", true}, {"name", "PHOTOS_BACKUP"}, {"top", top.string()}}));
        EXPECT_EQ(disk_of(root), nullptr);
        const json folder_before = tu::ok(tu::query({{"op", "folder"}, {"path", top.string()}}))["folder"];

        unplug();
        if (k.remove_mount_point) fs::remove(top);
        EXPECT_EQ(disk_of(top)["connected"], false);
        // Nothing of the disk is offered while it is away; the home's copies still are.
        EXPECT_EQ(copies(), (std::set<std::string>{photo.string(), again.string()}));
        for (const auto& p : candidates()) EXPECT_FALSE(under(p, top)) << p;
        // The space the copies free is the home's extra copy alone.
        const json dups = tu::ok(tu::query({{"op", "dups"}}));
        ASSERT_EQ(dups["groups"].size(), 1u);
        EXPECT_EQ(dups["totalGroups"], 1);
        for (const auto& m : dups["groups"][0]["members"])
            if (m["keeper"] == false) EXPECT_EQ(dups["trashableBytes"], m["size"]);

        // A trash that found them gone asks the core to forget them: they stay.
        EXPECT_EQ(tu::ok(tu::query({{"op", "reindex"}, {"paths", {a.string(), b.string()}}})), true);
        EXPECT_EQ(rows_under(top), disk_rows);

        // The scan walks the home, and says why the disk was not; the home's scan stands
        // as done, its counts those of every root walked.
        const fs::path added = root / "Pictures" / "IMG_2.jpg";
        tu::write_file(added, 5000);
        const json end = scan({root, top});
        EXPECT_EQ(end["state"], "done");
        EXPECT_EQ(end["message"], "PHOTOS_BACKUP isn't connected");
        EXPECT_EQ(end["away"], json({"PHOTOS_BACKUP"}));
        EXPECT_EQ(end["files"], 3);
        EXPECT_EQ(rows_under(top), disk_rows);
        EXPECT_EQ(tu::ok(tu::query({{"op", "folder"}, {"path", top.string()}}))["folder"], folder_before);
        EXPECT_EQ(rows_under(root).size(), 3u) << "the home was not scanned";
        const json last = tu::ok(tu::query({{"op", "scans"}}))[0];
        EXPECT_EQ(last["root"], top.string());
        EXPECT_EQ(last["state"], "error");
        EXPECT_EQ(last["error"], "PHOTOS_BACKUP isn't connected");
        // A scan while it is away still knows the disk for the next one; a scan that reaches
        // no root fails with the text.
        const json alone = scan({top});
        EXPECT_EQ(alone["state"], "error");
        EXPECT_EQ(alone["message"], "PHOTOS_BACKUP isn't connected");

        plug();
        EXPECT_EQ(disk_of(top)["connected"], true);
        EXPECT_EQ(copies(), all_copies);
        EXPECT_EQ(candidates(), all_candidates);
        ASSERT_EQ(scan({root, top})["state"], "done");
        EXPECT_EQ(rows_under(top), disk_rows);
        fs::remove(added);
    }
}

// Unplugged, the disk leaves its mount point a folder of the home's disk, where something may
// write files of the same names (a sync that puts a folder back, a copy made there by hand): the
// old paths read again, but the index's rows are of the disk. None of them is proposed, and no
// copy of the disk's counts, until the disk itself is back.
TEST_F(OwnDisk, FilesOfTheSameNamesAtTheMountPointOfAnUnpluggedDiskAreNotProposed) {
    const fs::path a = on_disk("Imports/2021/DSC_0066.CR2", 400000, 'a');
    const fs::path b = on_disk("Copies/DSC_0066.CR2", 400000, 'a');
    // An export the user's own rule points out, proposed for itself.
    const fs::path flagged = on_disk("Exports/board.tif", 300000, 'e');
    tu::ok(tu::query({{"op", "rule_add"}, {"kind", "flag"}, {"pattern", (top / "Exports/*.tif").string()}}));
    ASSERT_EQ(scan({root, top})["state"], "done");
    ASSERT_EQ(copies(), (std::set<std::string>{a.string(), b.string()}));
    const std::set<std::string> proposed = candidates();
    ASSERT_TRUE(proposed.count(flagged.string())) << "the fixture proposes the flagged export";
    ASSERT_TRUE(proposed.count(a.string()) || proposed.count(b.string()))
        << "the fixture proposes a copy of the disk's";

    unplug();
    tu::write_file(a, 400000, 'a');
    tu::write_file(b, 400000, 'a');
    tu::write_file(flagged, 300000, 'e');
    ASSERT_TRUE(fs::exists(a) && fs::exists(b) && fs::exists(flagged));
    ASSERT_EQ(disk_of(top)["connected"], false);
    for (const auto& p : candidates()) EXPECT_FALSE(under(p, top)) << p << " is proposed";
    EXPECT_EQ(copies(), std::set<std::string>{});
}

// A root inside the disk is not connected either while the disk is away, and is named by it.
TEST_F(OwnDisk, ARootInsideTheDiskIsNamedByTheDisk) {
    const fs::path inside = top / "Photos";
    on_disk("Photos/DSC_0100.CR2", 200000, 'z');
    ASSERT_EQ(scan({inside})["state"], "done");
    unplug();
    const json end = scan({inside});
    EXPECT_EQ(end["state"], "error");
    EXPECT_EQ(end["message"], "PHOTOS_BACKUP isn't connected");
    EXPECT_EQ(rows_under(inside), std::vector<std::string>{(inside / "DSC_0100.CR2").string()});
}

// An index served read-only keeps the schema it was made with: one made before scans recorded
// disks still lists its roots and proposes its files.
TEST(DiskRecords, AnOlderIndexServedReadOnlyStillProposes) {
    tu::TempDir dir;
    const std::string index = dir.file("older.sqlite");
    ASSERT_EQ(cv_open(index.c_str()), 0);
    tu::sql(
        index,
        "INSERT INTO scans(root, state) VALUES('/home/t', 'done');"
        "INSERT INTO folders(path, parent, name, size, file_count, depth) VALUES('/home/t', '/home', 't', "
        "9000000, 1, 2);"
        "INSERT INTO files(path, parent, name, kind, size, logical, modified, created, dir) VALUES("
        "'/home/t/film.mov', '/home/t', 'film.mov', 'video', 9000000, 9000000, 1000, 1000, 0);"
        "ALTER TABLE scans DROP COLUMN disk;");
    // A lock file that is a folder makes the index one this process must not write, for root too.
    fs::remove(index + ".lock");
    fs::create_directory(index + ".lock");
    ASSERT_EQ(cv_open(index.c_str()), 0);
    ASSERT_TRUE(tu::ok(tu::query({{"op", "recovery"}})).contains("read_only"));
    const json roots = tu::ok(tu::query({{"op", "roots"}}));
    ASSERT_EQ(roots.size(), 1u);
    EXPECT_FALSE(roots[0].contains("disk"));
    const json candidates = tu::ok(tu::query({{"op", "candidates"}}));
    EXPECT_EQ(tu::paths_of(candidates["rows"]), std::vector<std::string>{"/home/t/film.mov"});
    EXPECT_EQ(tu::ok(tu::query({{"op", "dups"}}))["totalGroups"], 0);
}

// An index scanned before scans recorded disks knows of none: the first scan while the disk was
// unplugged walked its empty mount point (or failed on the gone one) and forgot its rows. A
// root's folder that is empty, or gone, where the index holds files below it from another device
// is the disk's not being connected; a folder on the home's own disk that was emptied is not.
TEST_F(OwnDisk, AnOlderIndexKnowsTheDiskIsAwayByItsFilesDevice) {
    const fs::path photo = on_disk("Imports/DSC_0070.CR2", 200000, 'o');
    const fs::path emptied = root / "Emptied";
    const fs::path gone_file = emptied / "old.txt";
    tu::write_file(gone_file, 3000);
    for (const bool remove_mount_point : {false, true}) {
        SCOPED_TRACE(remove_mount_point ? "mount point gone" : "mount point empty");
        if (!plugged) plug();
        ASSERT_EQ(scan({root, top})["state"], "done");
        const std::vector<std::string> disk_rows = rows_under(top);
        ASSERT_EQ(disk_rows, std::vector<std::string>{photo.string()});
        tu::sql(dbfile, "UPDATE scans SET disk = NULL");

        unplug();
        if (remove_mount_point) fs::remove(top);
        const json end = scan({root, top});
        EXPECT_EQ(end["state"], "done") << end.dump();
        EXPECT_EQ(end["away"], json({"PHOTOS_BACKUP"}));
        EXPECT_EQ(end["message"], "PHOTOS_BACKUP isn't connected");
        EXPECT_EQ(rows_under(top), disk_rows);

        plug();
        ASSERT_EQ(scan({root, top})["state"], "done");
        EXPECT_EQ(rows_under(top), disk_rows);
    }
    // The home's own folder, emptied, is walked as empty.
    ASSERT_EQ(scan({emptied})["state"], "done");
    tu::sql(dbfile, "UPDATE scans SET disk = NULL");
    fs::remove(gone_file);
    const json end = scan({emptied});
    EXPECT_EQ(end["state"], "done");
    EXPECT_EQ(end["away"], json::array());
    EXPECT_EQ(rows_under(emptied), std::vector<std::string>{});
}

namespace {

using MountNames = tu::DiskFixture;

}  // namespace

// The mount table writes a space in a mount point as "\040": a mount point whose name has one is
// still known by its path, so the walk passes it without looking at it, as another volume.
TEST_F(MountNames, AMountPointWithASpaceInItsNameIsAnotherVolume) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a file system of the test's own needs root";
    const fs::path share = root / "My Share";
    fs::create_directories(share);
    ASSERT_EQ(::mount("tmpfs", share.c_str(), "tmpfs", 0, "size=4m"), 0) << std::strerror(errno);
    struct Unmount {
        const fs::path& at;
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{share};
    tu::write_file(share / "inside.bin", 5000);
    tu::write_file(root / "beside.bin", 5000);

    bool listed = false;
    for (const auto& [at, dev] : bulk::mount_points()) listed = listed || at == share.string();
    EXPECT_TRUE(listed) << share << " is not in the mount table as its path";
    ASSERT_EQ(scan({root})["state"], "done");
    EXPECT_EQ(rows_under(root), std::vector<std::string>{(root / "beside.bin").string()});
    EXPECT_EQ(tu::rows(dbfile, "SELECT reason FROM skipped WHERE path = " + tu::sql_quote(share.string())),
              json({"other volume"}));
}
