// The photo analysis pass over the fake core with a look of the test's own: batches of 64 with
// the job's detail, at most four looks at once, placeholders for unreadable pictures, the
// repeated batch, stop while loading, follow-ups joining a pass, the one-time purge, the
// failures that end the pass and the embedder borrowed from the meaning-index runner.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>
#include <atomic>
#include <mutex>
#include <thread>
#include <tuple>

#include "Activity.h"
#include "EmbedRunner.h"
#include "GemmaEmbedEngine.h"
#include "RunnerFixture.h"
#include "StateFixture.h"
#include "VisualAnalyzer.h"

using json = nlohmann::json;

namespace {

// A core with `count` pictures pending; "vision_set" takes the stored paths off the list.
struct Pictures {
    std::vector<std::string> paths;
    bool sticky = false;                // "vision_set" leaves the paths pending
    std::optional<std::string> failOp;  // answered with an error
    json stats = {{"total", 130}, {"analyzed", 0}, {"read", 0}, {"withFaces", 0}, {"utility", 0}};
    // "vision_stats" waits while it is set: a core that answers at once can run a whole pass,
    // or its first batch, inside start().
    std::atomic<bool> holdStats{false};

    explicit Pictures(int count) {
        for (int i = 0; i < count; ++i)
            paths.push_back("/p/" + std::to_string(i) + (i % 10 == 9 ? ".mp4" : ".jpg"));
    }
    json operator()(const json& r) {
        const std::string op = r.value("op", "");
        if (failOp && op == *failOp) return {{"error", "database is locked"}};
        if (op == "cache_purge") return {{"ok", {{"removed", 0}}}};
        if (op == "vision_stats") {
            while (holdStats.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return {{"ok", stats}};
        }
        if (op == "vision_pending") {
            json rows = json::array();
            for (size_t i = 0; i < paths.size() && i < size_t(r.value("limit", 32)); ++i) {
                const bool video = paths[i].ends_with(".mp4");
                rows.push_back({{"path", paths[i]}, {"kind", video ? "video" : "image"}, {"key", "1:2.0"}});
            }
            return {{"ok", rows}};
        }
        if (op == "vision_set") {
            if (!sticky)
                for (const json& item : r["items"]) std::erase(paths, item["path"].get<std::string>());
            return {{"ok", {{"stored", r["items"].size()}, {"rows", json::array()}}}};
        }
        return {{"error", "unknown op: " + op}};
    }
};

class VisualAnalyzerTest : public fake::StateTest {
  protected:
    VisualAnalyzer& analyzer() { return app.root().visual(); }

