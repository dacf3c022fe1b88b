// AppState over the real core on the test's temporary home: it opens the index in the support
// folder, scans a generated tree through scan(roots:), and the job list, the toast and the
// revision say what the scan did.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTest>
#include <functional>

#include "AppRoot.h"
#include "AppState.h"
#include "Core.h"
#include "FileItem.h"
#include "Fmt.h"
#include "KeepAwake.h"
#include "ScanStart.h"
#include "TestMain.h"
#include "TrashActions.h"
#include "TrashRequest.h"

namespace {

class CountingKeepAwake final : public KeepAwake {
  public:
    Token begin(const QString&) override { return ++begun; }
    void end(Token) override { ++ended; }
    Token begun = 0;
    int ended = 0;
};

// Whether `detail` is one of the texts the scan job shows while a scan runs.
bool isPhaseDetail(const QString& detail) {
    static const QRegularExpression walking(QStringLiteral("^[0-9,]+ files · .+ · .*$"));
    static const QRegularExpression counted(
        QStringLiteral("^(Reading last-opened dates|Checking duplicates) · [0-9,]+/[0-9,]+$"));
    return walking.match(detail).hasMatch() || counted.match(detail).hasMatch() ||
           detail == QStringLiteral("Saving index…");
}

// The finished photo-analysis jobs.
int lookedAt(const AppState& state) {
    int n = 0;
    for (const Activity::Job& job : state.activity()->recent())
        if (job.title == QStringLiteral("Looking at photos")) ++n;
    return n;
}

TEST(AppStateRealCore, ScansATreeOnTheTemporaryHome) {
    const QString tree = QDir::homePath() + QStringLiteral("/Projects");
    int files = 0;
    for (int i = 0; i < 60; ++i) {
        TestEnv::writeFile(tree + QStringLiteral("/src/part%1/file%2.txt").arg(i % 6).arg(i),
                           TestEnv::randomBytes(3000 + i * 97, quint32(i)));
        ++files;
    }
    TestEnv::writeFile(tree + QStringLiteral("/media/clip.mov"), TestEnv::randomBytes(400000, 1000));
    TestEnv::writeFile(tree + QStringLiteral("/media/clip copy.mov"),
                       TestEnv::randomBytes(400000, 1000));  // a duplicate pair
    files += 2;

    CountingKeepAwake keepAwake;
    AppRoot::Deps deps;
    deps.keepAwake = &keepAwake;
    AppRoot root(std::move(deps));
    AppState& state = root.state();
    ASSERT_FALSE(state.error().has_value()) << state.errorText().toStdString();
    EXPECT_TRUE(QFileInfo::exists(Core::supportDir() + QStringLiteral("/index.sqlite")));

    QStringList details;
    QObject::connect(state.activity(), &Activity::jobsChanged, [&] {
        const Activity::Job& j = state.activity()->jobs().front();
        if (!j.title.startsWith(QStringLiteral("Scanning"))) return;
        if (j.state == Activity::State::running && !j.detail.isEmpty() &&
            (details.isEmpty() || details.back() != j.detail))
            details.append(j.detail);
    });

    QUuid job;
    ASSERT_TRUE(TestEnv::startScan(state, QStringList{tree + QStringLiteral("/")}, &job));
    EXPECT_EQ(state.activity()->job(job)->title, QStringLiteral("Scanning ~/Projects"));
    EXPECT_TRUE(state.activity()->keepingAwake());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !state.scanRun()->job().has_value(); }, 120000));

    ASSERT_TRUE(state.scanRun()->progress().has_value());
    const ScanProgress& p = *state.scanRun()->progress();
    EXPECT_EQ(p.state, QStringLiteral("done"));
    EXPECT_EQ(p.files, files);
    EXPECT_EQ(p.errors, 0);
    const QString size = Fmt::bytes(p.bytes);
    const Activity::Job* j = state.activity()->job(job);
    EXPECT_EQ(j->state, Activity::State::done);
    EXPECT_EQ(j->detail, QStringLiteral("%1 files · %2").arg(files).arg(size));
    EXPECT_EQ(j->progress, 1.0);
    EXPECT_EQ(state.toast(), Toast(QStringLiteral("Scan finished: %1 files, %2").arg(files).arg(size)));
    // Photo analysis follows the scan and looks at the two clips (unreadable ones): its pass
    // holds the computer awake too and bumps the revision once more when it ends.
    ASSERT_TRUE(QTest::qWaitFor([&] { return lookedAt(state) == 1; }, 60000));
    EXPECT_EQ(state.revision(), 2);
    EXPECT_FALSE(state.activity()->keepingAwake());
    EXPECT_EQ(keepAwake.ended, 2);
    for (const QString& d : details) EXPECT_TRUE(isPhaseDetail(d)) << d.toStdString();

    // A second scan is accepted once the first has ended, and bumps the revision once more.
    ASSERT_TRUE(TestEnv::startScan(state, QStringList{tree + QStringLiteral("/src")}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !state.scanRun()->job().has_value(); }, 120000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return lookedAt(state) == 2; }, 60000));
    EXPECT_EQ(state.revision(), 4);
    QStringList titles;
    for (const Activity::Job& job : state.activity()->recent()) titles << job.title;
    EXPECT_EQ(titles,
              (QStringList{QStringLiteral("Looking at photos"), QStringLiteral("Scanning ~/Projects/src"),
                           QStringLiteral("Looking at photos"), QStringLiteral("Scanning ~/Projects")}));
}

