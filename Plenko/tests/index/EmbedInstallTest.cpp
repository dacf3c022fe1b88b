// Installing, removing and choosing meaning-model files and the vector length: the download's
// job and progress over a scripted download, the real download from a local hub server, and
// which operations stop and restart indexing.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <climits>

#include "AppState.h"
#include "Blocking.h"
#include "EmbedFixture.h"
#include "HubServer.h"
#include "RunnerFixture.h"
#include "StateFixture.h"

namespace {

// What one scripted download does: the files it writes and the progress it reports, on the
// blocking pool as the real one does.
struct Script {
    QList<std::tuple<QString, int64_t, int64_t>> reports;
    QStringList writes;  // file names written into the folder
    std::optional<QString> error;
    std::atomic<bool> hold{false};
    // Stepwise: report i is made only once `released` reached i. The runner shows only the
    // latest report that reached the event loop, so a test that looks for an earlier one lets
    // the next through after it saw it.
    bool stepwise = false;
    std::atomic<int> released{0};
    // Reports and writes on the caller's thread and ends without suspending, as a download
    // can that ends before the event loop turns: its reports are still queued at its end.
    bool atOnce = false;
};

QCoro::Task<void> scripted(std::shared_ptr<Script> script, QString folder,
                           EmbedRunner::FileProgress progress) {
    if (script->atOnce) {
        for (const auto& [file, done, total] : script->reports) progress(file, done, total);
        for (const QString& f : script->writes) TestEnv::writeFile(folder + QLatin1Char('/') + f, "weights");
        co_return;
    }
    auto work = [script, folder, progress] {
        int i = 0;
        for (const auto& [file, done, total] : script->reports) {
            while (script->stepwise && script->released.load() < i) QThread::msleep(2);
            progress(file, done, total);
            ++i;
        }
        while (script->hold.load()) QThread::msleep(2);
        for (const QString& f : script->writes) TestEnv::writeFile(folder + QLatin1Char('/') + f, "weights");
        if (script->error) throw CoreError(*script->error);
    };
    QCoro::Task<void> running = Blocking::run(std::move(work));
    co_await std::move(running);
}

struct InstallTest : fake::StateTest, RunnerFixture {
    fake::Store store;
    std::unique_ptr<fake::StoreAnswers> answers;
    std::shared_ptr<Script> script = std::make_shared<Script>();
    QList<std::pair<QString, GemmaTowers>> calls;  // repo and towers of each download
    QList<std::pair<QString, double>> updates;     // the job's detail and progress

    void SetUp() override {
        fake::StateTest::SetUp();
        answers = std::make_unique<fake::StoreAnswers>(store);
        download = [this](QString repo, GemmaTowers towers, QString folder, EmbedRunner::FileProgress p) {
            calls.append({repo, towers});
            return scripted(script, folder, std::move(p));
        };
        EmbedRunner& r = runner();
        r.setActivity(start().activity());
        r.setWindow(app->indexRevision(), app->scanRun());
        QObject::connect(app->activity(), &Activity::jobsChanged, app->activity(), [this] {
            for (const Activity::Job& j : app->activity()->running())
                if (j.title.startsWith(QLatin1String("Downloading")))
                    updates.append({j.detail, j.progress ? *j.progress : -1.0});
        });
    }
    void TearDown() override {
        script->hold = false;
        script->released = INT_MAX;
        QTest::qWait(20);
        answers.reset();
        fake::StateTest::TearDown();
    }
    const Activity::Job* job(const QString& title) {
        for (const Activity::Job& j : app->activity()->jobs())
            if (j.title == title) return &j;
        return nullptr;
    }
    bool indexingStarted() { return job(QStringLiteral("Indexing files by meaning")) != nullptr; }
    void waitIdle() {
        ASSERT_TRUE(QTest::qWaitFor([&] { return !runner().running() && !runner().busy(); }, 10000));
    }
};

}  // namespace

