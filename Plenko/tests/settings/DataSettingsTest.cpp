// The data tools over the fake core: the export's chooser, job, toast and alert, the index
// row of the file actually opened, the reveal and "Show Welcome Guide Again".
#include <gtest/gtest.h>

#include <QDir>
#include <QLocale>

#include "Core.h"
#include "DataSettings.h"
#include "StateFixture.h"

namespace fake {
namespace {

// Drives DataSettings from both ends: the fake core answers the export from rows and fail, and the
// chooser returns chosen. Tests change these between calls and read what was recorded in exports,
// proposals and revealed.
class Data : public StateTest {
  protected:
    void SetUp() override {
        StateTest::SetUp();
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        state().answer = [this](const json& r) -> json {
            if (r["op"] != "export") return {{"error", "unknown op"}};
            // Recorded before fail is looked at, so a refused export is counted as well. Both fail
            // and rows are read at each request, which lets one test change them between exports.
            exports.push_back(r);
            if (fail) return {{"error", "path required"}};
            return {{"ok", {{"rows", rows}, {"path", r["path"]}}}};
        };
    }

    // Starts the application state with the given arguments and builds the model on it. The
    // callbacks hold on to this fixture and to the state, so the model must go before either.
    DataSettings& make(const QStringList& args = {}) {
        AppState& s = start(args);
        DataSettings::Deps deps;
        deps.core = &core();
        deps.reveal = [this](const QString& path) { revealed.append(path); };
        deps.chooser = [this](const QString& what, const QString& proposed) {
            // The proposal is noted even when the chooser then returns nothing, which stands for
            // Cancel.
            proposals.append(what + QLatin1Char(' ') + proposed);
            return chosen;
        };
        DataSettings::Parts parts{*s.defaults(), *s.activity(), *s.notices(),
                                  [&s] { s.setShowOnboarding(true); }};
        data = std::make_unique<DataSettings>(std::move(parts), std::move(deps));
        return *data;
    }

    // New jobs are put at the front. Needs at least one job: front() on an empty list is
    // undefined.
    const Activity::Job& lastJob() { return app->activity()->jobs().front(); }

    std::vector<json> exports;
    qint64 rows = 12345;
    bool fail = false;
    std::optional<QString> chosen;
    QStringList proposals;
    QStringList revealed;
    std::unique_ptr<DataSettings> data;
};

TEST_F(Data, ExportToastsTheRowsAndEndsTheJob) {
    const QString home = QDir::homePath();
    DataSettings& d = make();
    chosen = home + QStringLiteral("/Desktop/corvane-files.csv");
    d.exportCsv(QStringLiteral("files"));
    EXPECT_EQ(proposals, QStringList{QStringLiteral("files ") + home + QStringLiteral("/corvane-files.csv")});
    // The export finishes through the event loop, so its toast is awaited before the job is read.
    ASSERT_TRUE(QTest::qWaitFor([&] { return app->hasToast(); }));
    EXPECT_EQ(app->toastText(), QStringLiteral("Exported 12,345 rows"));
    EXPECT_EQ(lastJob().title, QStringLiteral("Exporting files to CSV"));
    EXPECT_EQ(lastJob().state, Activity::State::done);
    EXPECT_EQ(lastJob().detail, QStringLiteral("12,345 rows → ~/Desktop/corvane-files.csv"));
    ASSERT_EQ(exports.size(), 1u);
    EXPECT_EQ(exports[0]["what"], "files");

    // Outside the home folder the full path shows; zero rows still succeed.
    rows = 0;
    chosen = QStringLiteral("/srv/out/dups.csv");
    // Without this the wait below would end at once on the first export's toast.
    app->clearToast();
    d.exportCsv(QStringLiteral("dups"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return app->hasToast(); }));
    EXPECT_EQ(app->toastText(), QStringLiteral("Exported 0 rows"));
    EXPECT_EQ(lastJob().title, QStringLiteral("Exporting dups to CSV"));
    EXPECT_EQ(lastJob().detail, QStringLiteral("0 rows → /srv/out/dups.csv"));
}

TEST_F(Data, CancelStartsNoJobAndAFailureShowsTheAlert) {
    DataSettings& d = make();
    d.exportCsv(QStringLiteral("candidates"));
    // Gives an export started in spite of the cancel time to reach the fake core before the lists
    // are checked.
    QTest::qWait(20);
    EXPECT_TRUE(exports.empty());
    EXPECT_TRUE(app->activity()->jobs().isEmpty());

    // The core's own message must arrive unchanged in both the alert and the job's detail.
    fail = true;
    chosen = QStringLiteral("/srv/out/c.csv");
    d.exportCsv(QStringLiteral("candidates"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return app->hasError(); }));
    EXPECT_EQ(app->errorText(), QStringLiteral("path required"));
    EXPECT_FALSE(app->hasToast());
    EXPECT_EQ(lastJob().state, Activity::State::failed);
    EXPECT_EQ(lastJob().detail, QStringLiteral("path required"));
}

