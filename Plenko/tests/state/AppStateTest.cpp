// AppState's start-up over a fake core: the settings with their defaults and stored types,
// writing them back without notifying when equal, the savings reload on every revision, the
// launch switches and onboarding, the failed open, the retired model's removal, the page
// names, the trash request's split and the wiring of the services.
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QThread>
#include <atomic>

#include "ArchiveEncoder.h"
#include "AudioEncoder.h"
#include "Blocking.h"
#include "DisplayPath.h"
#include "DocSettings.h"
#include "EmbedRunner.h"
#include "ExtrasInstaller.h"
#include "IlvoRunner.h"
#include "ImageEncoder.h"
#include "Immutable.h"
#include "InPlaceCompressor.h"
#include "MediaSettings.h"
#include "OfficeEncoder.h"
#include "PDFEncoder.h"
#include "ShrinkEngine.h"
#include "SimilarFinder.h"
#include "StateFixture.h"
#include "TextEncoder.h"
#include "VideoEncoder.h"
#include "VisualAnalyzer.h"

namespace {

using fake::StateTest;

// Nothing is stored, so each value comes from the code's own defaults. Other tests rely on them,
// for example on the home folder as the only root.
TEST_F(StateTest, DefaultsOfAnEmptyStore) {
    AppState& s = start();
    EXPECT_EQ(s.scanSettings()->roots(), QStringList{QDir::homePath()});
    EXPECT_TRUE(s.scanSettings()->includeHidden());
    EXPECT_TRUE(s.scanSettings()->oneFilesystem());
    EXPECT_TRUE(s.scanSettings()->readLastUsed());
    EXPECT_TRUE(s.scanSettings()->findDupes());
    EXPECT_EQ(s.scanSettings()->dupMinKB(), 4);
    EXPECT_FALSE(s.scanSettings()->ilvoAuto());
    EXPECT_TRUE(s.scanSettings()->visionAuto());
    EXPECT_EQ(s.page(), Page::home);
    EXPECT_FALSE(s.error().has_value());
    EXPECT_FALSE(s.toast().has_value());
    EXPECT_EQ(s.revision(), 0);
    EXPECT_TRUE(s.showOnboarding());  // "onboarded" absent reads false
    // The progress record was read once at start-up.
    ASSERT_TRUE(s.scanRun()->progress().has_value());
    // The fake core has no scan yet, so the record read at start-up is an idle one and not an
    // absent one.
    EXPECT_EQ(s.scanRun()->progress()->state, QStringLiteral("idle"));
    // Reading the settings wrote nothing back.
    store().sync();
    // Only the file on disk can show this, hence the sync before it. Defaults written back here
    // would look like the user's own choice from then on.
    EXPECT_FALSE(store().contains(QStringLiteral("roots")));
}

TEST_F(StateTest, StoredSettingsAndTheirWrongTypes) {
    // The values are stored before start(), because the settings object reads them once while the
    // application is built.
    Defaults& d = store();
    d.set(QStringLiteral("roots"), QStringList{});
    d.set(QStringLiteral("dupMinKB"), QStringLiteral("16"));
    d.set(QStringLiteral("includeHidden"), QStringLiteral("NO"));  // the store's reading of a text
    d.set(QStringLiteral("oneFilesystem"), 0);
    // The default of this setting is true, so reading false shows that a value of the wrong type
    // is converted and not replaced by the default.
    d.set(QStringLiteral("readLastUsed"), QVariantList{1});  // a list reads false
    d.set(QStringLiteral("ilvoAuto"), QStringLiteral("yes"));
    d.set(QStringLiteral("visionAuto"), false);
    AppState& s = start();
    // An empty list is a stored choice, unlike a missing entry, which gives the home folder.
    EXPECT_EQ(s.scanSettings()->roots(), QStringList{});  // an empty list stays empty
    EXPECT_EQ(s.scanSettings()->dupMinKB(), 4);           // a text is no number
    EXPECT_FALSE(s.scanSettings()->includeHidden());
    EXPECT_FALSE(s.scanSettings()->oneFilesystem());
    EXPECT_FALSE(s.scanSettings()->readLastUsed());
    // This key was not stored, so the default stands next to the converted values.
    EXPECT_TRUE(s.scanSettings()->findDupes());
    EXPECT_TRUE(s.scanSettings()->ilvoAuto());
    EXPECT_FALSE(s.scanSettings()->visionAuto());
}

TEST_F(StateTest, RootsOfTheWrongTypeAndZeroKilobytes) {
    // One number among the texts spoils the whole list: the default is used, and "/a" is not
    // rescued from it.
    store().set(QStringLiteral("roots"), QVariantList{QStringLiteral("/a"), 3});
    store().set(QStringLiteral("dupMinKB"), 0);
    AppState& s = start();
    EXPECT_EQ(s.scanSettings()->roots(), QStringList{QDir::homePath()});
    // Zero is a valid stored number and is kept as it is. The minimum of 1 KB is applied only when
    // the options are sent to the core.
    EXPECT_EQ(s.scanSettings()->dupMinKB(), 0);
}

TEST_F(StateTest, AssigningASettingWritesAllEightAndNotifiesOnlyOnChange) {
    AppState& s = start();
    QSignalSpy roots(s.scanSettings(), &ScanSettings::rootsChanged);
    QSignalSpy hidden(s.scanSettings(), &ScanSettings::includeHiddenChanged);
    // Assigns the value it already has. That must not notify, but it still writes the settings,
    // which the file check below depends on.
    s.scanSettings()->setRoots(s.scanSettings()->roots());
    EXPECT_EQ(roots.size(), 0);
    // The file is read directly, so the store has to write out its pending changes first.
    store().sync();
    QFile f(dir + QStringLiteral("/settings.json"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QJsonObject written = QJsonDocument::fromJson(f.readAll()).object();
    // One assignment to the roots writes all eight keys, including the seven that were never
    // touched.
    for (const char* key : {"roots", "includeHidden", "oneFilesystem", "readLastUsed", "findDupes",
                            "dupMinKB", "ilvoAuto", "visionAuto"})
        EXPECT_TRUE(written.contains(QLatin1String(key))) << key;
    // The JSON types matter: a list or a switch saved as text would go through the conversions for
    // wrong types at the next start.
    EXPECT_TRUE(written.value(QStringLiteral("roots")).isArray());
    EXPECT_TRUE(written.value(QStringLiteral("visionAuto")).isBool());
    EXPECT_EQ(written.value(QStringLiteral("dupMinKB")).toInteger(), 4);

    s.scanSettings()->setIncludeHidden(false);
    // Repeats the same value, so only the first of the two calls may notify.
    s.scanSettings()->setIncludeHidden(false);
    EXPECT_EQ(hidden.size(), 1);
    EXPECT_EQ(store().strictBool(QStringLiteral("includeHidden")), false);
    s.scanSettings()->setRoots({QStringLiteral("/srv/data")});
    EXPECT_EQ(roots.size(), 1);
    EXPECT_EQ(store().stringList(QStringLiteral("roots")), QStringList{QStringLiteral("/srv/data")});
}

TEST_F(StateTest, EveryRevisionAssignmentReloadsTheSavings) {
    AppState& s = start();
    // Waits for the load made at start-up, 4242 being the fake's first total. Its notification
    // would otherwise arrive later and be counted by the spy below.
    ASSERT_TRUE(QTest::qWaitFor([&] { return s.lifetimeSaved() == qint64(4242); }, 5000));
    QSignalSpy revision(&s, &AppState::revisionChanged);
    QSignalSpy saved(&s, &AppState::lifetimeSavedChanged);

    {
        QMutexLocker l(&fake::state().lock);
        fake::state().savingsTotal = 5000;
    }
    s.setRevision(s.revision());  // equal: no notification, still a reload
    EXPECT_EQ(revision.size(), 0);
    // The reload runs in the background, so the new figure is awaited. The revision itself has not
    // changed and stays silent.
    ASSERT_TRUE(QTest::qWaitFor([&] { return s.lifetimeSaved() == qint64(5000); }, 5000));
    EXPECT_EQ(saved.size(), 1);

    s.setRevision(s.revision());  // the same total again: stored without a notification
    // An unchanged total sends no signal to wait for, so the queries are counted: one at start-up,
    // one for each of the two assignments, three in all.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            QMutexLocker l(&fake::state().lock);
            return fake::state().savingsQueries >= 3;
        },
        5000));
    // The count rises when the query is made, before its result is back on this thread. The short
    // wait lets a wrong notification arrive and be seen.
    QTest::qWait(20);
    EXPECT_EQ(saved.size(), 1);

