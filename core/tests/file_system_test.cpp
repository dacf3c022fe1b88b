// Disks told apart by their file system, not by the device number: the subvolumes of one btrfs
// file system (each with a device number of its own) are one disk, whose files are walked and
// whose copies group together, while its snapshots stay out, saying why; and another disk with
// the same label mounted at the same place, through the same loop device, is not taken for the
// first: the first is away, and its rows stay until it is back.
//
// The file systems are images made by mkfs in the test's folder and mounted through a loop
// device, which needs root; every mount is undone in every exit path.
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>

#include "bulk/list.h"
#include "corvane_bulk.h"
#include "disk_util.h"
#include "dupes/candidates.h"

using nlohmann::json;
namespace fs = std::filesystem;
namespace tu = testutil;

namespace {

// Whether the program `name` is on PATH.
bool on_path(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string rest = path ? path : "";
    for (size_t at = 0; at <= rest.size();) {
        const size_t end = std::min(rest.find(':', at), rest.size());
        if (end > at && ::access((rest.substr(at, end - at) + "/" + name).c_str(), X_OK) == 0) return true;
        at = end + 1;
    }
    return false;
}

class Images : public tu::DiskFixture {
  protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "mounting a disk image through a loop device needs root";
        if (::access("/dev/loop-control", F_OK) != 0) GTEST_SKIP() << "this system has no loop devices";
        tu::DiskFixture::SetUp();
    }
    void TearDown() override {
        for (auto it = mounted.rbegin(); it != mounted.rend(); ++it) ::umount2(it->c_str(), MNT_DETACH);
    }
    // A fresh image of `mb` MiB made by `mkfs` with `args` before the image's name; empty with a
    // skip when the program is not installed.
    std::string image(const std::string& name, int mb, const std::string& mkfs,
                      std::vector<std::string> args) {
        if (!on_path(mkfs)) {
            why_not = mkfs + " is not installed";
            return {};
        }
        const std::string file = dir.file(name);
        tu::write_file(file, 0);
        fs::resize_file(file, static_cast<uintmax_t>(mb) << 20);
        args.insert(args.begin(), mkfs);
        args.push_back(file);
        EXPECT_TRUE(tu::run_tool(args)) << mkfs << " failed";
        return file;
    }
    // Mounts `file` at `at` through a loop device; false when no loop device would take it.
    bool mount(const std::string& file, const fs::path& at) {
        fs::create_directories(at);
        if (!tu::run_tool({"mount", "-o", "loop", file, at.string()})) {
            why_not = "the image could not be mounted through a loop device";
            return false;
        }
        mounted.push_back(at);
        return true;
    }
    void unmount(const fs::path& at) {
        ASSERT_EQ(::umount2(at.c_str(), 0), 0) << at;
        mounted.erase(std::find(mounted.begin(), mounted.end(), at));
    }
    // The reasons the walk gave for what it did not enter, by path.
    std::map<std::string, std::string> skipped() {
        std::map<std::string, std::string> out;
        for (const auto& row : tu::rows(dbfile, "SELECT path, reason FROM skipped"))
            out[row[0].get<std::string>()] = row[1].get<std::string>();
        return out;
    }

    std::vector<fs::path> mounted;
    std::string why_not;
};

}  // namespace