// Browse on a folder that was moved away from outside, then "Move to Trash…" on a file in it:
// the move failed with "No such file or directory" and the folder kept counting the file. The
// index now forgets the gone folder as a scan would. So too when a plain file stands where the
// folder was (the move fails with "Not a directory"): the folder's rows go, the file is read.
TEST(AppStateRealCore, TrashingAFileWhoseFolderIsGoneTakesItOutOfTheIndex) {
    const struct {
        const char* parent;
        std::function<bool(const QString& folder)> takeAway;
        qint64 filesLeft;  // in the parent, once the folder is gone
    } cases[] = {
        {"Documents",
         [](const QString& folder) {
             return QDir().rename(folder, QDir::homePath() + QStringLiteral("/Notes elsewhere"));
         },
         1},
        {"Papers",
         [](const QString& folder) {
             return QDir(folder).removeRecursively() && !TestEnv::writeFile(folder, "a file now").isEmpty();
         },
         2},
    };
    QStringList roots;
    for (const auto& c : cases) {
        const QString parent = QDir::homePath() + QLatin1Char('/') + QLatin1String(c.parent);
        for (int i = 0; i < 3; ++i)
            TestEnv::writeFile(parent + QStringLiteral("/Notes/note-000%1.md").arg(i),
                               TestEnv::randomBytes(2000, quint32(i)));
        TestEnv::writeFile(parent + QStringLiteral("/thesis.tex"), TestEnv::randomBytes(5000, 9));
        roots.append(parent);
    }

    CountingKeepAwake keepAwake;
    AppRoot::Deps deps;
    deps.keepAwake = &keepAwake;
    AppRoot root(std::move(deps));
    AppState& state = root.state();
    ASSERT_TRUE(TestEnv::startScan(state, roots));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !state.scanRun()->job().has_value(); }, 120000));
    const auto listing = [&root](const QString& path) {
        nlohmann::json request = {{"op", "folder"}, {"path", path.toStdString()}};
        return TestEnv::waitFor(root.core().query<FolderListing>(std::move(request)));
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.parent);
        const QString parent = QDir::homePath() + QLatin1Char('/') + QLatin1String(c.parent);
        const QString notes = parent + QStringLiteral("/Notes");
        ASSERT_EQ(listing(parent).folders.size(), 1);
        EXPECT_EQ(listing(parent).folder->fileCount, 4);

        ASSERT_TRUE(c.takeAway(notes));
        TestEnv::waitFor(state.trashActions()->performTrash(
            TrashRequest({{notes + QStringLiteral("/note-0000.md"), 2000}}, QStringLiteral("manual"))));
        EXPECT_FALSE(state.hasError()) << state.errorText().toStdString();
        EXPECT_EQ(state.toastText(), QStringLiteral("Nothing to move: note-0000.md was already gone"));
        const FolderListing after = listing(parent);
        EXPECT_TRUE(after.folders.isEmpty());
        ASSERT_TRUE(after.folder.has_value());
        EXPECT_EQ(after.folder->fileCount, c.filesLeft);
        EXPECT_FALSE(listing(notes).folder.has_value());
    }
}

}  // namespace