    {
        QMutexLocker l(&fake::state().lock);
        fake::state().savingsFail = true;
    }
    // A real change this time: it notifies once and also triggers the fourth query, the one that
    // fails.
    s.setRevision(s.revision() + 1);
    EXPECT_EQ(revision.size(), 1);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            QMutexLocker l(&fake::state().lock);
            return fake::state().savingsQueries >= 4;
        },
        5000));
    QTest::qWait(20);
    EXPECT_EQ(s.lifetimeSaved(), qint64(5000));  // a failed load keeps the figure
}

TEST_F(StateTest, PageNames) {
    // Several names lead to the same page, for example "files", "folders" and "browse". Matching
    // is exact, so "Home" and "shrinkmedia" name no page.
    const std::pair<const char*, std::optional<Page>> cases[] = {
        {"home", Page::home},
        {"overview", Page::home},
        {"files", Page::browse},
        {"bigFiles", Page::browse},
        {"folders", Page::browse},
        {"browse", Page::browse},
        {"duplicates", Page::cleanup},
        {"rules", Page::cleanup},
        {"optimize", Page::cleanup},
        {"tidy", Page::cleanup},
        {"maintenance", Page::cleanup},
        {"maintain", Page::cleanup},
        {"cleanup", Page::cleanup},
        {"shrink", Page::shrinkMedia},
        {"compress", Page::shrinkMedia},
        {"shrinkDocs", Page::shrinkDocs},
        {"similar", Page::similar},
        {"memories", Page::memories},
        {"history", Page::history},
        {"Home", std::nullopt},
        {"", std::nullopt},
        {"shrinkmedia", std::nullopt},
    };
    for (const auto& [name, page] : cases) EXPECT_EQ(Pages::named(QString::fromUtf8(name)), page) << name;
    // Eight pages exist, and the main list holds all of them but the history, which makes seven.
    EXPECT_EQ(Pages::allCases().size(), 8);
    EXPECT_EQ(Pages::main().size(), 7);
    EXPECT_FALSE(Pages::main().contains(Page::history));
    EXPECT_EQ(Pages::shrink(), (QList<Page>{Page::shrinkMedia, Page::shrinkDocs}));
    // Each page's own name must lead back to that page. This also covers names missing from the
    // table above, such as that of the media page.
    for (Page p : Pages::allCases()) EXPECT_EQ(Pages::named(Pages::rawValue(p)), p);
}

