// A disk that stops answering holds no request: a share scanned as a root whose server stops
// answering (a FUSE file system whose program is stopped) held "roots", "overview", "dups" and
// every scan for as long as it kept silent, since each asked whether the disk was there by
// looking at its top. Now the disk "does not answer" within a deadline and counts as not
// connected, its rows kept, and it is connected again once it answers.
//
// The share is hung_share.c, mounted by root; it is continued and unmounted in every exit.
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include "disk_util.h"
#include "hung_share.h"
#include "scan/presence.h"

using nlohmann::json;
namespace fs = std::filesystem;
namespace tu = testutil;
using namespace std::chrono_literals;

namespace {

// What a request may take at most here: far less than forever, far more than it needs.
constexpr auto BOUND = 30s;

// The reply of `ask`, made on a thread of its own; nothing when it has not come within BOUND.
// The thread is left behind then, blocked on the share until it answers again.
template <class F>
std::optional<json> within_bound(F ask) {
    auto promise = std::make_shared<std::promise<json>>();
    std::future<json> reply = promise->get_future();
    std::thread([promise, ask] { promise->set_value(ask()); }).detach();
    if (reply.wait_for(BOUND) != std::future_status::ready) return std::nullopt;
    return reply.get();
}

class HungDisk : public tu::DiskFixture {
  protected:
    void SetUp() override {
        if (const std::string why = HungShare::why_not(HUNG_SHARE); !why.empty()) GTEST_SKIP() << why;
        tu::DiskFixture::SetUp();
        top = dir.path() / "media" / "SHARE";
        fs::create_directories(top);
        if (!share.start(HUNG_SHARE, top.string()))
            GTEST_SKIP() << "the FUSE share could not be mounted here";
    }

    fs::path top;
    HungShare share;
};

}  // namespace

