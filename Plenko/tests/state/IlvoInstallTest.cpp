// Installing, choosing and removing Ilvo models, over the fake core and a local server on
// 127.0.0.1 that serves a generated checkpoint the way the model hub does (redirects, a reply
// without a length, a missing file, a download held half way); the catalogue; the address
// rule of the download.
#include <QDir>
#include <QFile>
#include <cmath>

#include "HFDownload.h"
#include "HubServer.h"
#include "IlvoCatalog.h"
#include "IlvoEngine.h"
#include "IlvoFixture.h"
#include "IlvoRunner.h"
#include "ScanSettings.h"
#include "StateFixture.h"

using json = nlohmann::json;

namespace {

// Runs installs, switches and removals of models through the app's real runner, with the core
// faked and the hub played by a local server. A test first sets what the server does and how many
// files wait, then calls open(), which starts the app and points the downloader at the server.
// From there it drives runner() and turns the event loop until the work ends. It then compares
// four traces: the stored choice, the job lines gathered in `updates`, the requests the server saw
// and the requests the fake core recorded.
class IlvoInstallTest : public fake::StateTest {
  protected:
    // The base set-up runs first because the paths below are built on `dir`. The checkpoint has to
    // be on disk before the server that serves it is made.
    void SetUp() override {
        StateTest::SetUp();
        // A model in the hub cache counts as installed, so one left by an earlier test would let
        // an install or a choice succeed without a download.
        QDir(QDir::homePath() + QStringLiteral("/.cache/huggingface")).removeRecursively();
        checkpoint = dir + QStringLiteral("/served");
        IlvoFixture().write(checkpoint.toStdString());
        server = std::make_unique<HubServer>(checkpoint);
        // Held to the end of SetUp, since the fake reads `answer` under this lock from a pool
        // thread. The function itself later runs with the lock taken, so it must not call helpers
        // such as requestsOf() that lock again: the mutex is not recursive and they would
        // deadlock.
        QMutexLocker l(&fake::state().lock);
        fake::state().answer = [this](const json& r) -> json {
            const std::string op = r.value("op", "");
            if (op == "candidates")
                return {{"ok",
                         {{"counts", json::object()},
                          {"ilvoDone", 0},
                          {"ilvoTodo", todo},
                          {"ilvoWaitVision", 0},
                          {"ilvoImageTodo", 0},
                          {"rows", json::array()}}}};
            // The tests count these requests: one is expected when the chosen model really
            // changes, none when the choice stays or is reverted.
            if (op == "ilvo_clear") return {{"ok", {{"ok", true}}}};
            if (op == "ilvo_pending") return {{"ok", json::array()}};
            return {{"error", "unknown op: " + op}};
        };
    }
    void TearDown() override {
        // A download still held half way is let go before the base tears the app down. The pointer
        // is null in the test that shuts the server down itself.
        if (server) server->release();
        StateTest::TearDown();
        // Destroyed last, so the server is still there while the base class takes the app down.
        server.reset();
    }