TEST_F(StateTest, StartPageLaunchSwitch) {
    // The switch takes the same names as Pages::named(), so "files" opens the browse page.
    EXPECT_EQ(start({QStringLiteral("-startPage"), QStringLiteral("files")}).page(), Page::browse);
}

TEST_F(StateTest, StartPageWithAnUnknownNameChangesNothing) {
    // Switches come as a name followed by its value. An unknown page name leaves the home page in
    // place, and the switch after it is still read.
    AppState& s = start({QStringLiteral("-startPage"), QStringLiteral("Home"), QStringLiteral("-onboarded"),
                         QStringLiteral("YES")});
    EXPECT_EQ(s.page(), Page::home);
    // "YES" arrives as text and is read as true, the same conversion that stored settings go
    // through.
    EXPECT_FALSE(s.showOnboarding());
    s.setPageName(QStringLiteral("history"));
    EXPECT_EQ(s.page(), Page::history);
    EXPECT_EQ(s.pageName(), QStringLiteral("history"));
}

TEST_F(StateTest, AutoScanStartsAScanAndSkipsOnboarding) {
    // Scripted before start(), because the scan begins during start-up. It stays in the running
    // state for the checks.
    fake::script({fake::record("running")});
    AppState& s = start({QStringLiteral("-autoScan"), QStringLiteral("1")});
    EXPECT_FALSE(s.showOnboarding());
    QMutexLocker l(&fake::state().lock);
    // Read right after start() without waiting, so the request must have been sent by then, and
    // exactly once.
    ASSERT_EQ(fake::state().scanOptions.size(), 1u);
    EXPECT_EQ(fake::state().scanOptions[0]["roots"], nlohmann::json::array({QDir::homePath().toStdString()}));
}