// A subvolume inside the scanned root was skipped as "other volume", and copies in two
// subvolumes formed separate groups. A snapshot's files share their space with its subvolume:
// it stays out, and says so. Another file system mounted inside is still another disk.
TEST_F(Images, TheSubvolumesOfAFileSystemAreOneDisk) {
    const std::string file = image("pool.img", 160, "mkfs.btrfs", {"-q", "-L", "POOL"});
    if (file.empty()) GTEST_SKIP() << why_not;
    const fs::path top = dir.path() / "media" / "POOL";
    if (!mount(file, top)) GTEST_SKIP() << why_not;
    for (const char* sub : {"@photos", "@backup"})
        ASSERT_TRUE(tu::run_tool({"btrfs", "subvolume", "create", (top / sub).string()})) << sub;
    const fs::path photo = top / "@photos" / "2019" / "DSC_0041.JPG", copy = top / "@backup" / "DSC_0041.JPG";
    const fs::path other = top / "@photos" / "2019" / "DSC_0052.JPG", notes = top / "plain" / "notes.txt";
    tu::write_file(photo, 300000, 'p');
    tu::write_file(copy, 300000, 'p');
    tu::write_file(other, 200000, 'q');
    tu::write_file(notes, 3000, 'n');
    fs::create_directories(top / "snapshots");
    const fs::path snapshot = top / "snapshots" / "@photos-1";
    ASSERT_TRUE(
        tu::run_tool({"btrfs", "subvolume", "snapshot", (top / "@photos").string(), snapshot.string()}));
    const fs::path stick = top / "plain" / "stick";
    fs::create_directories(stick);
    ASSERT_EQ(::mount("tmpfs", stick.c_str(), "tmpfs", 0, "size=4m"), 0);
    mounted.push_back(stick);
    tu::write_file(stick / "DSC_0041.JPG", 300000, 'p');

    // A root inside a subvolume lies on the disk named by the file system's top.
    const fs::path inside = top / "@photos" / "2019";
    ASSERT_EQ(scan({inside})["state"], json("done"));
    EXPECT_EQ(disk_of(inside),
              (json{{"answers", true}, {"connected", true}, {"name", "POOL"}, {"top", top.string()}}));

    ASSERT_EQ(scan({top})["state"], json("done"));
    EXPECT_EQ(rows_under(top),
              (std::vector<std::string>{copy.string(), photo.string(), other.string(), notes.string()}));
    const auto skips = skipped();
    EXPECT_EQ(skips.count((top / "@photos").string()), 0u) << skips.at((top / "@photos").string());
    EXPECT_EQ(skips.count((top / "@backup").string()), 0u);
    ASSERT_EQ(skips.count(snapshot.string()), 1u);
    EXPECT_NE(skips.at(snapshot.string()).find("snapshot"), std::string::npos) << skips.at(snapshot.string());
    ASSERT_EQ(skips.count(stick.string()), 1u);
    EXPECT_EQ(skips.at(stick.string()), "other volume");

    EXPECT_EQ(copies(), (std::set<std::string>{copy.string(), photo.string()}));
    EXPECT_EQ(tu::ok(tu::query({{"op", "dups"}}))["totalGroups"], 1);
    EXPECT_EQ(disk_of(top)["name"], json("POOL"));
    EXPECT_EQ(disk_of(top)["connected"], true);
}