    IlvoRunner& runner() { return app.root().ilvo(); }
    // Starts the app and must come before runner() is used. It reads the server's address, so a
    // test that wants no server may drop it only after this call.
    AppState& open() {
        AppState& s = start();
        runner().download().hub = server->address();
        // The activity is also the context object, so the connection ends with it. Each change
        // appends the first running job's detail and progress unless it equals the last line. A
        // job without progress is stored as -1, which cannot match a real fraction in showed().
        QObject::connect(s.activity(), &Activity::jobsChanged, s.activity(), [this] {
            const QList<Activity::Job> jobs = app->activity()->running();
            if (jobs.isEmpty()) return;
            const Activity::Job& j = jobs.first();
            const std::pair<QString, double> line{j.detail, j.progress ? *j.progress : -1.0};
            if (updates.isEmpty() || updates.last() != line) updates << line;
        });
        return s;
    }
    // Looks among the recent jobs, not the running ones. With no match it records a failure and
    // returns an empty job, so the caller's own checks still run and fail too.
    Activity::Job job(const QString& title) {
        for (const Activity::Job& j : app->activity()->recent())
            if (j.title == title) return j;
        ADD_FAILURE() << "no job " << title.toStdString();
        return {};
    }
    // Whether the running job showed `detail` at a progress near `progress`.
    bool showed(const QString& detail, double progress) {
        for (const auto& [d, p] : updates)
            if (d == detail && std::abs(p - progress) < 0.01) return true;
        return false;
    }
    // Every recorded line as text, used as the message when showed() fails.
    std::string shown() {
        std::string all;
        for (const auto& [d, p] : updates) all += d.toStdString() + " @ " + std::to_string(p) + "\n";
        return all;
    }
    // True as soon as the runner leaves the installing state, whether it succeeded or failed, so
    // callers check the status next. It relies on install() entering that state before it returns;
    // otherwise the wait would end at once.
    bool waitInstalled(int ms = 20000) {
        return QTest::qWaitFor([&] { return runner().state().kind != IlvoRunner::Kind::installing; }, ms);
    }
    // Where the app keeps its own copy of a model, as opposed to the copy in the shared hub cache
    // that hubSnapshot() names.
    QString own(const QString& id) { return runner().modelFolder(id); }
    QString hubSnapshot(const QString& id) {
        return IlvoRunner::hubFolder(id) + QStringLiteral("/snapshots/abc");
    }
    // Reads the stored setting directly; empty when nothing is stored.
    QString chosen() { return store().string(QStringLiteral("ilvoModel")).value_or(QString()); }