TEST_F(StateTest, SelfTestSkipsOnboardingAndRunsAfterStartUp) {
    // Turns on the removal of the old model folder for this test, so the missing flag at the end
    // comes from the launch switches.
    keepClipRemoval = true;
    AppState& s = start({QStringLiteral("-selfTest"), QStringLiteral("/reports/r.json"),
                         QStringLiteral("-embedSmoke"), QStringLiteral("/models/m")});
    EXPECT_FALSE(s.showOnboarding());
    EXPECT_TRUE(selfTestRuns.isEmpty());  // in a task of its own, after the initialiser
    // The smoke run has already happened when start() returns, while the self-test is still to
    // come.
    EXPECT_EQ(smokeRuns, QStringList{QStringLiteral("/models/m")});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !selfTestRuns.isEmpty(); }, 2000));
    EXPECT_EQ(selfTestRuns, QStringList{QStringLiteral("/reports/r.json")});
    // Test runs leave the installation alone.
    EXPECT_FALSE(store().contains(QStringLiteral("mobileclipRemoved")));
}

TEST_F(StateTest, FailedOpenBecomesTheAlertAndStartUpGoesOn) {
    {
        QMutexLocker l(&fake::state().lock);
        // Has to be set before start(), since the database is opened during start-up.
        fake::state().openAnswer = -2;
    }
    AppState& s = start({QStringLiteral("-dbPath"), QStringLiteral("/nowhere/index.sqlite")});
    // The alert names both the core's answer and the path, so the user can tell which file was
    // tried.
    EXPECT_EQ(s.error(), QStringLiteral("Could not open the index database (-2) at /nowhere/index.sqlite"));
    EXPECT_TRUE(s.errorText().startsWith(QStringLiteral("Could not open")));
    EXPECT_TRUE(s.showOnboarding());
    QMutexLocker l(&fake::state().lock);
    // Exactly one attempt with the given path: a failed open is not followed by another location.
    EXPECT_EQ(fake::state().opened, std::vector<std::string>{"/nowhere/index.sqlite"});
}

TEST_F(StateTest, RetiredModelFolderIsRemovedOnce) {
    keepClipRemoval = true;
    const QString clip = supportDir + QStringLiteral("/clip");
    // A nested folder with a file in it, so removing only an empty folder would not be enough.
    QDir().mkpath(clip + QStringLiteral("/weights"));
    QFile(clip + QStringLiteral("/weights/model.bin")).open(QIODevice::WriteOnly);
    store().set(QStringLiteral("clipModel"), QStringLiteral("s2"));
    store().set(QStringLiteral("visionBackend"), QStringLiteral("clip"));
    start();
    // The old settings are gone when start() returns. The folder goes later in the background,
    // which is why only the flag is awaited.
    EXPECT_FALSE(store().contains(QStringLiteral("clipModel")));
    EXPECT_FALSE(store().contains(QStringLiteral("visionBackend")));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return store().boolValue(QStringLiteral("mobileclipRemoved")); }, 5000));
    // The flag is set after the removal has succeeded, so the folder must already be gone once the
    // flag reads true.
    EXPECT_FALSE(QFileInfo::exists(clip));
}

TEST_F(StateTest, RetiredModelFlagIsSetWhenThereIsNoFolder) {
    keepClipRemoval = true;
    start();
    // The flag means that there is nothing left to remove, so it is also set when no folder was
    // ever there.
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return store().boolValue(QStringLiteral("mobileclipRemoved")); }, 5000));
}

TEST_F(StateTest, RetiredModelFolderThatCannotBeRemovedIsTriedAgainLater) {
    keepClipRemoval = true;
    const QString clip = supportDir + QStringLiteral("/clip");
    QDir().mkpath(clip + QStringLiteral("/inner"));
    TestEnv::writeFile(clip + QStringLiteral("/inner/f"), QByteArray("f"));
    // The removal deletes what it can: this file going shows that it has run.
    const QString loose = TestEnv::writeFile(clip + QStringLiteral("/loose"), QByteArray("l"));
    // Marked immutable as root; an ordinary user cannot remove it from a folder without the write right.
    Immutable stuck(clip + QStringLiteral("/inner/f"), clip + QStringLiteral("/inner"));
    // An empty error text means the file could be marked. Without that the removal would succeed
    // and the test would prove nothing.
    ASSERT_EQ(stuck.error(), QString()) << "cannot mark a file immutable here";
    start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !QFileInfo::exists(loose); }, 10000));
    // The attempt is over once the pool is idle and its result, posted to this thread, is taken.
    ASSERT_TRUE(Blocking::queue().waitForDone(60000));
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    // A partly failed removal must not set the flag, because a set flag would keep later starts
    // from trying again.
    EXPECT_FALSE(store().contains(QStringLiteral("mobileclipRemoved")));
    EXPECT_TRUE(QFileInfo::exists(clip + QStringLiteral("/inner/f")));

    // The next start tries again, and once the folder can go it is gone for good.
    stuck.release();
    // The first application is destroyed before the second is started, so that this counts as a
    // new launch on the same store.
    app.reset();
    start();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return store().boolValue(QStringLiteral("mobileclipRemoved")); }, 10000));
    EXPECT_FALSE(QFileInfo::exists(clip));
}