// Another disk with the same label at the same place (through the same loop device, so with the
// same device number) replaced the first disk's rows. It is the first disk away for reads: its
// rows stay and none of its files is proposed. A scan asked for at that place failed "BACKUP
// isn't connected" for as long as the other disk was there; it now scans the disk that is there,
// says so and what became of the first disk's rows, and History keeps that disk's items. The
// first disk back is then the other one at its place, and is scanned in the same way.
TEST_F(Images, AnotherDiskWithTheSameLabelIsTheFirstOneAwayUntilItIsScanned) {
    const std::string first = image("first.img", 16, "mkfs.ext4", {"-q", "-F", "-L", "BACKUP"});
    const std::string second = image("second.img", 16, "mkfs.ext4", {"-q", "-F", "-L", "BACKUP"});
    if (first.empty() || second.empty()) GTEST_SKIP() << why_not;
    const fs::path top = dir.path() / "media" / "BACKUP";
    if (!mount(first, top)) GTEST_SKIP() << why_not;
    const fs::path photo = top / "Imports" / "DSC_0066.CR2";
    tu::write_file(photo, 400000, 'a');
    tu::write_file(root / "Pictures" / "IMG_1.jpg", 3000, 'h');
    ASSERT_EQ(scan({root, top})["state"], json("done"));
    const std::vector<std::string> first_rows = rows_under(top);
    ASSERT_EQ(first_rows, std::vector<std::string>{photo.string()});
    const json trashed = {{"original", (top / "Imports" / "DSC_0001.CR2").string()},
                          {"trashed", (top / ".Trash-0" / "files" / "DSC_0001.CR2").string()},
                          {"size", 1000}};
    ASSERT_EQ(tu::ok(tu::query({{"op", "trash_record"}, {"batch", "b1"}, {"items", {trashed}}})), true);
    const json history = tu::ok(tu::query({{"op", "trash_items"}, {"batch", "b1"}}));
    ASSERT_EQ(history.size(), 1u);

    unmount(top);
    ASSERT_TRUE(mount(second, top)) << why_not;
    const fs::path film = top / "Other" / "film.mov";
    tu::write_file(film, 500000, 'b');
    EXPECT_EQ(disk_of(top)["connected"], false);
    for (const auto& p : candidates()) EXPECT_FALSE(p.starts_with(top.string() + "/")) << p;
    // A scan of the other roots alone leaves the first disk's rows as they are.
    ASSERT_EQ(scan({root})["state"], json("done"));
    EXPECT_EQ(rows_under(top), first_rows);

    const std::string said =
        "Another disk is at BACKUP's place: it was scanned, and its files replace "
        "BACKUP's in the index (History and Put Back keep BACKUP's items)";
    const json end = scan({root, top});
    EXPECT_EQ(end["state"], json("done"));
    EXPECT_EQ(end["message"], json(said));
    EXPECT_EQ(end["away"], json::array());
    EXPECT_EQ(rows_under(top), std::vector<std::string>{film.string()});
    EXPECT_EQ(disk_of(top)["connected"], true);
    EXPECT_EQ(tu::ok(tu::query({{"op", "trash_items"}, {"batch", "b1"}})), history);

    // The first disk back is now the one away, and a scan at its place takes it back.
    unmount(top);
    ASSERT_TRUE(mount(first, top)) << why_not;
    EXPECT_EQ(disk_of(top)["connected"], false);
    const json back = scan({root, top});
    EXPECT_EQ(back["state"], json("done"));
    EXPECT_EQ(back["message"], json(said));
    EXPECT_EQ(rows_under(top), first_rows);
    EXPECT_EQ(disk_of(top)["connected"], true);
    const json again = scan({root, top});
    EXPECT_EQ(again["state"], json("done"));
    EXPECT_EQ(again.value("message", json("")), json(""));
}

