// A disk that stops answering holds no request: a share scanned as a root whose server stops
// answering (a FUSE file system whose program is stopped) held "roots", "overview", "dups" and
// every scan for as long as it kept silent, since each asked whether the disk was there by
// looking at its top. Now the disk "does not answer" within a deadline and counts as not
// connected, its rows kept, and it is connected again once it answers.
//
// The share is tests/hung_share.c, mounted by root; it is continued and unmounted in every exit.
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <optional>
#include <thread>

#include "disk_util.h"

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

class HungShare : public tu::DiskFixture {
  protected:
    void SetUp() override {
        if (std::string(HUNG_SHARE).empty())
            GTEST_SKIP() << "the test share was not built: libfuse3's development files were missing";
        if (::geteuid() != 0) GTEST_SKIP() << "mounting a FUSE share of the test's own needs root";
        if (::access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "this system has no usable /dev/fuse";
        tu::DiskFixture::SetUp();
        top = dir.path() / "media" / "SHARE";
        fs::create_directories(top);
        start_share();
    }
    void TearDown() override {
        if (share <= 0) return;
        if (stopped) ::kill(share, SIGCONT);
        ::umount2(top.c_str(), MNT_DETACH);
        ::kill(share, SIGTERM);
        int status = 0;
        ::waitpid(share, &status, 0);
    }
    // Starts the share and waits until it is mounted; skips when it cannot be.
    void start_share() {
        int out[2];
        ASSERT_EQ(::pipe(out), 0);
        share = ::fork();
        ASSERT_GE(share, 0);
        if (share == 0) {
            ::dup2(out[1], STDOUT_FILENO);
            ::execl(HUNG_SHARE, HUNG_SHARE, top.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(out[1]);
        std::string said;
        pollfd p{out[0], POLLIN, 0};
        char buf[64];
        while (said.find('\n') == std::string::npos && ::poll(&p, 1, 30000) == 1) {
            const ssize_t n = ::read(out[0], buf, sizeof buf);
            if (n <= 0) break;
            said.append(buf, static_cast<size_t>(n));
        }
        ::close(out[0]);
        if (said != "ready\n") {
            ::kill(share, SIGKILL);
            ::waitpid(share, nullptr, 0);
            share = -1;
            GTEST_SKIP() << "the FUSE share could not be mounted here";
        }
    }
    void hang() {
        ASSERT_EQ(::kill(share, SIGSTOP), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(share, &status, WUNTRACED), share);
        ASSERT_TRUE(WIFSTOPPED(status));
        stopped = true;
    }
    void answer_again() {
        ASSERT_EQ(::kill(share, SIGCONT), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(share, &status, WCONTINUED), share);
        stopped = false;
    }

    fs::path top;
    pid_t share = -1;
    bool stopped = false;
};

}  // namespace

TEST_F(HungShare, ADiskThatStopsAnsweringHoldsNoRequest) {
    const fs::path photo = root / "Pictures" / "IMG_1.jpg", again = root / "Pictures" / "IMG_1 copy.jpg";
    tu::write_file(photo, 300000, 'h');
    tu::write_file(again, 300000, 'h');
    ASSERT_EQ(scan({root, top})["state"], json("done"));
    const std::vector<std::string> share_rows = rows_under(top);
    ASSERT_EQ(share_rows, std::vector<std::string>{(top / "kept.bin").string()});

    hang();
    const std::optional<json> roots = within_bound([&] { return disk_of(top); });
    ASSERT_TRUE(roots) << "\"roots\" waited on the share";
    EXPECT_EQ(*roots, (json{{"answers", false}, {"connected", false}, {"name", "SHARE"}, {"top", top.string()}}));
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
    answer_again();
    json disk = json::object();
    for (int i = 0; i < 3000 && disk.value("connected", false) != true; ++i) {
        disk = disk_of(top);
        if (disk.value("connected", false) != true) std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(disk, (json{{"answers", true}, {"connected", true}, {"name", "SHARE"}, {"top", top.string()}}));
    ASSERT_EQ(scan({root, top})["state"], json("done"));
    EXPECT_EQ(rows_under(top), share_rows);
}