TEST_F(StateTest, TrashRequestSplitsPhotosItems) {
    const QString home = QDir::homePath();
    const TrashRequest r(
        {{home + QStringLiteral("/notes.txt"), 10},
         {QStringLiteral("photos://ABC-123/L0/001/IMG_1.HEIC"), 20},
         {home + QStringLiteral("/Pictures/Photos Library.photoslibrary/originals/A/x.jpg"), 30}},
        QStringLiteral("manual"));
    EXPECT_FALSE(r.id.isNull());
    ASSERT_EQ(r.files().size(), 1);
    EXPECT_EQ(r.files()[0].size, 10);
    ASSERT_EQ(r.library().size(), 2);
    // The sizes identify the items, so 20 before 30 shows that the order of the request is kept.
    EXPECT_EQ(r.library()[0].size, 20);
    EXPECT_EQ(r.library()[1].size, 30);
    EXPECT_TRUE(r.sourceOf.isEmpty());
    // Every request gets an id of its own, so the same items asked for twice remain two separate
    // requests.
    EXPECT_NE(TrashRequest(r.items, r.source).id, r.id);
}

TEST_F(StateTest, PendingRequestsNotifyOnEveryAssignment) {
    AppState& s = start();
    QSignalSpy trash(&s, &AppState::pendingTrashChanged);
    QSignalSpy toast(&s, &AppState::toastChanged);
    // Setting "none" over "none" still notifies each time, so two calls give two signals. Toasts
    // behave differently, as shown below.
    s.setPendingTrash(std::nullopt);
    s.setPendingTrash(std::nullopt);
    EXPECT_EQ(trash.size(), 2);
    s.setToast(Toast(QStringLiteral("Moved 3 items to the Trash"), QStringLiteral("b1")));
    // An equal toast, with the same text and the same undo batch, is not announced again.
    s.setToast(Toast(QStringLiteral("Moved 3 items to the Trash"), QStringLiteral("b1")));
    EXPECT_EQ(toast.size(), 1);
    EXPECT_EQ(s.toastUndoBatch(), QStringLiteral("b1"));
    // The text is the same but the undo batch is gone, so this is a different toast and it
    // notifies.
    s.setToast(Toast(QStringLiteral("Moved 3 items to the Trash")));
    EXPECT_EQ(toast.size(), 2);
}

TEST_F(StateTest, ServicesAreWiredWeaklyAndEnginesKeepTheirEncoderOrder) {
    AppState& s = start();
    const AppRoot& r = app.root();
    // Every service must report to this one activity list, otherwise its jobs would not be shown
    // or stopped with the others.
    Activity* jobs = s.activity();
    EXPECT_EQ(r.ilvo().activity(), jobs);
    EXPECT_EQ(r.similar().activity(), jobs);
    EXPECT_EQ(r.shrinkMedia().activity(), jobs);
    EXPECT_EQ(r.shrinkDocs().activity(), jobs);
    EXPECT_EQ(r.visual().activity(), jobs);
    EXPECT_EQ(r.visual().embed(), &r.embed());
    EXPECT_EQ(r.embed().activity(), jobs);
    EXPECT_EQ(r.embed().revision(), s.indexRevision());
    EXPECT_EQ(r.extras().activity(), jobs);

    EXPECT_EQ(r.shrinkMedia().kind(), ShrinkKind::media);
    // The cast turns the address into one of the base type, so that both sides of the comparison
    // point to the same type.
    EXPECT_EQ(r.shrinkMedia().settings(), static_cast<ShrinkSettings*>(&r.mediaSettings()));
    const auto& media = r.shrinkMedia().encoders();
    ASSERT_EQ(media.size(), 3u);
    // The cast gives null when another type stands at this position, so these lines check the
    // order and not just the presence. Jobs refer to their encoder by position.
    EXPECT_NE(dynamic_cast<ImageEncoder*>(media[0].get()), nullptr);
    EXPECT_NE(dynamic_cast<VideoEncoder*>(media[1].get()), nullptr);
    EXPECT_NE(dynamic_cast<AudioEncoder*>(media[2].get()), nullptr);
    EXPECT_EQ(r.shrinkDocs().kind(), ShrinkKind::docs);
    EXPECT_EQ(r.shrinkDocs().settings(), static_cast<ShrinkSettings*>(&r.docSettings()));
    const auto& docs = r.shrinkDocs().encoders();
    // Five encoders in a fixed order, with the in-place compressor first and the text encoder
    // last.
    ASSERT_EQ(docs.size(), 5u);
    EXPECT_NE(dynamic_cast<InPlaceCompressor*>(docs[0].get()), nullptr);
    EXPECT_NE(dynamic_cast<PDFEncoder*>(docs[1].get()), nullptr);
    EXPECT_NE(dynamic_cast<OfficeEncoder*>(docs[2].get()), nullptr);
    EXPECT_NE(dynamic_cast<ArchiveEncoder*>(docs[3].get()), nullptr);
    EXPECT_NE(dynamic_cast<TextEncoder*>(docs[4].get()), nullptr);

    // No Ilvo model and no meaning model on disk yet.
    EXPECT_EQ(r.ilvo().status(), QStringLiteral("notInstalled"));
    EXPECT_TRUE(r.embed().autoIndex());
    // A default-made value stands for no tower installed. Automatic indexing is on all the same,
    // so the setting alone does not mean that indexing can run.
    EXPECT_EQ(r.embed().installedTowers(), GemmaTowers());
}