TEST_F(HungDisk, ADiskThatStopsAnsweringHoldsNoRequest) {
    const fs::path photo = root / "Pictures" / "IMG_1.jpg", again = root / "Pictures" / "IMG_1 copy.jpg";
    tu::write_file(photo, 300000, 'h');
    tu::write_file(again, 300000, 'h');
    ASSERT_EQ(scan({root, top})["state"], json("done"));
    const std::vector<std::string> share_rows = rows_under(top);
    ASSERT_EQ(share_rows, std::vector<std::string>{(top / "kept.bin").string()});

    ASSERT_TRUE(share.hang());
    const std::optional<json> roots = within_bound([&] { return disk_of(top); });
    ASSERT_TRUE(roots) << "\"roots\" waited on the share";
    EXPECT_EQ(*roots,
              (json{{"answers", false}, {"connected", false}, {"name", "SHARE"}, {"top", top.string()}}));
    for (const char* op : {"overview", "dups", "candidates", "roots"}) {
        const auto reply = within_bound([op] { return tu::query({{"op", op}}); });
        ASSERT_TRUE(reply) << op << " waited on the share";
        EXPECT_FALSE(reply->contains("error")) << op << ": " << reply->dump();
    }
    EXPECT_EQ(copies(), (std::set<std::string>{photo.string(), again.string()}));

    // A scan of another root is done; one of the share ends at once, saying why, its rows kept.
    const auto home = within_bound([&] { return scan({root}); });
    ASSERT_TRUE(home) << "the scan of the home waited on the share";
    EXPECT_EQ((*home)["state"], json("done"));
    const auto both = within_bound([&] { return scan({root, top}); });
    ASSERT_TRUE(both) << "the scan waited on the share";
    EXPECT_EQ((*both)["state"], json("done"));
    EXPECT_EQ((*both)["message"], json("SHARE does not answer"));
    EXPECT_EQ((*both)["away"], json({"SHARE"}));
    const auto alone = within_bound([&] { return scan({top}); });
    ASSERT_TRUE(alone) << "the scan of the share waited on it";
    EXPECT_EQ((*alone)["state"], json("error"));
    EXPECT_EQ((*alone)["message"], json("SHARE does not answer"));
    EXPECT_EQ(rows_under(top), share_rows);
    // Answering again, it is connected again, as soon as a look gets its answer.
    ASSERT_TRUE(share.answer_again());
    json disk = json::object();
    for (int i = 0; i < 3000 && disk.value("connected", false) != true; ++i) {
        disk = disk_of(top);
        if (disk.value("connected", false) != true) std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(disk, (json{{"answers", true}, {"connected", true}, {"name", "SHARE"}, {"top", top.string()}}));
    ASSERT_EQ(scan({root, top})["state"], json("done"));
    EXPECT_EQ(rows_under(top), share_rows);

    // Silent again: a scan of the folder holding the share walks past it without looking at it.
    ASSERT_TRUE(share.hang());
    const fs::path media = top.parent_path();
    tu::write_file(media / "readme.txt", 100, 'r');
    const auto parent = within_bound([&] { return scan({media}); });
    ASSERT_TRUE(parent) << "the scan of the folder holding the share waited on it";
    EXPECT_EQ((*parent)["state"], json("done"));
    EXPECT_EQ(tu::rows(dbfile, "SELECT reason FROM skipped WHERE path = " + tu::sql_quote(top.string())),
              json({"other volume"}));
}

// The reads of what the Trash still holds and of a file's last copies waited on the share: with
// an item trashed there, the savings sat in a look at its place in the share's Trash for as long
// as the share kept silent, and every read behind it waited too; so did the trash sheet's look
// for the last copies of a file on the share. Now the places are looked at within a request's
// deadline: an item on the share counts as still there, the share is named, an emptied place
// elsewhere is still seen as emptied, and a path on the share is taken as written.
TEST_F(HungDisk, WhatTheTrashHoldsIsReadBesideAShareThatDoesNotAnswer) {
    tu::write_file(root / "notes.txt", 1000, 'n');
    ASSERT_EQ(scan({root, top})["state"], json("done"));
    const json items = {
        {{"original", (top / "a.bin").string()}, {"trashed", (top / "kept.bin").string()}, {"size", 4096}},
        {{"original", (root / "old.txt").string()},
         {"trashed", (root / ".Trash" / "old.txt").string()},
         {"size", 100}}};
    tu::ok(tu::query({{"op", "trash_record"}, {"batch", "b"}, {"source", "manual"}, {"items", items}}));
    const json answering = tu::ok(tu::query({{"op", "savings_summary"}}));
    EXPECT_EQ(answering["removed"], 4196);
    EXPECT_EQ(answering["in_trash"]["removed"], 4096);
    EXPECT_EQ(answering["not_answering"], json::array());

    ASSERT_TRUE(share.hang());
    // The first read meets the look at the share's disk; the next finds it still out.
    for (int round = 0; round < 2; ++round) {
        const auto reply = within_bound([] { return tu::query({{"op", "savings_summary"}}); });
        ASSERT_TRUE(reply) << "the savings waited on the share (round " << round << ")";
        const json savings = tu::ok(*reply);
        EXPECT_EQ(savings["removed"], 4196) << savings.dump();
        EXPECT_EQ(savings["in_trash"]["removed"], 4096) << savings.dump();
        EXPECT_EQ(savings["not_answering"], json({"SHARE"})) << savings.dump();
        const auto history = within_bound([] { return tu::query({{"op", "trash_batches"}}); });
        ASSERT_TRUE(history) << "the trash log waited on the share";
        EXPECT_FALSE(history->contains("error")) << history->dump();
    }
    // The trash sheet's look for the last copies of a file on the share: taken as written.
    const std::string kept = (top / "kept.bin").string();
    const auto last = within_bound([&] { return tu::query({{"op", "last_copies"}, {"paths", {kept}}}); });
    ASSERT_TRUE(last) << "the last copies waited on the share";
    EXPECT_EQ(tu::ok(*last), (json{{"groups", json::array()}})) << last->dump();
}

// Each ask of a look already out waits only for what is left of that look's deadline: an ask
// made half a deadline after the first, while the share keeps silent, answers about when the
// first does, not a whole deadline after its own start.
TEST_F(HungDisk, ALaterAskWaitsOnlyForWhatIsLeftOfTheLooksDeadline) {
    ASSERT_TRUE(share.hang());
    const scan::DiskLook disk{top.string(), std::nullopt};
    constexpr auto DEADLINE = 4s;
    const auto t0 = std::chrono::steady_clock::now();
    auto first = std::async(std::launch::async, [&] { return scan::presence_of({disk}, DEADLINE).front(); });
    std::this_thread::sleep_until(t0 + DEADLINE / 2);
    const auto t1 = std::chrono::steady_clock::now();
    const scan::Presence second = scan::presence_of({disk}, DEADLINE).front();
    const auto waited = std::chrono::steady_clock::now() - t1;
    EXPECT_EQ(second, scan::Presence::silent);
    EXPECT_EQ(first.get(), scan::Presence::silent);
    EXPECT_LT(waited, DEADLINE * 3 / 4)
        << "the later ask waited " << std::chrono::duration_cast<std::chrono::milliseconds>(waited).count()
        << " ms";
}

namespace scan {

// Failure messages name a presence rather than printing its bytes.
void PrintTo(Presence p, std::ostream* os) {
    static const char* const NAMES[] = {"connected", "away", "silent", "other"};
    const auto at = static_cast<size_t>(p);
    *os << (at < std::size(NAMES) ? NAMES[at] : "a presence of no name");
}

}  // namespace scan

namespace {

// The first look's thread is held here once it has answered, until the test lets it go.
struct HeldLook {
    std::mutex m;
    std::condition_variable cv;
    int answered = 0;
    bool go = false;
};

HeldLook& held_look() {
    static HeldLook h;
    return h;
}

void hold_first_answer() {
    HeldLook& h = held_look();
    std::unique_lock lock(h.m);
    if (h.answered++ > 0) return;
    h.cv.notify_all();
    h.cv.wait_for(lock, BOUND, [&] { return h.go; });
}

}  // namespace

// A look that had answered but whose thread had not yet let go of it was handed to a later ask,
// which got what that look saw before: a disk plugged in since read as not connected. The disk
// here is a link, to nothing (away), then to a mount point (connected); no mounting is needed.
TEST(DiskLooks, AnAnsweredLookIsNotHandedToALaterAsk) {
    if (scan::look_at({"/proc", std::nullopt}) != scan::Presence::connected)
        GTEST_SKIP() << "/proc is no mount point here";
    tu::TempDir dir;
    const fs::path top = dir.path() / "SHARE";
    fs::create_symlink(dir.path() / "nothing", top);
    const scan::DiskLook disk{top.string(), std::nullopt};
    scan::set_answered_hook(hold_first_answer);
    EXPECT_EQ(scan::presence_of({disk}, BOUND).front(), scan::Presence::away);
    {
        HeldLook& h = held_look();
        std::unique_lock lock(h.m);
        ASSERT_TRUE(h.cv.wait_for(lock, BOUND, [&] { return h.answered > 0; }));
    }
    fs::remove(top);
    fs::create_symlink("/proc", top);
    EXPECT_EQ(scan::presence_of({disk}, BOUND).front(), scan::Presence::connected);
    {
        HeldLook& h = held_look();
        std::lock_guard lock(h.m);
        h.go = true;
    }
    held_look().cv.notify_all();
    scan::set_answered_hook(nullptr);
}