// The index row and its reveal named the default place even when "dbPath" opened another file.
TEST_F(Data, TheIndexRowIsTheFileOpened) {
    EXPECT_EQ(make().indexPath(), Core::supportDir() + QStringLiteral("/index.sqlite"));
    // Torn down from user to used: the model's callbacks refer to the application state, so it
    // goes first. Only then can make() start a second state with other arguments.
    data.reset();
    app.reset();
    defaults.reset();
    DataSettings& d = make({QStringLiteral("-dbPath"), QDir::homePath() + QStringLiteral("/other/p.sqlite")});
    EXPECT_EQ(d.indexDisplay(), QStringLiteral("~/other/p.sqlite"));
    // The display shortens the home folder to "~", but the reveal must get the full path, as a
    // file manager wouldn't expand it.
    d.revealIndex();
    EXPECT_EQ(revealed, QStringList{QDir::homePath() + QStringLiteral("/other/p.sqlite")});
}

TEST_F(Data, ShowWelcomeGuideAgain) {
    DataSettings& d = make({});
    // Sets up someone who has finished the guide, so both the flag and the stored key have to
    // change.
    store().set(QStringLiteral("onboarded"), true);
    app->setShowOnboarding(false);
    d.showWelcomeGuide();
    EXPECT_TRUE(app->showOnboarding());
    EXPECT_EQ(store().strictBool(QStringLiteral("onboarded")), false);
    d.showWelcomeGuide();  // already showing: it stays, and the key is written again
    EXPECT_TRUE(app->showOnboarding());
}

}  // namespace
TEST(DataSettingsUrls, AHashOrPercentInAFolderNameStaysInThePath) {
    for (const char* path :
         {"/home/a#b/corvane-files.csv", "/home/50% off/x.csv", "/home/why?/x.csv", "/home/é ü/x.csv"}) {
        const QString p = QString::fromUtf8(path);
        // Left unescaped in a URL, "#" would start a fragment and "?" a query, cutting
        // "/home/a#b/corvane-files.csv" down to "/home/a". The path must come back whole from
        // localPath.
        const QUrl url = DataSettings::fileUrl(p);
        EXPECT_TRUE(url.isLocalFile()) << path;
        EXPECT_TRUE(url.fragment().isEmpty() && url.query().isEmpty()) << path;
        EXPECT_EQ(DataSettings::localPath(url), p);
    }
    EXPECT_EQ(DataSettings::fileUrl(QStringLiteral("/home/a#b")).toString(),
              QStringLiteral("file:///home/a%23b"));
    // A URL that isn't a local file gives an empty path, not the path part of the web address.
    EXPECT_EQ(DataSettings::localPath(QUrl(QStringLiteral("https://example.org/x.csv"))), QString());
}

}  // namespace fake