TEST_F(InstallTest, VisionBesideTheTextTowerDownloadsOnlyItsWeightsWithProgress) {
    fake::installFiles(modelDir(), GemmaTower::text);
    runner().setAutoIndex(false);
    const int64_t vision = 335543264;  // the "8bit" variant's vision tower
    script->reports = {{"model.vision.safetensors", vision * 42 / 100, 999},
                       {"model.vision.safetensors", vision, 999}};
    script->writes = {QStringLiteral("model.vision.safetensors")};
    script->stepwise = true;
    const int ticks = runner().diskTick();
    QCoro::Task<void> installing = runner().install(GemmaTower::vision);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return std::any_of(updates.begin(), updates.end(), [](const auto& u) {
                return u.first == QStringLiteral("model.vision.safetensors · 42%") &&
                       std::abs(u.second - 0.42) < 1e-6;
            });
        },
        30000));
    script->released = 1;
    TestEnv::waitFor(std::move(installing));
    ASSERT_EQ(calls.size(), 1);
    EXPECT_EQ(calls[0].first, QStringLiteral("mlx-community/embeddinggemma-2-8bit"));
    EXPECT_EQ(calls[0].second.rawValue(), 3);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !updates.isEmpty() && updates.last().second == 1.0; }, 30000));
    EXPECT_EQ(updates.last().first, QStringLiteral("model.vision.safetensors · 100%"));
    const Activity::Job* done = job(QStringLiteral("Downloading Balanced (recommended) meaning model"));
    ASSERT_NE(done, nullptr);
    EXPECT_EQ(done->state, Activity::State::done);
    EXPECT_EQ(done->detail, QStringLiteral("Ready"));
    EXPECT_EQ(done->icon, QStringLiteral("arrow.down.circle"));
    EXPECT_EQ(runner().status(), EmbedRunner::Status::idle());
    EXPECT_EQ(runner().installedTowers().rawValue(), 3);
    EXPECT_EQ(runner().diskTick(), ticks + 1);
    EXPECT_FALSE(indexingStarted());  // automatic indexing is off
}

TEST_F(InstallTest, ADownloadThatEndsBeforeItsReportsAreHandledStillShowsTheLatest) {
    fake::installFiles(modelDir(), GemmaTower::text);
    runner().setAutoIndex(false);
    const int64_t vision = 335543264;
    script->reports = {{"model.vision.safetensors", vision / 2, 999},
                       {"model.vision.safetensors", vision, 999}};
    script->writes = {QStringLiteral("model.vision.safetensors")};
    script->atOnce = true;
    TestEnv::waitFor(runner().install(GemmaTower::vision));
    ASSERT_FALSE(updates.isEmpty());
    EXPECT_EQ(updates.last(), qMakePair(QStringLiteral("model.vision.safetensors · 100%"), 1.0));
    const Activity::Job* done = job(QStringLiteral("Downloading Balanced (recommended) meaning model"));
    ASSERT_NE(done, nullptr);
    EXPECT_EQ(done->state, Activity::State::done);
    EXPECT_EQ(done->detail, QStringLiteral("Ready"));
    // The reports still queued change nothing once they are handled.
    QCoreApplication::processEvents();
    EXPECT_EQ(runner().status(), EmbedRunner::Status::idle());
    EXPECT_EQ(job(QStringLiteral("Downloading Balanced (recommended) meaning model"))->detail,
              QStringLiteral("Ready"));
}

