// Folder archiving through the documents engine of the application state, over the real core,
// the real Trash and bsdtar in the test's home: the first free archive name, hard and symbolic
// links, the History records and their undo, an empty folder, and Stop.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QTest>

#include "AppState.h"
#include "ArchiveEncoder.h"
#include "BuiltState.h"
#include "Core.h"
#include "EditItem.h"
#include "FileMove.h"
#include "Fmt.h"
#include "PhotosLibrary.h"
#include "ShrinkEngine.h"
#include "ShrinkFixture.h"
#include "TestMain.h"
#include "Tools.h"
#include "Trash.h"

namespace {

using shrinktest::NoKeepAwake;

// The order of the members matters: the application root is handed a bare pointer to keepAwake,
// and members are destroyed in reverse order, so keepAwake has to be declared before state to
// outlive it.
struct Fixture {
    NoKeepAwake keepAwake;
    BuiltState state;

    Fixture() {
        AppRoot::Deps deps;
        deps.keepAwake = &keepAwake;
        state.reset(std::make_unique<AppRoot>(std::move(deps)));
    }
    ShrinkEngine& docs() { return state.root().shrinkDocs(); }

    // Archives and waits for the revision that ends the work.
    void archive(const QString& folder, DocSettings::ArchiveFormat format, bool stopAtOnce = false) {
        // Read before the work starts, so that a revision raised while archiveFolder is still
        // running is also seen by the wait below.
        const qint64 revision = state->revision();
        docs().archiveFolder(folder, format);
        // Stops the job before control returns to the event loop. This needs archiveFolder to have
        // listed its activity by the time it returns, since first() on an empty list is not
        // allowed.
        if (stopAtOnce) state->activity()->stop(state->activity()->running().first().id);
        // A failed ASSERT here returns from archive() only, not from the test that called it, so
        // the caller's next lines still run after a timeout of 60 seconds.
        ASSERT_TRUE(QTest::qWaitFor([&] { return state->revision() > revision; }, 60000));
    }
    // The newest job comes first in recent(), which is how a test with two archives in a row reads
    // the second one's result. The list must not be empty.
    Activity::State lastJob() const { return state->activity()->recent().first().state; }
};

// QDir::Hidden is needed because the names start with a dot; without it the list would be empty
// whatever was left behind. Only files are looked for, and only directly in the given folder.
QStringList hiddenLeftovers(const QString& folder) {
    return QDir(folder).entryList({QStringLiteral(".corvane-*")}, QDir::Files | QDir::Hidden);
}

TEST(FolderArchive, ListingCountsLinksOnceForBytesAndEveryTimeForAll) {
    const QString folder = TestEnv::freshDir(QStringLiteral("listing"));
    TestEnv::writeFile(folder + QStringLiteral("/one"), TestEnv::randomBytes(1'000'000, 3));
    ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/sub")));
    // The system call is used because QFile::link makes a symbolic link on Unix. The second name
    // is hidden and in a subfolder, so the count of 2 below also shows that the listing goes down
    // into folders and takes in dot files.
    ASSERT_EQ(::link(QFile::encodeName(folder + QStringLiteral("/one")).constData(),
                     QFile::encodeName(folder + QStringLiteral("/sub/.two")).constData()),
              0);
    // The symbolic link adds nothing to the listing: files stays at 2 and all at 2,000,000.
    QFile::link(QStringLiteral("one"), folder + QStringLiteral("/link"));
    const ShrinkEngine::FolderListing listing = ShrinkEngine::folderListing(folder);
    EXPECT_EQ(listing.files, 2);
    EXPECT_EQ(listing.bytes, 1'000'000);
    EXPECT_EQ(listing.all, 2'000'000);
    // Disk use is rounded up to whole blocks, so it gets a range: with 4096-byte blocks, 1,000,000
    // bytes take 245 blocks, or 1,003,520 bytes. Counting the hard link twice would go past
    // 2,000,000.
    EXPECT_GE(listing.disk, 1'000'000);
    EXPECT_LT(listing.disk, 1'100'000);
    EXPECT_EQ(ShrinkEngine::folderListing(folder + QStringLiteral("/missing")),
              ShrinkEngine::FolderListing{});
}

TEST(FolderArchive, ArchivesUnderTheFirstFreeNameAndUndoesFromHistory) {
    if (!Tools::find(QStringLiteral("bsdtar"))) GTEST_SKIP() << "bsdtar is not installed";
    const QString work = QDir::homePath() + QStringLiteral("/Work");
    const QString folder = work + QStringLiteral("/Projects");
    const QByteArray big = TestEnv::randomBytes(1'000'000, 5);
    TestEnv::writeFile(folder + QStringLiteral("/plan a.txt"), QByteArray(20000, 'a'));
    TestEnv::writeFile(folder + QStringLiteral("/data/big.bin"), big);
    ASSERT_EQ(::link(QFile::encodeName(folder + QStringLiteral("/data/big.bin")).constData(),
                     QFile::encodeName(folder + QStringLiteral("/data/big copy.bin")).constData()),
              0);
    QFile::link(QStringLiteral("/etc/hostname"), folder + QStringLiteral("/outside"));
    // The plain name and the one numbered 2 are both taken, so the first free name is "Projects
    // 3.tar.xz".
    TestEnv::writeFile(work + QStringLiteral("/Projects.tar.xz"), "taken");
    TestEnv::writeFile(work + QStringLiteral("/Projects 2.tar.xz"), "taken too");
    // Taken while the folder is still in place, since archiving moves it away. The toast, the
    // History record and the state after undo are all compared with it. The three files are the
    // text and both names of big.bin; the symbolic link is not counted.
    const ShrinkEngine::FolderListing listing = ShrinkEngine::folderListing(folder);
    ASSERT_EQ(listing.files, 3);

    Fixture f;
    ASSERT_TRUE(ShrinkEngine::canArchive(folder));
    f.archive(folder, DocSettings::ArchiveFormat::tarXz);
    ASSERT_FALSE(f.state->hasError()) << f.state->errorText().toStdString();
    const QString out = work + QStringLiteral("/Projects 3.tar.xz");
    EXPECT_FALSE(QFileInfo::exists(folder));
    ASSERT_TRUE(QFileInfo::exists(out));
    EXPECT_EQ(TestEnv::readFile(work + QStringLiteral("/Projects.tar.xz")), QByteArray("taken"));
    EXPECT_EQ(ArchiveEncoder::listing(out).files, 3);
    // The folder is the archive's top entry; the link went in as a link.
    const QByteArray listed =
        Tools::output(*Tools::find(QStringLiteral("bsdtar")), {QStringLiteral("-tvf"), out});
    EXPECT_TRUE(listed.contains("Projects/outside -> /etc/hostname")) << listed.toStdString();
    EXPECT_TRUE(hiddenLeftovers(work).isEmpty());
    EXPECT_EQ(f.lastJob(), Activity::State::done);
    ASSERT_TRUE(f.state->toast().has_value());
    EXPECT_EQ(f.state->toast()->text, QStringLiteral("Archived Projects · ") + Fmt::bytes(listing.disk) +
                                          QStringLiteral(" → ") + Fmt::bytes(QFileInfo(out).size()) +
                                          QStringLiteral(". Undo in History"));

    nlohmann::json batches = {{"op", "edit_batches"}};
    const QList<EditBatch> listedBatches =
        TestEnv::waitFor(Core::shared().query<QList<EditBatch>>(std::move(batches)));
    // The count is absolute, so this test needs a History that held no edit batches before it.
    ASSERT_EQ(listedBatches.size(), 1);
    EXPECT_TRUE(listedBatches[0].batch.contains(QStringLiteral("-arc-")));
    nlohmann::json request = {{"op", "edit_items"}, {"batch", listedBatches[0].batch.toStdString()}};
    const QList<EditItem> edits = TestEnv::waitFor(Core::shared().query<QList<EditItem>>(std::move(request)));
    // The whole folder is one edit, however many files it held.
    ASSERT_EQ(edits.size(), 1);
    EXPECT_EQ(edits[0].original, folder);
    EXPECT_EQ(edits[0].output, out);
    // What the folder took on disk, not its byte length.
    EXPECT_EQ(edits[0].before, listing.disk);
    EXPECT_EQ(edits[0].after, QFileInfo(out).size());
    EXPECT_EQ(edits[0].detail,
              QStringLiteral("Folder archived as tar.xz · 3 files checked · folder moved to Trash"));
    ASSERT_TRUE(edits[0].trashed.has_value());

    QStringList alerts;
    // Problems met during the undo are gathered in alerts, which has to live until the wait is
    // over.
    TestEnv::waitFor(ShrinkEngine::undo(edits, shrinktest::realUndoLinks(f.state->activity(), &alerts)));
    EXPECT_TRUE(alerts.isEmpty()) << alerts.join(QLatin1Char('\n')).toStdString();
    EXPECT_FALSE(QFileInfo::exists(out));
    EXPECT_EQ(TestEnv::readFile(folder + QStringLiteral("/data/big copy.bin")), big);
    // Equality also covers the hard link: bytes has to be 1,020,000 again while all is 2,020,000.
    // Two separate copies of big.bin would raise bytes to 2,020,000.
    EXPECT_EQ(ShrinkEngine::folderListing(folder), listing);
}

TEST(FolderArchive, AnEmptyFolderOrAStopLeavesEverythingAsItWas) {
    if (!Tools::find(QStringLiteral("bsdtar"))) GTEST_SKIP() << "bsdtar is not installed";
    const QString work = QDir::homePath() + QStringLiteral("/Stuff");
    const QString empty = work + QStringLiteral("/Empty");
    // Subfolders and a symbolic link do not count as files, so this folder is refused although it
    // is not bare.
    QDir().mkpath(empty + QStringLiteral("/only/folders"));
    QFile::link(QStringLiteral("/etc/hostname"), empty + QStringLiteral("/a link"));
    const QString kept = work + QStringLiteral("/Kept");
    for (int i = 0; i < 20; ++i)
        TestEnv::writeFile(kept + QStringLiteral("/f%1.bin").arg(i),
                           TestEnv::randomBytes(200'000, quint32(i)));

    Fixture f;
    f.archive(empty, DocSettings::ArchiveFormat::tarXz);
    EXPECT_EQ(f.state->errorText(),
              QStringLiteral("Could not archive Empty: The folder has no files. The folder is unchanged."));
    EXPECT_EQ(f.lastJob(), Activity::State::failed);
    EXPECT_TRUE(QFileInfo(empty).isDir());
    // The error would otherwise remain and fail the hasError check after the next archive.
    f.state->clearError();

    // A stop ends as cancelled and raises no error, unlike the failure above.
    f.archive(kept, DocSettings::ArchiveFormat::tarXz, true);
    EXPECT_FALSE(f.state->hasError()) << f.state->errorText().toStdString();
    EXPECT_EQ(f.lastJob(), Activity::State::cancelled);
    EXPECT_EQ(ShrinkEngine::folderListing(kept).files, 20);
    EXPECT_TRUE(hiddenLeftovers(work).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(work + QStringLiteral("/Kept.tar.xz")));
}

// The fault: a folder whose move to the Trash failed after part of it went (its whole copy stays
// in the Trash) was told as "The folder is unchanged". A move refused before anything of the
// folder went still says so; one refused partway says where the whole copy is instead. Either
// way the archive goes and History holds nothing. (Moves are made across file systems; the
// archive's own move into place takes the first removal.)
TEST(FolderArchive, AFolderTheTrashCouldNotTakeWholeIsNotCalledUnchanged) {
    if (!Tools::find(QStringLiteral("bsdtar"))) GTEST_SKIP() << "bsdtar is not installed";
    Fixture f;
    const auto editBatches = [] {
        nlohmann::json request = {{"op", "edit_batches"}};
        return TestEnv::waitFor(Core::shared().query<QList<EditBatch>>(std::move(request))).size();
    };
    // Compared as a difference, because earlier tests may have left batches in History.
    const qsizetype before = editBatches();
    // The number is how many removals succeed before the rest fail. With 1, the archive's own move
    // uses it up and both files stay in the folder. With 2, one file of the folder also goes
    // before the refusal, which leaves 1.
    for (const int succeeding : {1, 2}) {
        const QString work = QDir::homePath() + QStringLiteral("/Refused") + QString::number(succeeding);
        const QString folder = work + QStringLiteral("/Letters");
        TestEnv::writeFile(folder + QStringLiteral("/a.txt"), QByteArray(3000, 'a'));
        TestEnv::writeFile(folder + QStringLiteral("/b.txt"), QByteArray(3000, 'b'));
        FileMove::forceRoute(FileMove::Route::AcrossFileSystems);
        FileMove::failRemovalsAfter(succeeding, EACCES);
        f.archive(folder, DocSettings::ArchiveFormat::tarXz);
        // Both settings are made outside the fixture and would carry over to later moves, so they
        // are put back before anything is checked.
        FileMove::failRemovalsAfter(0, 0);
        FileMove::forceRoute(FileMove::Route::System);
        const QString alert = f.state->errorText();
        EXPECT_TRUE(alert.startsWith(QStringLiteral("Could not archive Letters: "))) << alert.toStdString();
        if (succeeding == 1) {
            EXPECT_TRUE(alert.endsWith(QStringLiteral(": Permission denied. The folder is unchanged.")))
                << alert.toStdString();
            EXPECT_EQ(ShrinkEngine::folderListing(folder).files, 2);
        } else {
            // The copy is expected under the plain name Letters, so the first round must not have
            // left an item of that name in the Trash.
            EXPECT_TRUE(
                alert.endsWith(QStringLiteral("), so a whole copy stays at ~/.local/share/Trash/files/"
                                              "Letters.")))
                << alert.toStdString();
            EXPECT_EQ(ShrinkEngine::folderListing(folder).files, 1);
        }
        EXPECT_EQ(f.lastJob(), Activity::State::failed);
        EXPECT_FALSE(QFileInfo::exists(work + QStringLiteral("/Letters.tar.xz")));
        EXPECT_TRUE(hiddenLeftovers(work).isEmpty());
        f.state->clearError();
    }
    EXPECT_EQ(editBatches(), before);
}

}  // namespace