    // Starts the state over `pictures` with a look that counts how many run at once and fails
    // for the paths that `unreadable` names.
    void build(std::shared_ptr<Pictures> pictures) {
        {
            QMutexLocker l(&fake::state().lock);
            fake::state().answer = [pictures](const json& r) { return (*pictures)(r); };
        }
        start();
        analyzer().setLook([this](const VisualAnalyzer::Pending& item, bool video,
                                  std::shared_ptr<GemmaImageEmbedder> reader) -> std::optional<json> {
            if (item.path == holdAt) {
                held = true;
                while (hold.load()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            ++looks;
            lent += reader ? 1 : 0;
            const int now = ++running;
            int seen = widest.load();
            while (now > seen && !widest.compare_exchange_weak(seen, now)) {
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            --running;
            {
                std::lock_guard<std::mutex> l(lock);
                videos += video ? 1 : 0;
            }
            if (item.path.endsWith(QStringLiteral("3.jpg"))) return std::nullopt;
            return json{{"path", item.path.toStdString()},
                        {"key", item.key.toStdString()},
                        {"faces", 0},
                        {"labels", json::array()},
                        {"utility", false}};
        });
    }

    bool waitIdle() {
        return QTest::qWaitFor([&] { return !analyzer().looking(); }, 10000);
    }

    const Activity::Job* lastJob() {
        for (const Activity::Job& j : app->activity()->jobs())
            if (j.title == QStringLiteral("Looking at photos")) return &j;
        return nullptr;
    }

    std::atomic<int> running{0};
    std::atomic<int> widest{0};
    std::mutex lock;
    int videos = 0;
    std::atomic<int> looks{0};
    std::atomic<int> lent{0};  // looks that were given an embedder
    QString holdAt;            // the look of this path waits while `hold` is set
    std::atomic<bool> hold{false}, held{false};
};

TEST_F(VisualAnalyzerTest, APassStoresBatchesOf64) {
    auto pictures = std::make_shared<Pictures>(130);
    build(pictures);
    const qint64 revision = app->revision();
    QStringList order;
    pictures->holdStats = true;
    analyzer().start([&] { order << QStringLiteral("first"); });
    analyzer().start([&] { order << QStringLiteral("second"); });  // joins the pass
    EXPECT_EQ(analyzer().status(), VisualAnalyzer::Status::loading);
    pictures->holdStats = false;
    ASSERT_TRUE(waitIdle());

    EXPECT_EQ(analyzer().status(), VisualAnalyzer::Status::done);
    EXPECT_EQ(order, (QStringList{QStringLiteral("first"), QStringLiteral("second")}));
    EXPECT_EQ(app->revision(), revision + 1);
    EXPECT_EQ(analyzer().processed(), 130);
    EXPECT_EQ(analyzer().total(), 130);
    EXPECT_EQ(analyzer().current(), std::nullopt);

    std::vector<size_t> sizes;
    for (const json& r : fake::requestsOf("vision_set")) sizes.push_back(r["items"].size());
    EXPECT_EQ(sizes, (std::vector<size_t>{64, 64, 2}));
    for (const json& r : fake::requestsOf("vision_pending")) {
        EXPECT_EQ(r["limit"], 64);
        EXPECT_EQ(r["read"], false);
    }
    EXPECT_EQ(fake::requestsOf("cache_purge").size(), 1u);
    EXPECT_EQ(widest.load(), 4);
    EXPECT_EQ(videos, 13);
    // "…3.jpg" could not be read: stored as read, without faces, after the looks that answered.
    const json first = fake::requestsOf("vision_set")[0]["items"];
    const json placeholder = first[first.size() - 1];
    EXPECT_EQ(placeholder, (json{{"path", "/p/63.jpg"}, {"key", "1:2.0"}, {"faces", 0}, {"read", true}}));

    const Activity::Job* job = lastJob();
    ASSERT_NE(job, nullptr);
    EXPECT_EQ(job->state, Activity::State::done);
    EXPECT_EQ(job->detail, QStringLiteral("130 photos looked at"));
    EXPECT_EQ(job->icon, QStringLiteral("eye"));

    // The version is stored: the next pass purges nothing.
    fake::clearRequests();
    analyzer().start();
    ASSERT_TRUE(waitIdle());
    EXPECT_TRUE(fake::requestsOf("cache_purge").empty());
    EXPECT_EQ(defaults->integer(QStringLiteral("visionVersion")), 8);
    EXPECT_EQ(lastJob()->detail, QStringLiteral("0 photos looked at"));
}

TEST_F(VisualAnalyzerTest, ARepeatedBatchEndsThePass) {
    auto pictures = std::make_shared<Pictures>(5);
    pictures->sticky = true;
    build(pictures);
    analyzer().start();
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(fake::requestsOf("vision_set").size(), 1u);
    EXPECT_EQ(fake::requestsOf("vision_pending").size(), 2u);
    EXPECT_EQ(analyzer().processed(), 5);
    EXPECT_EQ(lastJob()->detail, QStringLiteral("5 photos looked at"));
}

TEST_F(VisualAnalyzerTest, StopWhileLoading) {
    auto pictures = std::make_shared<Pictures>(130);
    build(pictures);
    const qint64 revision = app->revision();
    bool followed = false;
    pictures->holdStats = true;
    analyzer().start([&] { followed = true; });
    analyzer().stop();
    pictures->holdStats = false;
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(analyzer().status(), VisualAnalyzer::Status::idle);
    EXPECT_FALSE(followed);
    EXPECT_EQ(app->revision(), revision + 1);
    EXPECT_EQ(fake::requestsOf("vision_stats").size(), 1u);
    EXPECT_TRUE(fake::requestsOf("vision_pending").empty());
    EXPECT_EQ(lastJob()->state, Activity::State::cancelled);
    EXPECT_EQ(lastJob()->detail, QStringLiteral("0 photos looked at"));

    // Stop dropped what was to follow: a later pass that finishes does not run it.
    analyzer().start();
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(analyzer().status(), VisualAnalyzer::Status::done);
    EXPECT_FALSE(followed);
}

// Stop drops every step queued behind the pass, the chain's and one that joined it (as Ilvo's
// photo read does); a step given after the stop, while the stopped pass winds down, runs at its
// end, once.
TEST_F(VisualAnalyzerTest, StopDropsTheStepsQueuedBehindThePass) {
    auto pictures = std::make_shared<Pictures>(130);
    build(pictures);
    int chain = 0, joined = 0, later = 0;
    holdAt = QStringLiteral("/p/0.jpg");
    hold = true;
    analyzer().start([&] { ++chain; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return held.load(); }, 10000));
    analyzer().start([&] { ++joined; });
    analyzer().stop();
    analyzer().start([&] { ++later; });
    hold = false;
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(analyzer().status(), VisualAnalyzer::Status::idle);
    EXPECT_EQ(std::make_tuple(chain, joined, later), std::make_tuple(0, 0, 1));
    analyzer().start();
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(std::make_tuple(chain, joined, later), std::make_tuple(0, 0, 1));
}

TEST_F(VisualAnalyzerTest, FailedRequestsEndThePassWithTheirMessage) {
    struct Case {
        const char* op;
        int processed;
    };
    for (const Case c : {Case{"vision_pending", 0}, Case{"vision_set", 64}, Case{"vision_stats", 64}}) {
        fake::state().reset();
        auto pictures = std::make_shared<Pictures>(64);
        pictures->failOp = c.op;
        app.reset();
        build(pictures);
        bool followed = false;
        analyzer().start([&] { followed = true; });
        ASSERT_TRUE(waitIdle()) << c.op;
        EXPECT_EQ(analyzer().status(), VisualAnalyzer::Status::done) << c.op;
        EXPECT_TRUE(followed) << c.op;
        EXPECT_EQ(analyzer().processed(), c.processed) << c.op;
        const Activity::Job* job = lastJob();
        ASSERT_NE(job, nullptr);
        if (std::string(c.op) == "vision_stats") {
            // Only the size of the work is unknown: the pass goes on and ends well.
            EXPECT_EQ(analyzer().total(), 0);
            EXPECT_EQ(job->state, Activity::State::done);
            EXPECT_EQ(job->detail, QStringLiteral("64 photos looked at"));
        } else {
            EXPECT_EQ(job->state, Activity::State::failed) << c.op;
            EXPECT_EQ(job->detail, QStringLiteral("database is locked")) << c.op;
        }
    }
}

// With the vision tower chosen and installed the pass borrows the runner's image embedder for
// its looks, counts what the model has read, and gives the lease back however it ends.
struct LendingTest : VisualAnalyzerTest, RunnerFixture {
    void TearDown() override {
        hold = false;
        VisualAnalyzerTest::TearDown();
    }
};

TEST_F(LendingTest, TheLeaseIsGivenBackAfterAPassAStopAndAFailure) {
    enum class End { done, stopped, failed };
    for (const End end : {End::done, End::stopped, End::failed}) {
        const int at = int(end);
        fake::state().reset();
        app.reset();
        auto pictures = std::make_shared<Pictures>(70);
        pictures->stats = {{"total", 130}, {"analyzed", 120}, {"read", 60}};
        if (end == End::failed) pictures->failOp = "vision_set";
        build(pictures);
        fake::installFiles(modelDir(), GemmaTower::text | GemmaTower::vision);
        runner().setTowers(GemmaTower::vision);
        analyzer().setEmbed(&runner());
        ASSERT_TRUE(analyzer().canSearch()) << at;
        looks = 0;
        lent = 0;
        holdAt = QStringLiteral("/p/2.jpg");
        hold = true;
        held = false;

        analyzer().start();
        ASSERT_TRUE(QTest::qWaitFor([&] { return held.load(); }, 10000)) << at;
        EXPECT_EQ(runner().leases(), 1) << at;
        EXPECT_EQ(analyzer().total(), 70) << at;  // 130 minus the 60 the model has read
        if (end == End::stopped) analyzer().stop();
        hold = false;
        ASSERT_TRUE(waitIdle()) << at;

        EXPECT_EQ(runner().leases(), 0) << at;
        EXPECT_GE(looks.load(), 64) << at;
        EXPECT_EQ(lent.load(), looks.load()) << at;
        EXPECT_EQ(fake::requestsOf("vision_pending").front()["read"], true) << at;
        const Activity::Job* job = lastJob();
        ASSERT_NE(job, nullptr);
        const Activity::State want[] = {Activity::State::done, Activity::State::cancelled,
                                        Activity::State::failed};
        EXPECT_EQ(job->state, want[at]) << at;
        const size_t sets[] = {2, 0, 1};  // the failed batch is offered again: the repeat ends it
        EXPECT_EQ(fake::requestsOf("vision_set").size(), sets[at]) << at;
    }
}

// Photo search is on with the vision tower chosen and installed; the analyser says so when
// either changes, and only then.
TEST_F(VisualAnalyzerTest, CanSearchFollowsTheVisionTower) {
    start();
    EmbedRunner* embed = &app.root().embed();
    const std::optional<QString> dir = embed->directory(embed->variantID());
    ASSERT_TRUE(dir);
    for (const QString& f : GemmaEmbedEngine::configFiles())
        TestEnv::writeFile(*dir + QLatin1Char('/') + f, "{}");
    for (GemmaTower t : {GemmaTower::text, GemmaTower::vision})
        TestEnv::writeFile(*dir + QLatin1Char('/') + QString::fromStdString(GemmaTowers::weightFile(t)), "w");
    embed->setTowers(GemmaTower::text);
    QSignalSpy changed(&analyzer(), &VisualAnalyzer::changed);
    EXPECT_FALSE(analyzer().canSearch());
    embed->setTowers(GemmaTower::text | GemmaTower::vision);
    EXPECT_TRUE(analyzer().canSearch());
    EXPECT_EQ(changed.size(), 1);
    embed->setTowers(GemmaTower::text | GemmaTower::vision | GemmaTower::audio);
    EXPECT_EQ(changed.size(), 1);
    embed->setTowers(GemmaTower::text);
    EXPECT_FALSE(analyzer().canSearch());
    EXPECT_EQ(changed.size(), 2);
}

}  // namespace