TEST_F(InstallTest, ProgressBeyondTheCatalogueSizeStaysAtOneAndLateReportsChangeNothing) {
    fake::installFiles(modelDir(), GemmaTower::text);
    script->reports = {{"model.vision.safetensors", 335543264, 0}, {"model.audio.safetensors", 900000000, 0}};
    script->writes = {QStringLiteral("model.vision.safetensors")};  // audio never arrives
    script->hold = true;
    runner().install(GemmaTower::vision | GemmaTower::audio);
    EXPECT_EQ(runner().status().kind, EmbedRunner::Kind::downloading);
    // Progress is shared over the missing towers' sizes and clamped at 1.
    ASSERT_TRUE(QTest::qWaitFor([&] { return runner().status().fraction == 1.0; }, 30000));
    EXPECT_EQ(updates.last().first, QStringLiteral("model.audio.safetensors · 100%"));
    for (const auto& [detail, progress] : updates) EXPECT_LE(progress, 1.0) << detail.toStdString();
    // A second install while one runs changes nothing.
    TestEnv::waitFor(runner().install(GemmaTower::vision));
    EXPECT_EQ(calls.size(), 1);
    script->hold = false;
    ASSERT_TRUE(QTest::qWaitFor([&] { return runner().status().kind == EmbedRunner::Kind::failed; }, 30000));
    EXPECT_EQ(runner().status().message, QStringLiteral("The download is incomplete"));
    const Activity::Job* failed = job(QStringLiteral("Downloading Balanced (recommended) meaning model"));
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->state, Activity::State::failed);
    EXPECT_EQ(failed->detail, QStringLiteral("The download is incomplete"));
    EXPECT_FALSE(runner().towers().testFlag(GemmaTower::audio));
}

TEST_F(InstallTest, FailuresEndInTheStatusAndTheJobAndTheNextInstallStartsAgain) {
    // A download that ends without error and without the text weights.
    TestEnv::waitFor(runner().install(GemmaTowers()));
    EXPECT_EQ(runner().status(), EmbedRunner::Status::failed(QStringLiteral("The download is incomplete")));
    // One that throws.
    script->error = QStringLiteral("Download failed (404) for model.safetensors");
    TestEnv::waitFor(runner().install(GemmaTowers()));
    EXPECT_EQ(runner().status(), EmbedRunner::Status::failed(*script->error));
    EXPECT_EQ(calls.size(), 2);
    // A folder that can't be made: a file stands where embed/models should be.
    QDir(support).removeRecursively();
    TestEnv::writeFile(support + QStringLiteral("/embed/models"), "in the way");
    TestEnv::waitFor(runner().install(GemmaTowers()));
    EXPECT_EQ(calls.size(), 2);
    EXPECT_EQ(runner().status().kind, EmbedRunner::Kind::failed);
    EXPECT_TRUE(runner().status().message.startsWith(QStringLiteral("Couldn't create the folder ")))
        << runner().status().message.toStdString();
    int failedJobs = 0;
    for (const Activity::Job& j : app->activity()->jobs()) failedJobs += j.state == Activity::State::failed;
    EXPECT_EQ(failedJobs, 3);
    EXPECT_FALSE(indexingStarted());
}

TEST_F(InstallTest, WhatIsThereAlreadyStartsNoDownloadAndRestartsIndexing) {
    fake::installFiles(modelDir(), GemmaTower::text | GemmaTower::audio);
    runner().setTowers(GemmaTower::text);
    TestEnv::waitFor(runner().install(GemmaTower::audio));
    EXPECT_TRUE(calls.isEmpty());
    EXPECT_EQ(runner().towers().rawValue(), 5);
    EXPECT_EQ(RunnerFixture::defaults().integer(QStringLiteral("embedTowers")), 5);
    EXPECT_TRUE(indexingStarted());
    EXPECT_EQ(job(QStringLiteral("Downloading Balanced (recommended) meaning model")), nullptr);
    waitIdle();
}

TEST_F(InstallTest, RemovingATowerDeletesOnlyItsWeights) {
    fake::installFiles(modelDir(), GemmaTower::text | GemmaTower::vision | GemmaTower::audio);
    runner().setTowers(GemmaTowers::fromRaw(7));
    runner().setAutoIndex(false);
    EmbedRunnerProbe::setStatus(runner(), EmbedRunner::Status::failed(QStringLiteral("old")));
    runner().removeTower(GemmaTower::text | GemmaTower::vision);  // with the text tower: nothing
    EXPECT_EQ(runner().installedTowers().rawValue(), 7);
    EXPECT_EQ(runner().status().kind, EmbedRunner::Kind::failed);
    const int ticks = runner().diskTick();
    runner().removeTower(GemmaTower::vision);
    EXPECT_FALSE(QFile::exists(modelDir() + QStringLiteral("/model.vision.safetensors")));
    EXPECT_EQ(runner().installedTowers().rawValue(), 5);
    EXPECT_EQ(runner().towers().rawValue(), 5);
    EXPECT_EQ(RunnerFixture::defaults().integer(QStringLiteral("embedTowers")), 5);
    EXPECT_EQ(runner().diskTick(), ticks + 1);
    EXPECT_EQ(runner().status(), EmbedRunner::Status::idle());  // the old failure is cleared
    // During a download nothing is removed.
    EmbedRunnerProbe::setStatus(runner(), EmbedRunner::Status::downloading(0.5));
    runner().removeTower(GemmaTower::audio);
    EXPECT_TRUE(QFile::exists(modelDir() + QStringLiteral("/model.audio.safetensors")));
}