    QString checkpoint;
    std::unique_ptr<HubServer> server;
    QList<std::pair<QString, double>> updates;  // detail and progress of the running job
    // The number of files the fake core reports as waiting. Above zero, a pass follows a
    // successful install or switch; at zero the runner goes to idle.
    qint64 todo = 0;
};

// Follows one install from the typed text to the pass after it, then repeats it to show that a
// complete model is left alone.
TEST_F(IlvoInstallTest, InstallsATrimmedIdWithItsLogJobAndChoice) {
    // One file takes an extra hop and another comes without a length, so both paths are covered by
    // the same install.
    server->redirected = {QStringLiteral("encoder/config.json")};
    server->unsized = {QStringLiteral("rl_agent_config.json")};
    todo = 3;
    open();
    runner().install(QStringLiteral("  org/model \n"));
    EXPECT_EQ(runner().status(), QStringLiteral("installing"));
    EXPECT_EQ(chosen(), QStringLiteral("org/model"));  // chosen before the download starts
    ASSERT_TRUE(waitInstalled());
    EXPECT_TRUE(IlvoRunner::complete(own(QStringLiteral("org/model"))));
    EXPECT_EQ(QFile(own(QStringLiteral("org/model")) + QStringLiteral("/model.safetensors")).size(),
              QFile(checkpoint + QStringLiteral("/model.safetensors")).size());
    EXPECT_EQ(runner().installLog(),
              QStringLiteral("Downloading model.safetensors…\nDownloading rl_agent_config.json…\n"
                             "Downloading config.json…\nDownloading tokenizer.json…\n"
                             "Downloading tokenizer_config.json…\n"));
    // Every file at the commit "main" named when the install began.
    const QString at = QStringLiteral("/org/model/resolve/") + server->head;
    // One lookup for five files: the commit is resolved once and put in each address, so files of
    // different commits cannot mix if the branch moves during the install.
    EXPECT_EQ(server->revisionLookups.size(), 1);
    EXPECT_EQ(server->requests.first(), at + QStringLiteral("/model.safetensors"));
    EXPECT_TRUE(server->requests.contains(at + QStringLiteral("/encoder/config.json?hop")));
    EXPECT_EQ(server->agents.first(), QStringLiteral("Plenko"));
    // The id is not a built-in one, so it is remembered for the catalogue, in its trimmed form.
    EXPECT_EQ(store().stringList(QStringLiteral("ilvoCustomModels")),
              QStringList{QStringLiteral("org/model")});
    EXPECT_TRUE(app->scanSettings()->ilvoAuto());
    EXPECT_EQ(fake::requestsOf("ilvo_clear").size(), 1u);  // a different model than before
    const Activity::Job installJob = job(QStringLiteral("Installing org/model"));
    EXPECT_EQ(installJob.state, Activity::State::done);
    EXPECT_EQ(installJob.detail, QStringLiteral("Ready"));
    // Files wait: the pass starts after the installation.
    ASSERT_TRUE(QTest::qWaitFor([] { return !fake::requestsOf("ilvo_pending").empty(); }, 20000));
    // The file without a length shows its name alone, at i/5; the rest with a percentage.
    EXPECT_TRUE(showed(QStringLiteral("rl_agent_config.json"), 0.2)) << shown();
    // The first of five files at its end gives (0 + 1) / 5 = 0.2, the same value at which the
    // second file starts.
    EXPECT_TRUE(showed(QStringLiteral("model.safetensors 100%"), 0.2)) << shown();

    // Installing the chosen model again fetches nothing and clears nothing.
    fake::clearRequests();
    server->requests.clear();
    ASSERT_TRUE(QTest::qWaitFor([this] { return !runner().busy(); }, 20000));
    todo = 0;
    // No id means the chosen model, here the one just installed.
    runner().install(std::nullopt);
    ASSERT_TRUE(waitInstalled());
    EXPECT_EQ(runner().status(), QStringLiteral("idle"));
    EXPECT_TRUE(server->requests.isEmpty());
    EXPECT_TRUE(fake::requestsOf("ilvo_clear").empty());
}

// Progress counts files, not bytes: two finished files and half of the third give (2 + 0.5) / 5 =
// 0.5.
TEST_F(IlvoInstallTest, ProgressOfTheThirdFileHalfWayIsAHalf) {
    server->hold = QStringLiteral("encoder/config.json");
    open();
    runner().install(QStringLiteral("org/model"));
    // Waits until the server has really stopped half way, so the checks below run while the
    // install is in progress.
    ASSERT_TRUE(QTest::qWaitFor([this] { return server->holding(); }, 20000));
    EXPECT_TRUE(QTest::qWaitFor([this] { return showed(QStringLiteral("config.json 50%"), 0.5); }, 20000))
        << shown();
    // While installing, a start changes nothing (no second install, no status change).
    runner().start(false);
    EXPECT_EQ(runner().status(), QStringLiteral("installing"));
    runner().install(QStringLiteral("other/model"));
    EXPECT_EQ(chosen(), QStringLiteral("org/model"));
    // Without this the held file would never finish and the wait below would time out.
    server->release();
    ASSERT_TRUE(waitInstalled());
    EXPECT_EQ(runner().status(), QStringLiteral("idle"));
}

// Without a network the status, the job and the log say so in words.
TEST_F(IlvoInstallTest, WithoutANetworkEveryPlaceSaysSoInWords) {
    open();
    // Done after open(), which needs the server for its address.
    server.reset();  // nothing listens on the hub's port any more
    runner().install(QStringLiteral("org/model"));
    ASSERT_TRUE(waitInstalled());
    EXPECT_EQ(runner().status(), QStringLiteral("failed(\"No connection to the model server\")"));
    EXPECT_EQ(job(QStringLiteral("Installing org/model")).detail,
              QStringLiteral("No connection to the model server"));
    EXPECT_EQ(runner().installLog(),
              QStringLiteral("Downloading model.safetensors…\nNo connection to the model server\n"));
}

// The fourth of five files is missing, so three have arrived when the install stops. The choice,
// made before the download, goes back to the default model.
TEST_F(IlvoInstallTest, AFailedDownloadRevertsTheChoice) {
    server->missing = {QStringLiteral("tokenizer/tokenizer.json")};
    open();
    runner().install(QStringLiteral("org/model"));
    ASSERT_TRUE(waitInstalled());
    EXPECT_EQ(runner().status(), QStringLiteral("failed(\"Download failed (404) for tokenizer.json\")"));
    EXPECT_EQ(chosen(), IlvoRunner::defaultModel());
    const Activity::Job failed = job(QStringLiteral("Installing org/model"));
    EXPECT_EQ(failed.state, Activity::State::failed);
    EXPECT_EQ(failed.detail, QStringLiteral("Download failed (404) for tokenizer.json"));
    // The log ends with why it stopped, below the file it was fetching.
    EXPECT_TRUE(runner().installLog().endsWith(
        QStringLiteral("Downloading tokenizer.json…\nDownload failed (404) for tokenizer.json\n")))
        << runner().installLog().toStdString();
    // What arrived stays; the failed file left nothing behind, not even its hidden part file.
    const QString folder = own(QStringLiteral("org/model"));
    EXPECT_TRUE(QFile::exists(folder + QStringLiteral("/model.safetensors")));
    // Hidden entries are listed as well, because a part file would not show up in a plain listing.
    EXPECT_TRUE(QDir(folder + QStringLiteral("/tokenizer")).entryList(QDir::Files | QDir::Hidden).isEmpty());
    // In the end the model did not change, so the answers stored for it are kept.
    EXPECT_TRUE(fake::requestsOf("ilvo_clear").empty());
    EXPECT_FALSE(app->scanSettings()->ilvoAuto());

    // A file that vanishes after its download: the checkpoint is incomplete.
    server->missing.clear();
    // The weights are already on disk, so the second install skips them. This hook deletes them
    // when the last file is asked for, too late to be fetched again, and the final completeness
    // check has to notice. The folder is captured by value because the hook outlives this
    // statement.
    server->onRequest = [folder](const QString& target) {
        if (target.endsWith(QLatin1String("tokenizer_config.json")))
            QFile::remove(folder + QStringLiteral("/model.safetensors"));
    };
    server->requests.clear();
    runner().install(QStringLiteral("org/model"));
    ASSERT_TRUE(waitInstalled());
    EXPECT_EQ(runner().status(), QStringLiteral("failed(\"The checkpoint is incomplete\")"));
    EXPECT_EQ(chosen(), IlvoRunner::defaultModel());
    // Only what was missing was fetched again.
    EXPECT_EQ(server->requests.size(), 2);
}

TEST_F(IlvoInstallTest, IdsThatAreNotOwnerSlashNameFetchNothing) {
    open();
    // A double hyphen is refused because folder names put one in place of the slash: "a--b/c" and
    // "a/b--c" would both become "a--b--c". The others have a space, no slash, one slash too many,
    // a parent step or a leading dot.
    for (const char* id : {"a b/c", "noslash", "a/../b", "../x/y", "a--b/c", "a/b/c", "org/.hidden"}) {
        SCOPED_TRACE(id);
        runner().install(QString::fromUtf8(id));
        EXPECT_EQ(runner().status(), QStringLiteral("failed(\"Use a Hugging Face name like org/model\")"));
    }
    // A stored id that is not one is never fetched: installing "the chosen one" refuses too.
    store().set(QStringLiteral("ilvoModel"), QStringLiteral("../../etc"));
    runner().install(std::nullopt);
    EXPECT_EQ(runner().status(), QStringLiteral("failed(\"Use a Hugging Face name like org/model\")"));
    // Gives a request that was started by mistake time to reach the server before the check that
    // there was none.
    QTest::qWait(50);
    EXPECT_TRUE(server->requests.isEmpty());
    EXPECT_TRUE(app->activity()->recent().isEmpty());
}

// A complete snapshot in the hub cache is enough for use(): the choice changes, the old answers
// are cleared and a pass starts, all without the server.
TEST_F(IlvoInstallTest, UseOfAModelInTheHubCacheFetchesNothing) {
    const QString other = QStringLiteral("b71d402/ilvo-mlx");
    IlvoFixture().write(hubSnapshot(other).toStdString());
    todo = 2;
    open();
    // Switched off first, so that finding it on below shows that use() turned it on.
    app->scanSettings()->setIlvoAuto(false);
    QTest::qWait(10);
    // The task is kept in a variable so its end can be polled while qWaitFor() turns the event
    // loop.
    auto using_ = runner().use(other);
    ASSERT_TRUE(QTest::qWaitFor([&] { return using_.isReady(); }, 20000));
    EXPECT_EQ(chosen(), other);
    EXPECT_TRUE(runner().installed());
    EXPECT_TRUE(server->requests.isEmpty());
    EXPECT_EQ(fake::requestsOf("ilvo_clear").size(), 1u);
    EXPECT_TRUE(app->scanSettings()->ilvoAuto());
    EXPECT_TRUE(QTest::qWaitFor([] { return !fake::requestsOf("ilvo_pending").empty(); }, 20000));
    // Using the chosen one again does nothing.
    ASSERT_TRUE(QTest::qWaitFor([this] { return !runner().busy(); }, 20000));
    // Cleared after the first pass has ended, so nothing it sent is counted against the second
    // call.
    fake::clearRequests();
    auto again = runner().use(other);
    ASSERT_TRUE(QTest::qWaitFor([&] { return again.isReady(); }, 20000));
    EXPECT_TRUE(fake::requestsOf("ilvo_clear").empty());
}

// Four copies of three models are laid out, then removed one model at a time to see which one
// takes over.
TEST_F(IlvoInstallTest, DeletingTheChosenModelPicksTheNextDownloadedOne) {
    const QString typed = QStringLiteral("b71d402/ilvo-typed-decisions-mlx");
    IlvoFixture fx;
    open();
    fx.write(own(IlvoRunner::defaultModel()).toStdString());
    // The default model gets a second copy in the hub cache, to show that removal deletes both
    // places.
    fx.write(hubSnapshot(IlvoRunner::defaultModel()).toStdString());
    fx.write(own(typed).toStdString());
    fx.write(own(QStringLiteral("org/custom")).toStdString());
    IlvoCatalog::remember(store(), QStringLiteral("org/custom"));
    // Chosen through the store, not by an install, so nothing is downloaded and no clear is
    // counted before the first removal.
    store().set(QStringLiteral("ilvoModel"), QStringLiteral("org/custom"));

    // ASSERT_TRUE returns from this lambda only, so after a timeout the test goes on to its own
    // checks.
    auto remove = [&](const QString& id) {
        auto task = runner().remove(id);
        ASSERT_TRUE(QTest::qWaitFor([&] { return task.isReady(); }, 20000));
    };
    remove(QStringLiteral("org/custom"));
    EXPECT_FALSE(QFileInfo::exists(own(QStringLiteral("org/custom"))));
    EXPECT_EQ(store().stringList(QStringLiteral("ilvoCustomModels")), QStringList());
    EXPECT_EQ(chosen(), IlvoRunner::defaultModel());  // the first downloaded of the catalogue
    EXPECT_EQ(fake::requestsOf("ilvo_clear").size(), 1u);
    remove(IlvoRunner::defaultModel());
    EXPECT_FALSE(QFileInfo::exists(IlvoRunner::hubFolder(IlvoRunner::defaultModel())));
    EXPECT_EQ(chosen(), typed);
    // A model that is not the chosen one: removed, the choice and the answers stay.
    fx.write(own(IlvoRunner::defaultModel()).toStdString());
    remove(IlvoRunner::defaultModel());
    EXPECT_EQ(chosen(), typed);
    // Still the two clears of the earlier removals, custom to default and default to typed; this
    // one did not touch the choice.
    EXPECT_EQ(fake::requestsOf("ilvo_clear").size(), 2u);
    remove(typed);
    EXPECT_EQ(chosen(), IlvoRunner::defaultModel());  // none is left: the default
    EXPECT_EQ(runner().status(), QStringLiteral("notInstalled"));
}

// Covers a link in three places: the model's folder itself, the folder above it, and inside the
// tree that uninstall deletes.
TEST_F(IlvoInstallTest, RemovalNeverReachesThroughALink) {
    const QString outside = dir + QStringLiteral("/outside");
    IlvoFixture().write(outside.toStdString());
    open();
    // The model's own folder is a link: the link goes, what it points to stays.
    QDir().mkpath(supportDir + QStringLiteral("/ilvo/models"));
    // The target holds a complete checkpoint, so deleting anything through the link would show in
    // the check on it below.
    ASSERT_TRUE(QFile::link(outside, own(IlvoRunner::defaultModel())));
    auto task = runner().remove(IlvoRunner::defaultModel());
    ASSERT_TRUE(QTest::qWaitFor([&] { return task.isReady(); }, 20000));
    EXPECT_FALSE(QFileInfo(own(IlvoRunner::defaultModel())).isSymLink());
    EXPECT_TRUE(IlvoRunner::complete(outside));
    // A link on the way to the folder: nothing is removed.
    QDir(supportDir + QStringLiteral("/ilvo")).removeRecursively();
    QDir().mkpath(supportDir + QStringLiteral("/ilvo"));
    ASSERT_TRUE(QFile::link(dir, supportDir + QStringLiteral("/ilvo/models")));
    // The folder this model's path leads to through the link, with "--" for the slash. Following
    // the link would delete it.
    QDir().mkpath(dir + QStringLiteral("/b71d402--ilvo-mlx"));
    auto through = runner().remove(QStringLiteral("b71d402/ilvo-mlx"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return through.isReady(); }, 20000));
    EXPECT_TRUE(QFileInfo::exists(dir + QStringLiteral("/b71d402--ilvo-mlx")));
    // Uninstall removes the Ilvo folder (a link inside it as a link) and the hub caches.
    IlvoFixture().write(hubSnapshot(QStringLiteral("b71d402/ilvo-mlx")).toStdString());
    // Takes effect before it returns, so the checks follow without a wait.
    runner().uninstall();
    EXPECT_FALSE(QFileInfo::exists(supportDir + QStringLiteral("/ilvo")));
    EXPECT_FALSE(QFileInfo::exists(IlvoRunner::hubFolder(QStringLiteral("b71d402/ilvo-mlx"))));
    EXPECT_TRUE(QFileInfo::exists(dir + QStringLiteral("/b71d402--ilvo-mlx")));
    EXPECT_TRUE(IlvoRunner::complete(outside));
    EXPECT_EQ(runner().status(), QStringLiteral("notInstalled"));
}