// A disk given a new UUID (`tune2fs -U random`, as a reformat with the same label does) read as
// not connected for ever: each scan of it failed "BACKUP isn't connected", and only forgetting
// the root (and its rows) got out. The scan now takes the disk that is there, with its new id.
// Files that keep their path, size and times are still not taken for the rows of the disk that
// was at that place: their hashes are made again.
TEST_F(Images, ADiskGivenANewIdIsScannedAsTheDiskThatIsThere) {
    const std::string file = image("stick.img", 16, "mkfs.ext4", {"-q", "-F", "-L", "BACKUP"});
    if (file.empty()) GTEST_SKIP() << why_not;
    if (!on_path("tune2fs")) GTEST_SKIP() << "tune2fs is not installed";
    const fs::path top = dir.path() / "media" / "BACKUP";
    if (!mount(file, top)) GTEST_SKIP() << why_not;
    tu::write_file(top / "a" / "take.wav", 300000, 'w');
    tu::write_file(top / "b" / "take.wav", 300000, 'w');
    ASSERT_EQ(scan({top})["state"], json("done"));
    const std::vector<std::string> disk_rows = rows_under(top);
    ASSERT_EQ(disk_rows.size(), 2u);
    ASSERT_EQ(copies().size(), 2u);
    const std::string key = "disk_id:" + top.string();
    const json id_before = tu::rows(dbfile, "SELECT v FROM meta WHERE k = " + tu::sql_quote(key));
    ASSERT_EQ(id_before.size(), 1u);
    ASSERT_EQ(tu::rows(dbfile, "SELECT count(*) FROM hash_cache")[0], 2);

    unmount(top);
    ASSERT_TRUE(tu::run_tool({"tune2fs", "-U", "random", file}));
    ASSERT_TRUE(mount(file, top)) << why_not;
    EXPECT_EQ(disk_of(top)["connected"], false);
    // What is cached of the rows' files goes with them, so that an entry of the disk that was
    // there is never taken for a file of this one.
    tu::sql(dbfile, "UPDATE hash_cache SET hash = 'of the disk that was there'");
    const json end = scan({top});
    EXPECT_EQ(end["state"], json("done"));
    EXPECT_NE(end.value("message", "").find("Another disk is at BACKUP's place"), std::string::npos)
        << end.dump();
    EXPECT_EQ(rows_under(top), disk_rows);
    EXPECT_EQ(disk_of(top)["connected"], true);
    const json id_after = tu::rows(dbfile, "SELECT v FROM meta WHERE k = " + tu::sql_quote(key));
    ASSERT_EQ(id_after.size(), 1u);
    EXPECT_NE(id_after, id_before);
    EXPECT_EQ(
        tu::rows(dbfile, "SELECT count(*) FROM hash_cache WHERE hash = 'of the disk that was there'")[0], 0);
    EXPECT_EQ(copies().size(), 2u);
    EXPECT_EQ(scan({top}).value("message", json("")), json(""));
}

// A disk whose file system has no UUID (an ext4 with a cleared one) was recorded as
// "fsid:0000000000000000", the id of every such disk: no id is recorded for it now, and one
// such id an index already holds counts as none.
TEST_F(Images, AFileSystemWithoutAUuidGetsNoId) {
    const std::string file = image("plain.img", 16, "mkfs.ext4", {"-q", "-F", "-U", "clear", "-L", "PLAIN"});
    if (file.empty()) GTEST_SKIP() << why_not;
    const fs::path top = dir.path() / "media" / "PLAIN";
    if (!mount(file, top)) GTEST_SKIP() << why_not;
    EXPECT_EQ(bulk::file_system_id(top.string()), std::nullopt);
    tu::write_file(top / "notes.txt", 3000, 'n');
    ASSERT_EQ(scan({top})["state"], json("done"));
    const std::string key = "disk_id:" + top.string();
    EXPECT_EQ(tu::rows(dbfile, "SELECT v FROM meta WHERE k = " + tu::sql_quote(key)), json::array());

    // An index that recorded the zero id, and a disk with an id at the place: the zero id
    // tells nothing, so the disk is not taken for another one.
    unmount(top);
    const std::string named = image("named.img", 16, "mkfs.ext4", {"-q", "-F", "-L", "PLAIN"});
    ASSERT_TRUE(mount(named, top)) << why_not;
    ASSERT_TRUE(bulk::file_system_id(top.string()).has_value());
    tu::sql(dbfile,
            "INSERT OR REPLACE INTO meta(k, v) VALUES(" + tu::sql_quote(key) + ", 'fsid:0000000000000000')");
    EXPECT_EQ(disk_of(top)["connected"], true);
    const json end = scan({top});
    EXPECT_EQ(end["state"], json("done"));
    EXPECT_EQ(end.value("message", json("")), json(""));
}

