// The Ilvo runner over the fake core with a generated model: the pass, its endings and its
// job, the queued pass, stop, publishing, the model folders and readPhotos.
#include <QFile>
#include <QSignalSpy>
#include <atomic>
#include <thread>

#include "IlvoEngine.h"
#include "IlvoFixture.h"
#include "IlvoRunner.h"
#include "StateFixture.h"
#include "VisualAnalyzer.h"

using json = nlohmann::json;

namespace {

// Drives the runner against a fake core whose replies come from a Pending object, with a generated
// model written to disk. A test installs the model, serves a Pending, starts the app and a pass,
// and waits until the runner is idle. The runner counts with candidates, fetches rows with
// ilvo_pending and stores answers with ilvo_set; Pending takes stored paths off its list, so the
// next fetch is shorter until nothing is left. Outcomes are read from both ends: status, feed and
// job in the app, and the requests the core recorded.
json candidate(const std::string& path, std::optional<double> memory = std::nullopt) {
    json c = {{"id", 1},
              {"path", path},
              {"name", "a"},
              {"kind", "other"},
              {"size", 10},
              {"logical", 10},
              {"modified", 1.7e9},
              {"idle_days", 3.0},
              {"is_keeper", false},
              {"protected", false},
              {"verdict", "review"},
              {"score", 0.5},
              {"confidence", 0.5},
              {"reasons", json::array({"Ilvo: looks temporary"})}};
    if (memory) c["memory"] = *memory;
    return c;
}

// Pending gives both waiting counts the same number, so a normal pass and an images-only pass both
// find work, or neither does.
json page(qint64 todo, qint64 imageTodo = 0) {
    return {{"counts", json::object()},   {"ilvoDone", 0},        {"ilvoTodo", todo}, {"ilvoWaitVision", 0},
            {"ilvoImageTodo", imageTodo}, {"rows", json::array()}};
}

// A core holding `paths` waiting; ilvo_set answers each stored path with its candidate and
// takes it off the list unless `sticky`.
struct Pending {
    std::vector<std::string> paths;
    bool sticky = false;
    bool rowsAbsent = false;
    // The op named here is refused before anything else is looked at, so a failing ilvo_set leaves
    // paths as it was.
    std::optional<std::string> failOp{};
    // "vision_pending" waits while it is set: the photo analyser's pass stays running. The
    // fake core answers under its lock, so a test waits for `visionAsked`, not for the request.
    std::atomic<bool> holdVision{false}, visionAsked{false};
    std::function<std::optional<double>(const std::string&)> memory = [](const std::string&) {
        return std::optional<double>();
    };
    json operator()(const json& r) {
        const std::string op = r.value("op", "");
        if (failOp && op == *failOp) return {{"error", "database is locked"}};
        if (op == "candidates") return {{"ok", page(qint64(paths.size()), qint64(paths.size()))}};
        if (op == "ilvo_pending") {
            json rows = json::array();
            for (size_t i = 0; i < paths.size() && i < size_t(r.value("limit", 0)); ++i)
                rows.push_back(
                    {{"path", paths[i]}, {"key", "k" + paths[i]}, {"text", "cache file " + paths[i]}});
            return {{"ok", rows}};
        }
        if (op == "ilvo_set") {
            json rows = json::array();
            for (const json& item : r["items"]) {
                const std::string p = item["path"];
                rows.push_back({{"was", "trash"}, {"row", candidate(p, memory(p))}});
                // Erasing is what shortens the next fetch: with four of five paths stored, the
                // next ilvo_pending returns just the fifth.
                if (!sticky) std::erase(paths, p);
            }
            json ok = {{"stored", rows.size()}};
            if (!rowsAbsent) ok["rows"] = rows;
            return {{"ok", ok}};
        }
        if (op == "vision_pending") {
            visionAsked = true;
            while (holdVision.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // A released vision_pending falls through to the error at the end, as it has no reply of
        // its own; the readPhotos tests expect Ilvo's read to start all the same. Ten photos with
        // none analysed give the analyser work to do first.
        if (op == "vision_stats")
            return {{"ok", {{"total", 10}, {"analyzed", 0}, {"read", 0}, {"withFaces", 0}, {"utility", 0}}}};
        return {{"error", "unknown op: " + op}};
    }
};

class IlvoRunnerTest : public fake::StateTest {
  protected:
    // resolved() falls back to the hub cache, so a snapshot left there by
    // NothingWaitingEndsWithoutLoading could spoil the notInstalled check in ModelFoldersAndIds.
    void SetUp() override {
        StateTest::SetUp();
        // The home folder of the tests' environment, without a model hub cache of its own.
        QDir(QDir::homePath() + QStringLiteral("/.cache/huggingface")).removeRecursively();
    }

    void installModel(const QString& folder) {
        IlvoFixture fx;
        fx.write(folder.toStdString());
    }
    QString ownFolder() { return supportDir + QStringLiteral("/ilvo/models/b71d402--ilvo-multilingual-mlx"); }

    // Keeps a reference, as the atomics in Pending rule out a copy. So p must outlive the requests
    // it may answer, and a test can change its fields between passes without serving it again. The
    // lock keeps the swap apart from a reply in progress.
    void serve(Pending& p) {
        QMutexLocker l(&fake::state().lock);
        fake::state().answer = [&p](const json& r) { return p(r); };
    }
    IlvoRunner& runner() { return app.root().ilvo(); }
    bool waitIdle(int ms = 20000) {
        return QTest::qWaitFor([&] { return !runner().busy(); }, ms);
    }
    // The newest finished job. A job must have ended already, since first() may not be called on
    // an empty list.
    Activity::Job lastJob() { return app->activity()->recent().first(); }
};

// Five files make one batch of four and one of a single file, and the numbers below follow from
// that split: two ilvo_set requests and a tick of 2, but one revision step for the whole pass.
TEST_F(IlvoRunnerTest, APassAnswersEveryWaitingFileInBatchesOfFour) {
    installModel(ownFolder());
    Pending p{{"/h/1", "/h/2", "/h/3", "/h/4", "/h/5"}};
    serve(p);
    start();
    const qint64 revision = app->revision();
    runner().start(false);
    EXPECT_EQ(runner().status(), QStringLiteral("loading"));
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(runner().status(), QStringLiteral("done"));
    EXPECT_EQ(runner().processed(), 5);
    EXPECT_EQ(runner().total(), 5);
    EXPECT_EQ(runner().tick(), 2);
    EXPECT_TRUE(runner().updates().isEmpty());
    EXPECT_EQ(runner().feed().size(), 5);
    EXPECT_EQ(runner().feed().first().row.path, QStringLiteral("/h/5"));  // newest first
    // The revision moves once for a completed pass; failed and stopped passes leave it alone, as
    // later tests check.
    EXPECT_EQ(app->revision(), revision + 1);
    const auto sets = fake::requestsOf("ilvo_set");
    ASSERT_EQ(sets.size(), 2u);
    EXPECT_EQ(sets[0]["items"].size(), 4u);
    const json& item = sets[0]["items"][0];
    EXPECT_EQ(item["key"], "k/h/1");
    EXPECT_TRUE(item["answers"].contains("action"));
    EXPECT_EQ(item.size(), 3u);
    EXPECT_FALSE(fake::requestsOf("ilvo_pending")[0].contains("images"));
    const Activity::Job job = lastJob();
    EXPECT_EQ(job.title, QStringLiteral("Ilvo is double-checking suggestions"));
    EXPECT_EQ(job.detail, QStringLiteral("5 files classified"));
    EXPECT_EQ(job.state, Activity::State::done);
}

// A count of zero ends the pass as done before ilvo_pending is sent. The checks expect the two
// modes to differ in the job's title and detail.
TEST_F(IlvoRunnerTest, NothingWaitingEndsWithoutLoading) {
    installModel(ownFolder());
    QFile::remove(ownFolder() + QStringLiteral("/model.safetensors"));
    // Own folder incomplete; a complete snapshot of the hub cache is used in its place.
    const QString hub =
        QDir::homePath() +
        QStringLiteral("/.cache/huggingface/hub/models--b71d402--ilvo-multilingual-mlx/snapshots");
    installModel(hub + QStringLiteral("/b"));
    QDir().mkpath(hub + QStringLiteral("/a"));  // first by name, but incomplete
    Pending p;
    serve(p);
    start();
    EXPECT_EQ(runner().resolved(IlvoRunner::defaultModel()), hub + QStringLiteral("/b"));
    for (const bool images : {false, true}) {
        runner().start(images);
        ASSERT_TRUE(waitIdle());
        EXPECT_EQ(runner().status(), QStringLiteral("done"));
        EXPECT_EQ(lastJob().detail,
                  images ? QStringLiteral("No photos waiting") : QStringLiteral("Nothing waiting"));
        EXPECT_EQ(lastJob().title, images ? QStringLiteral("Ilvo is reading photos")
                                          : QStringLiteral("Ilvo is double-checking suggestions"));
    }
    EXPECT_TRUE(fake::requestsOf("ilvo_pending").empty());
}

// The ops fail at three depths: at the count, at the fetch, and at the store after a batch has
// been answered. Each time the status carries the core's message, and the start(true) made
// meanwhile is forgotten.
TEST_F(IlvoRunnerTest, FailuresEndThePassWithTheErrorAndDropTheQueuedPass) {
    installModel(ownFolder());
    // The count query too: a failed count is not "nothing waiting".
    for (const std::string op : {"candidates", "ilvo_pending", "ilvo_set"}) {
        SCOPED_TRACE(op);
        Pending p{{"/h/1"}};
        p.failOp = op;
        serve(p);
        if (!app) start();
        const qint64 revision = app->revision();
        fake::clearRequests();
        runner().start(false);
        runner().start(true);  // queued
        ASSERT_TRUE(waitIdle());
        // Gives a queued pass time to show itself, as busy() could be false for a moment between
        // two passes.
        QTest::qWait(20);
        EXPECT_EQ(runner().status(), QStringLiteral("failed(\"database is locked\")"));
        EXPECT_EQ(lastJob().state, Activity::State::failed);
        EXPECT_EQ(lastJob().detail, QStringLiteral("database is locked"));
        EXPECT_EQ(app->revision(), revision);
        EXPECT_EQ(fake::requestsOf("candidates").size(), 1u);  // no second pass
    }
}

// The first start runs and the other two merge into one queued pass, hence two counts and not
// three. The first pass already stores both files, so the queued one gets a count of zero.
TEST_F(IlvoRunnerTest, AStartWhileBusyQueuesOneNormalPass) {
    installModel(ownFolder());
    Pending p{{"/h/1", "/h/2"}};
    serve(p);
    start();
    runner().start(true);
    runner().start(true);
    runner().start(true);
    EXPECT_TRUE(runner().imagesOnly());
    ASSERT_TRUE(QTest::qWaitFor([] { return fake::requestsOf("candidates").size() == 2; }, 20000));
    ASSERT_TRUE(waitIdle());
    QTest::qWait(20);
    EXPECT_EQ(fake::requestsOf("candidates").size(), 2u);
    EXPECT_TRUE(fake::requestsOf("ilvo_pending").front().value("images", false));
    // The queued pass is a normal one: the mode is not remembered.
    const QList<Activity::Job> jobs = app->activity()->recent();
    ASSERT_EQ(jobs.size(), 2);
    EXPECT_EQ(jobs[0].title, QStringLiteral("Ilvo is double-checking suggestions"));
    EXPECT_EQ(jobs[1].title, QStringLiteral("Ilvo is reading photos"));
}

// With sticky set, the second ilvo_pending returns the same two rows. The runner must notice that
// it has answered them and finish; otherwise the pass would classify them for ever.
TEST_F(IlvoRunnerTest, RowsTheCoreKeepsReturningAreAnsweredOnce) {
    installModel(ownFolder());
    Pending p{{"/h/1", "/h/2"}};
    p.sticky = true;
    p.rowsAbsent = true;
    serve(p);
    start();
    runner().start(false);
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(runner().status(), QStringLiteral("done"));
    EXPECT_EQ(runner().processed(), 2);
    EXPECT_EQ(fake::requestsOf("ilvo_set").size(), 1u);
    EXPECT_EQ(fake::requestsOf("ilvo_pending").size(), 2u);
    EXPECT_EQ(runner().tick(), 0);  // rows absent: nothing published
}

// All three files would fit in one batch, but the stop comes at the first. That answer is still
// sent to the core and shown in the feed, while the job ends as cancelled and the revision stays
// put.
TEST_F(IlvoRunnerTest, StopMidBatchStoresWhatWasAnswered) {
    installModel(ownFolder());
    Pending p{{"/h/1", "/h/2", "/h/3"}};
    serve(p);
    start();
    QObject::connect(&runner(), &IlvoRunner::changed, &runner(), [this] {
        if (runner().current() == QStringLiteral("/h/1")) runner().stop();
    });
    const qint64 revision = app->revision();
    runner().start(false);
    // Waits on the job and not on busy(), since lastJob() needs the job to have reached the
    // finished list.
    ASSERT_TRUE(QTest::qWaitFor([this] { return app->activity()->running().isEmpty(); }, 20000));
    EXPECT_EQ(runner().status(), QStringLiteral("idle"));
    const auto sets = fake::requestsOf("ilvo_set");
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(sets[0]["items"].size(), 1u);
    EXPECT_EQ(runner().feed().size(), 1);
    EXPECT_EQ(lastJob().state, Activity::State::cancelled);
    EXPECT_EQ(lastJob().detail, QStringLiteral("Stopped"));
    EXPECT_EQ(app->revision(), revision);
    EXPECT_FALSE(runner().current().has_value());
}

// Batches go to the front of the feed, but files keep their order inside a batch. The first 58
// files thus end with /old/0 to /old/3 at the tail; four new ones make 62, and cutting to 60 drops
// /old/2 and /old/3 and leaves /old/1 last.
TEST_F(IlvoRunnerTest, FeedKeepsSixtyNewestAndMemoriesCountFromPointSix) {
    installModel(ownFolder());
    Pending p;
    for (int i = 0; i < 58; ++i) p.paths.push_back("/old/" + std::to_string(i));
    // The limit is inclusive: 0.6 counts and 0.59 does not, nor does a row without a value, so one
    // memory is found.
    p.memory = [](const std::string& path) -> std::optional<double> {
        if (path == "/new/a") return 0.6;
        if (path == "/new/b") return 0.59;
        return std::nullopt;
    };
    serve(p);
    start();
    runner().start(false);
    ASSERT_TRUE(waitIdle());
    ASSERT_EQ(runner().feed().size(), 58);
    p.paths = {"/new/a", "/new/b", "/new/c", "/new/d"};
    runner().start(false);
    ASSERT_TRUE(waitIdle());
    ASSERT_EQ(runner().feed().size(), 60);
    EXPECT_EQ(runner().feed()[0].row.path, QStringLiteral("/new/a"));
    EXPECT_EQ(runner().feed()[3].row.path, QStringLiteral("/new/d"));
    EXPECT_EQ(runner().feed()[59].row.path, QStringLiteral("/old/1"));  // the 2 oldest (/old/2, /old/3) went
    EXPECT_EQ(runner().memoriesFound(), 1);
}

// installed() follows the disk: it is true once the files are written and false when one of them
// is removed, with no restart between.
TEST_F(IlvoRunnerTest, ModelFoldersAndIds) {
    start();
    EXPECT_EQ(runner().status(), QStringLiteral("notInstalled"));
    installModel(ownFolder());
    EXPECT_TRUE(runner().installed());
    QFile::remove(ownFolder() + QStringLiteral("/tokenizer/tokenizer_config.json"));
    EXPECT_FALSE(runner().installed());
    runner().start(false);
    EXPECT_EQ(runner().status(), QStringLiteral("notInstalled"));
    EXPECT_TRUE(fake::requestsOf("candidates").empty());
    // An id is two non-empty parts around one slash. The other examples fail on a space, a double
    // hyphen, a leading hyphen, or dots at the start of a part.
    for (const char* bad : {"../x", "a/b/c", "a--b/c", "a/..b", "-a/b", "a/", "", "a b/c"})
        EXPECT_FALSE(IlvoRunner::validId(QString::fromUtf8(bad))) << bad;
    EXPECT_FALSE(IlvoRunner::validId(QStringLiteral("a/") + QString(97, QLatin1Char('x'))));
    EXPECT_TRUE(IlvoRunner::validId(QStringLiteral("a/") + QString(96, QLatin1Char('x'))));
    EXPECT_TRUE(IlvoRunner::validId(QStringLiteral("Org_1/model-v2.1")));
    // A stored id that is not one is never resolved, even when such a folder exists.
    installModel(supportDir + QStringLiteral("/ilvo/models/.."));
    store().set(QStringLiteral("ilvoModel"), QStringLiteral("../.."));
    EXPECT_FALSE(runner().isDownloaded(QStringLiteral("../..")));
}

TEST_F(IlvoRunnerTest, ReadPhotosWaitsForThePhotoAnalyser) {
    installModel(ownFolder());
    Pending p{{"/h/1.jpg"}};
    serve(p);
    start();
    runner().readPhotos();
    ASSERT_TRUE(QTest::qWaitFor([] { return !fake::requestsOf("candidates").empty(); }, 20000));
    ASSERT_TRUE(waitIdle());
    EXPECT_FALSE(runner().afterVision());
    // The runner's count, then the analyser's pass, which asks for its photos before Ilvo reads.
    EXPECT_EQ(fake::requestsOf("vision_stats").size(), 2u);
    EXPECT_EQ(fake::requestsOf("vision_pending").size(), 1u);
    EXPECT_TRUE(fake::requestsOf("ilvo_pending").front().value("images", false));
    EXPECT_EQ(lastJob().title, QStringLiteral("Ilvo is reading photos"));
}

// Ilvo's stop ends its wait for the analyser but keeps its photo read: once the analysis
// finishes, the images-only pass starts. Stopping the analysis itself drops the read.
TEST_F(IlvoRunnerTest, StoppingIlvoWhileItWaitsForTheAnalyserKeepsItsPhotoRead) {
    installModel(ownFolder());
    // Both live outside the loop because serve() keeps a reference, and each round needs a list
    // that no earlier round has emptied.
    Pending ilvoStopped{{"/h/1.jpg"}}, analysisStopped{{"/h/1.jpg"}};
    start();
    for (const bool stopAnalysis : {false, true}) {
        SCOPED_TRACE(stopAnalysis ? "the analysis stopped" : "Ilvo stopped");
        fake::clearRequests();
        Pending& p = stopAnalysis ? analysisStopped : ilvoStopped;
        p.holdVision = true;
        serve(p);
        runner().readPhotos();
        // The outcomes are kept in variables and asserted after holdVision is cleared. An ASSERT
        // that returned earlier would leave the fake core looping under its lock.
        const bool asked = QTest::qWaitFor([&p] { return p.visionAsked.load(); }, 20000);
        const bool waiting = runner().afterVision();
        if (stopAnalysis)
            app.root().visual().stop();
        else
            runner().stop();
        const bool stillWaiting = runner().afterVision();
        p.holdVision = false;
        ASSERT_TRUE(asked);
        ASSERT_TRUE(waiting);
        // Stopping Ilvo clears afterVision() at once; stopping the analysis does not change it
        // within the call.
        EXPECT_EQ(stillWaiting, stopAnalysis);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !app.root().visual().looking(); }, 20000));
        if (stopAnalysis) {
            QCoreApplication::processEvents();
            EXPECT_TRUE(fake::requestsOf("candidates").empty());
            EXPECT_FALSE(runner().busy());
        } else {
            ASSERT_TRUE(QTest::qWaitFor([] { return !fake::requestsOf("ilvo_pending").empty(); }, 20000));
            ASSERT_TRUE(waitIdle());
            EXPECT_TRUE(fake::requestsOf("ilvo_pending").front().value("images", false));
            EXPECT_EQ(lastJob().title, QStringLiteral("Ilvo is reading photos"));
        }
    }
}

// The error must show in the app, and nothing further may be sent, neither by the analyser nor by
// Ilvo.
TEST_F(IlvoRunnerTest, ReadPhotosStartsNothingWhenTheCountFails) {
    installModel(ownFolder());
    Pending p{{"/h/1.jpg"}};
    p.failOp = "vision_stats";
    serve(p);
    start();
    runner().readPhotos();
    ASSERT_TRUE(QTest::qWaitFor([this] { return app->hasError(); }, 20000));
    EXPECT_TRUE(app->errorText().contains(QStringLiteral("database is locked")));
    EXPECT_FALSE(runner().afterVision());
    EXPECT_TRUE(fake::requestsOf("vision_pending").empty());
    EXPECT_TRUE(fake::requestsOf("ilvo_pending").empty());
    EXPECT_TRUE(fake::requestsOf("candidates").empty());
}

}  // namespace