// The address rule applies to the target of a redirect too, not just to the first address.
TEST_F(IlvoInstallTest, RedirectsAwayFromLoopbackHttpAreRefused) {
    // Never connects: the address is refused before any request is made.
    server->redirectTo = QStringLiteral("http://192.0.2.1/org/model/resolve/main/model.safetensors");
    open();
    runner().install(QStringLiteral("org/model"));
    ASSERT_TRUE(waitInstalled());
    EXPECT_EQ(runner().status(),
              QStringLiteral(
                  "failed(\"Only https addresses are downloaded (http://192.0.2.1/org/model/resolve/main/"
                  "model.safetensors)\")"));
    // The one request is the first file, which the server answered with the redirect; the refusal
    // ends the install there.
    EXPECT_EQ(server->requests.size(), 1);
}

// Checks the rule and the building of addresses as plain functions, without an app or a server.
TEST(IlvoDownloadAddress, OnlyHttpsOrLoopbackHttp) {
    // Plain http passes for the whole loopback range, in both address families, and for localhost.
    // A private network address does not count as loopback, nor does a host name that merely
    // begins like one. The last case has the right scheme but no host.
    const struct {
        const char* url;
        bool allowed;
    } cases[] = {
        {"https://huggingface.co/a/b/resolve/main/x", true},
        {"https://cdn-lfs.example.org/x", true},
        {"http://127.0.0.1:8080/x", true},
        {"http://127.1.2.3/x", true},
        {"http://localhost:9/x", true},
        {"http://[::1]:9/x", true},
        {"http://huggingface.co/x", false},
        {"http://127.0.0.1.example.com/x", false},
        {"http://10.0.0.1/x", false},
        {"ftp://127.0.0.1/x", false},
        {"file:///etc/passwd", false},
        {"https:///x", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HFDownload::allowed(QUrl(QString::fromUtf8(c.url))), c.allowed) << c.url;
    // The base's trailing slash is not doubled, and the folder slash inside the file name stays.
    // The space, "#" and "?" are escaped; left bare, the last two would start a fragment and a
    // query and cut the path short.
    EXPECT_EQ(HFDownload::address(QStringLiteral("https://hub.test/"), QStringLiteral("org/m"),
                                  QStringLiteral("tokenizer/to ken#?.json"))
                  .toString(QUrl::FullyEncoded),
              QStringLiteral("https://hub.test/org/m/resolve/main/tokenizer/to%20ken%23%3F.json"));
}

// Works on the stored settings alone, so the app is not started.
TEST_F(IlvoInstallTest, TheCatalogueListsBuiltInModelsThenCustomOnes) {
    Defaults& d = store();
    EXPECT_EQ(IlvoCatalog::all(d).size(), 3);
    EXPECT_EQ(IlvoCatalog::all(d)[0].id, IlvoRunner::defaultModel());
    // One id is built in, one is new and one is malformed. Only the new one adds an entry, which
    // gives 3 + 1 = 4.
    d.set(
        QStringLiteral("ilvoCustomModels"),
        QStringList{QStringLiteral("b71d402/ilvo-mlx"), QStringLiteral("me/mine"), QStringLiteral("../bad")});
    const QList<IlvoCatalog::Model> all = IlvoCatalog::all(d);
    ASSERT_EQ(all.size(), 4);
    EXPECT_EQ(all[3], (IlvoCatalog::Model{
                          QStringLiteral("me/mine"), QStringLiteral("me/mine"),
                          QStringLiteral("A Hugging Face model you added. It has to be a Ilvo checkpoint."),
                          QStringLiteral("As published"), QString()}));
    EXPECT_EQ(IlvoCatalog::size(d, QStringLiteral("b71d402/ilvo-mlx")), QStringLiteral("≈ 850 MB"));
    // An id the catalogue does not know has an empty size.
    EXPECT_EQ(IlvoCatalog::size(d, QStringLiteral("x/y")), QString());
    IlvoCatalog::remember(d, QStringLiteral("me/mine"));
    IlvoCatalog::remember(d, IlvoRunner::defaultModel());
    // Neither call added anything: one id was already stored and the other is built in. This
    // counts the raw setting, so the malformed id is still among the three.
    EXPECT_EQ(d.stringList(QStringLiteral("ilvoCustomModels"))->size(), 3);
    d.set(QStringLiteral("ilvoCustomModels"),
          QStringList{QStringLiteral("me/mine"), QStringLiteral("x/y"), QStringLiteral("me/mine")});
    // Forgetting removes every occurrence of the id, including duplicates, and leaves the rest.
    IlvoCatalog::forget(d, QStringLiteral("me/mine"));
    EXPECT_EQ(d.stringList(QStringLiteral("ilvoCustomModels")), QStringList{QStringLiteral("x/y")});
}

}  // namespace