TEST_F(InstallTest, DeletingRemovesOnlyAVariantsOwnFolderAndNeverThroughALink) {
    const QString other = support + QStringLiteral("/embed/models/mlx-community--embeddinggemma-2-6bit");
    fake::installFiles(modelDir(), GemmaTower::text);
    fake::installFiles(other, GemmaTower::text);
    // A link in place of a variant's folder: the link stays and so does what it points at.
    const QString elsewhere = RunnerFixture::dir + QStringLiteral("/elsewhere");
    fake::installFiles(elsewhere, GemmaTower::text);
    const QString linked = support + QStringLiteral("/embed/models/mlx-community--embeddinggemma-2-bf16");
    ASSERT_TRUE(QFile::link(elsewhere, linked));
    runner().deleteVariant(QStringLiteral("bf16"));
    EXPECT_TRUE(QFileInfo(linked).isSymLink());
    EXPECT_TRUE(QFile::exists(elsewhere + QStringLiteral("/model.safetensors")));
    // Not a catalogue id: nothing.
    runner().deleteVariant(QStringLiteral("../.."));
    EXPECT_TRUE(QFile::exists(modelDir() + QStringLiteral("/model.safetensors")));

    // Another variant: its folder goes, the chosen one stays.
    const int ticks = runner().diskTick();
    runner().deleteVariant(QStringLiteral("6bit"));
    EXPECT_FALSE(QFile::exists(other));
    EXPECT_EQ(runner().diskTick(), ticks + 1);
    // The chosen one: indexing stops, the folder goes, the choice stays.
    runner().start([] {});
    runner().deleteVariant(QStringLiteral("8bit"));
    EXPECT_FALSE(QFile::exists(modelDir()));
    EXPECT_FALSE(runner().running());
    EXPECT_EQ(runner().variantID(), QStringLiteral("8bit"));
    EXPECT_EQ(runner().status(), EmbedRunner::Status::idle());

    // embed/models itself a link: nothing below it is touched.
    QDir(support + QStringLiteral("/embed")).removeRecursively();
    const QString target = RunnerFixture::dir + QStringLiteral("/models-elsewhere");
    fake::installFiles(target + QStringLiteral("/mlx-community--embeddinggemma-2-6bit"), GemmaTower::text);
    QDir().mkpath(support + QStringLiteral("/embed"));
    ASSERT_TRUE(QFile::link(target, support + QStringLiteral("/embed/models")));
    runner().deleteVariant(QStringLiteral("6bit"));
    EXPECT_TRUE(
        QFile::exists(target + QStringLiteral("/mlx-community--embeddinggemma-2-6bit/model.safetensors")));
}

TEST_F(InstallTest, AFolderTheUserChoseIsNeverDeleted) {
    const QString own = RunnerFixture::dir + QStringLiteral("/own");
    RunnerFixture other;
    other.defaults({QStringLiteral("-embedDir"), own});
    other.support = support;
    fake::installFiles(own, GemmaTower::text);
    const QString sixbit = support + QStringLiteral("/embed/models/mlx-community--embeddinggemma-2-6bit");
    fake::installFiles(sixbit, GemmaTower::text);
    other.runner().deleteVariant(QStringLiteral("8bit"));
    EXPECT_TRUE(QFile::exists(own + QStringLiteral("/model.safetensors")));
    other.runner().deleteVariant(QStringLiteral("6bit"));  // another variant still goes
    EXPECT_FALSE(QFile::exists(sixbit));
}