// A request or a piece of blocking work still running when a test ends used the test's answer
// function and members after they were freed (or the fake core's state during the exit).
TEST_F(StateTest, TheEndOfATestWaitsForTheRequestsAndWorkItBegan) {
    // Set by the work in the background and read on this thread, hence atomic. Being locals, they
    // are gone when the test body returns.
    std::atomic<bool> answered{false}, worked{false};
    // The function captures the locals by reference, so a request answered after the body had
    // ended would write to freed memory.
    fake::state().answer = [&](const fake::json& r) -> fake::json {
        if (r["op"] == "slow") {
            QThread::msleep(200);
            answered = true;
        }
        return {{"ok", true}};
    };
    start();
    fake::json request = {{"op", "slow"}};
    // Nothing waits for the result here or for the work below, so both are still going when the
    // tear-down begins.
    fake::core().run(std::move(request));
    Blocking::run([&] {
        QThread::msleep(200);
        worked = true;
    });
    // Called by hand while the locals still exist, to look at the state it leaves. The test
    // framework calls it again after the body, so a second call must do no harm.
    TearDown();
    // Both sides sleep for 200 ms before setting their flag, so a tear-down that did not wait
    // would find them false.
    EXPECT_TRUE(answered);
    EXPECT_TRUE(worked);
    EXPECT_FALSE(fake::state().answer) << "no later request reaches the test's answer function";
}

}  // namespace

// A plain prefix test turned /home/anna into "~a" for the home folder /home/ann.
TEST(AppStateDisplayPath, ShortensOnlyTheHomeFolderAndWhatIsInsideIt) {
    const QString home = QDir::homePath();
    EXPECT_EQ(displayPath(home), QStringLiteral("~"));
    EXPECT_EQ(displayPath(home + QStringLiteral("/Music/a")), QStringLiteral("~/Music/a"));
    // Without a slash in between this is a neighbour of the home folder whose name is one letter
    // longer, so the path stays whole.
    EXPECT_EQ(displayPath(home + QStringLiteral("a/x")), home + QStringLiteral("a/x"));
    EXPECT_EQ(displayPath(QStringLiteral("/usr/share")), QStringLiteral("/usr/share"));

    const QString ann = QStringLiteral("/home/ann");
    // The second argument replaces the real home folder, which makes the result independent of the
    // machine. The trailing slash is kept.
    EXPECT_EQ(displayPath(QStringLiteral("/home/ann/"), ann), QStringLiteral("~/"));
    EXPECT_EQ(displayPath(QStringLiteral("/home/anna"), ann), QStringLiteral("/home/anna"));
    // With "/" as the home folder every absolute path would lie inside it, so nothing is shortened
    // in that case.
    EXPECT_EQ(displayPath(QStringLiteral("/usr"), QStringLiteral("/")), QStringLiteral("/usr"));
    EXPECT_EQ(displayPath(QStringLiteral("/x"), QString()), QStringLiteral("/x"));  // no home
}