// Two ids of one kind name two disks when they differ; ids of two kinds (a UUID against the
// file system id an older kernel gave) cannot be compared and are taken as one disk, and an id
// of zeros tells no disk apart.
TEST(DiskIds, ComparedOnlyWhenBothOfOneKindTellDisksApart) {
    struct Case {
        const char *a, *b;
        bool other;
    } cases[] = {
        {"uuid:8f5c01", "uuid:8f5c01", false},
        {"uuid:8f5c01", "uuid:1d2e03", true},
        {"fsid:3c4f5291fac2c596", "fsid:ba74c2fe1614a067", true},
        {"fsid:3c4f5291fac2c596", "fsid:3c4f5291fac2c596", false},
        {"uuid:8f5c01", "fsid:3c4f5291fac2c596", false},
        {"fsid:3c4f5291fac2c596", "uuid:8f5c01", false},
        {"fsid:0000000000000000", "fsid:3c4f5291fac2c596", false},
        {"fsid:3c4f5291fac2c596", "fsid:0000000000000000", false},
        {"uuid:00000000", "uuid:8f5c01", false},
        {"uuid:", "uuid:8f5c01", false},
        {"8f5c01", "1d2e03", false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.a) + " against " + k.b);
        EXPECT_EQ(bulk::other_file_system(k.a, k.b), k.other);
    }
    EXPECT_FALSE(bulk::tells_disks_apart("fsid:0000000000000000"));
    EXPECT_TRUE(bulk::tells_disks_apart("fsid:0000000000000100"));
}

// The file system of a subvolume's files is asked of the path of one of them only while that
// path still holds the indexed file (the same device and inode): a disk away may have left its
// paths to other files. A same-length file written at the path since, on the same subvolume,
// and a path whose subvolume is gone leave the device taken as its own file system.
TEST_F(Images, ASubvolumesFileSystemIsAskedOnlyOfTheFileIndexedThere) {
    const std::string file = image("pool.img", 160, "mkfs.btrfs", {"-q", "-L", "POOL"});
    if (file.empty()) GTEST_SKIP() << why_not;
    const fs::path top = dir.path() / "media" / "POOL";
    if (!mount(file, top)) GTEST_SKIP() << why_not;
    for (const char* sub : {"@a", "@b"})
        ASSERT_TRUE(tu::run_tool({"btrfs", "subvolume", "create", (top / sub).string()})) << sub;
    const auto pool = bulk::file_system_of(top.string());
    ASSERT_TRUE(pool.has_value());
    // A candidate as the index holds it: the path, with the device and inode it had when indexed.
    const auto indexed = [](const fs::path& p) {
        struct stat st {};
        EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
        dupes::Cand c;
        c.path = p.string();
        c.dev = static_cast<int64_t>(st.st_dev);
        c.ino = static_cast<int64_t>(st.st_ino);
        return c;
    };
    const fs::path kept = top / "@a" / "kept.wav", rewritten = top / "@a" / "take.wav",
                   gone = top / "@b" / "take.wav";
    for (const fs::path& p : {kept, rewritten, gone}) tu::write_file(p, 300000, 'w');
    const dupes::Cand as_kept = indexed(kept), as_rewritten = indexed(rewritten), as_gone = indexed(gone);
    ASSERT_NE(as_kept.dev, *pool) << "the subvolume has no device of its own";
    ASSERT_NE(as_gone.dev, as_kept.dev);
    // Another file of the same length at the path; a file kept aside holds the old inode number.
    fs::rename(rewritten, top / "@a" / "aside.wav");
    tu::write_file(rewritten, 300000, 'x');
    ASSERT_NE(indexed(rewritten).ino, as_rewritten.ino);
    ASSERT_TRUE(tu::run_tool({"btrfs", "subvolume", "delete", (top / "@b").string()}));

    struct Case {
        const char* what;
        dupes::Cand cand;
        int64_t fs;
    } cases[] = {
        {"the indexed file", as_kept, *pool},
        {"another file of the same length at its path", as_rewritten, as_rewritten.dev},
        {"its subvolume gone", as_gone, as_gone.dev},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        std::vector<dupes::Cand> one{k.cand};
        dupes::set_file_systems(one);
        EXPECT_EQ(one[0].fs, k.fs);
    }
}