TEST_F(InstallTest, SelectingAVariantRestartsIndexingOnlyWhenItIsThere) {
    runner().selectVariant(QStringLiteral("8bit"));  // the current one
    runner().selectVariant(QStringLiteral("12bit"));
    EXPECT_EQ(runner().variantID(), QStringLiteral("8bit"));
    EmbedRunnerProbe::setStatus(runner(), EmbedRunner::Status::downloading(0.1));
    runner().selectVariant(QStringLiteral("6bit"));
    EXPECT_EQ(runner().variantID(), QStringLiteral("8bit"));
    EmbedRunnerProbe::setStatus(runner(), EmbedRunner::Status::idle());

    runner().selectVariant(QStringLiteral("6bit"));  // not downloaded: nothing starts
    EXPECT_EQ(runner().variantID(), QStringLiteral("6bit"));
    EXPECT_EQ(RunnerFixture::defaults().string(QStringLiteral("embedModel")), QStringLiteral("6bit"));
    EXPECT_FALSE(indexingStarted());
    EXPECT_TRUE(calls.isEmpty());
    fake::installFiles(support + QStringLiteral("/embed/models/mlx-community--embeddinggemma-2-bf16"),
                       GemmaTower::text);
    runner().selectVariant(QStringLiteral("bf16"));
    EXPECT_TRUE(indexingStarted());
    EXPECT_EQ(runner().signature(), QStringLiteral("mlx-community/embeddinggemma-2-bf16|512|p2|v70"));
    waitIdle();
}

TEST_F(InstallTest, ChangingTheLengthRestartsIndexingUnderANewSignature) {
    fake::installFiles(modelDir(), GemmaTower::text);
    EmbedRunnerProbe::setStatus(runner(), EmbedRunner::Status::failed(QStringLiteral("old")));
    runner().setDimension(300);
    runner().setDimension(512);
    EXPECT_EQ(runner().status().kind, EmbedRunner::Kind::failed);
    EXPECT_FALSE(indexingStarted());
    runner().setDimension(256);
    EXPECT_EQ(RunnerFixture::defaults().integer(QStringLiteral("embedDim")), 256);
    EXPECT_TRUE(indexingStarted());
    waitIdle();
    EXPECT_EQ(answers->read([&] { return store.sig; }),
              std::optional<std::string>("mlx-community/embeddinggemma-2-8bit|256|p2|v70"));
    // While downloading the status stays.
    EmbedRunnerProbe::setStatus(runner(), EmbedRunner::Status::downloading(0.3));
    runner().setDimension(128);
    EXPECT_EQ(runner().status(), EmbedRunner::Status::downloading(0.3));
}

// The real download from a local hub: the runner's folder is filled tower by tower.
TEST(InstallFromHubTest, TheRunnerFillsItsFolderFromTheHub) {
    RunnerFixture f;
    EmbedFixture fx;
    fx.towers = {"text", "vision"};
    fx.singleFile = true;
    const QString served = f.dir + QStringLiteral("/served");
    fx.write(served.toStdString());
    HubServer server(served);
    EmbedRunner& r = f.runner();
    r.setAutoIndex(false);
    r.download().hub = server.address();
    TestEnv::waitFor(r.install(GemmaTower::vision));
    EXPECT_EQ(r.status(), EmbedRunner::Status::idle()) << r.statusText().toStdString();
    EXPECT_EQ(r.installedTowers().rawValue(), 3);
    EXPECT_TRUE(server.requests.contains(QStringLiteral("/mlx-community/embeddinggemma-2-8bit/resolve/") +
                                         server.head + QStringLiteral("/model.safetensors")));
    // No temporary is left beside the files; the commit they came from is kept with them.
    EXPECT_EQ(QDir(f.modelDir()).entryList(QDir::Files | QDir::Hidden),
              (QStringList{".revision", "config.json", "model.safetensors", "model.vision.safetensors",
                           "tokenizer.json", "tokenizer_config.json"}));
}
