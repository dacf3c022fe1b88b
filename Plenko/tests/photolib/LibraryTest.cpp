// The folder photo library: the command-line round trip, all-or-nothing batches (a failure
// half-way and a crash half-way), recovering and the 30-day purge.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>

#include "PhotoRecords.h"
#include "TestMain.h"
#include "photolib/Library.h"

namespace {

using photolib::Asset;
using photolib::ChangeBatch;
using photolib::Library;
using photolib::NewAsset;
using photolib::ResourceType;
using TestEnv::readFile;
using TestEnv::writeFile;

// Every file of the library outside its database, with its bytes.
QMap<QString, QByteArray> filesOf(const QString& root) {
    // Keyed by the path relative to the root and sorted by it, so two snapshots compare with ==
    // whatever order the directory walk takes.
    QMap<QString, QByteArray> out;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString rel = QDir(root).relativeFilePath(path);
        // The database's rows are compared through allAssets() instead. As the journal also lies
        // under database/, its presence never shows in a snapshot, and the crash test has to look
        // for it separately.
        if (!rel.startsWith(QLatin1String("database/")) && rel != QLatin1String(".lock"))
            out.insert(rel, readFile(path));
    }
    return out;
}

// What a finished run of the tool gave. Only standard output is kept; anything written to standard
// error is not in `out`.
struct ToolRun {
    int exitCode;
    QString out;
};

// Runs the tool to its end, waiting up to 30 seconds, and gives the output untrimmed. Callers trim
// it before splitting, since the last newline would otherwise add an empty entry.
ToolRun tool(const QStringList& args) {
    QProcess p;
    p.start(QStringLiteral(PLENKO_PHOTOS_TOOL), args);
    // An EXPECT, as gtest's ASSERT macros return without a value and so cannot stand in a function
    // that gives a result.
    EXPECT_TRUE(p.waitForFinished(30000));
    return {p.exitCode(), QString::fromLocal8Bit(p.readAllStandardOutput())};
}

class PhotoLib : public ::testing::Test {
  protected:
    // Leaves the library made but keeps no handle to it: a test opens it itself and can so pass
    // its own clock or step hook.
    void SetUp() override {
        dir = TestEnv::freshDir(QStringLiteral("lib"));
        root = dir + QStringLiteral("/L.photoslibrary");
        Library::create(root);
    }

    // The source file is written beside the library and not inside it, so making a photo after a
    // filesOf(root) snapshot doesn't change what the next snapshot finds.
    NewAsset photo(const QString& name, const QByteArray& bytes) const {
        NewAsset a;
        a.file = writeFile(dir + QLatin1Char('/') + name, bytes);
        a.originalFilename = name;
        return a;
    }

    // Adds two photos, "a.jpg" in the album "Trip", and gives their ids.
    QStringList seed(Library& library) {
        // The tests rely on the order of the two creations: ids[0] is "a.jpg", the one in the
        // album, and ids[1] is "b.jpg". Since album() finds an existing "Trip", seeding the same
        // library again reuses it.
        ChangeBatch batch;
        NewAsset a = photo(QStringLiteral("a.jpg"), "first photo");
        a.albums = {library.album(QStringLiteral("Trip")).id};
        batch.create(a);
        batch.create(photo(QStringLiteral("b.jpg"), "second photo"));
        return library.perform(batch);
    }

    QString dir;
    QString root;
};

TEST_F(PhotoLib, CommandLineRoundTrip) {
    // A second library, apart from the fixture's: `root` has already been created, and init is
    // expected to fail over an existing library.
    const QString cli = TestEnv::freshDir(QStringLiteral("cli")) + QStringLiteral("/T.photoslibrary");
    ASSERT_EQ(tool({QStringLiteral("init"), cli}).exitCode, 0);
    EXPECT_NE(tool({QStringLiteral("init"), cli}).exitCode, 0) << "init over a library";
    const QString jpg = writeFile(dir + QStringLiteral("/a.jpg"), "jpeg bytes");
    const QString mov = writeFile(dir + QStringLiteral("/clip.mov"), "movie bytes");
    const ToolRun imported = tool({QStringLiteral("import"), cli, jpg, mov, QStringLiteral("--album"),
                                   QStringLiteral("Trip"), QStringLiteral("--favorite")});
    ASSERT_EQ(imported.exitCode, 0);
    // One id per line in the order of the files on the command line, so ids[0] is the photo and
    // ids[1] the movie; the listing below is expected in the same order.
    const QStringList ids = imported.out.trimmed().split(QLatin1Char('\n'));
    ASSERT_EQ(ids.size(), 2);

    const QStringList lines = tool({QStringLiteral("list"), cli}).out.trimmed().split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0], ids[0] + QStringLiteral("\ta.jpg\timage\tfavorite\tTrip"));
    EXPECT_EQ(lines[1], ids[1] + QStringLiteral("\tclip.mov\tvideo\tfavorite\tTrip"));

    // Delete one, recover it through the tool: the same bytes come back to the same place.
    std::unique_ptr<Library> library = Library::open(cli);
    // Taken while the asset is still there: asset() gives nothing once it is deleted, and the path
    // is needed to check that the file leaves and comes back.
    const QString original = library->filePath(library->asset(ids[1])->resources.front());
    ChangeBatch removal;
    removal.remove(ids[1]);
    library->perform(removal);
    EXPECT_FALSE(QFile::exists(original));
    // `library` stays open here while the tool opens the same library from another process, so an
    // open handle must not shut others out.
    EXPECT_TRUE(tool({QStringLiteral("list"), cli}).out.contains(QStringLiteral("favorite,deleted ")));
    EXPECT_EQ(tool({QStringLiteral("recover"), cli, ids[1]}).exitCode, 0);
    EXPECT_EQ(readFile(original), "movie bytes");
    EXPECT_NE(tool({QStringLiteral("recover"), cli, ids[1]}).exitCode, 0) << "not deleted any more";

    // The same batch is performed a second time. It only describes the change, so it can be reused
    // now that the tool has recovered the asset.
    library->perform(removal);
    // The purge command takes an item deleted a moment ago, whereas the purge on opening leaves
    // items until their thirty days are over.
    EXPECT_EQ(tool({QStringLiteral("purge"), cli}).out.trimmed(), QStringLiteral("1 removed"));
    EXPECT_EQ(tool({QStringLiteral("list"), cli}).out.count(QLatin1Char('\n')), 1);
}

TEST_F(PhotoLib, ImportFlagsGiveTheirRecords) {
    const QString jpg = writeFile(dir + QStringLiteral("/p.jpg"), "bytes");
    // Each row pairs the flags of one import with a check of the asset they must give. Rows that
    // expect two resources look at index 1 only, as the loop checks that index 0 is the photo
    // itself for every row.
    const struct {
        QStringList flags;
        std::function<bool(const Asset&)> holds;
    } cases[] = {
        {{QStringLiteral("--hidden")}, [](const Asset& a) { return a.hidden && !a.favorite; }},
        {{QStringLiteral("--date"), QStringLiteral("2024-05-01T10:00:00Z")},
         [](const Asset& a) { return a.created == QDateTime(QDate(2024, 5, 1), QTime(10, 0), Qt::UTC); }},
        {{QStringLiteral("--gps"), QStringLiteral("48.5,-11.25")},
         [](const Asset& a) {
             // Latitude comes first and longitude second, in the flag as in the struct; the
             // negative second number also shows that a sign after the comma is read.
             return a.location == photolib::Location{48.5, -11.25};
         }},
        {{QStringLiteral("--cloud-only")},
         [](const Asset& a) {
             return !a.resources.front().isLocal() && a.resources.front().file.startsWith("cloud/");
         }},
        {{QStringLiteral("--live")},
         [](const Asset& a) {
             // The subtypes are a set of bits, so the live photo bit is tested by itself and
             // others may be set beside it.
             return (a.subtypes & photolib::kSubtypeLivePhoto) && a.resources.size() == 2 &&
                    a.resources[1].type == ResourceType::pairedVideo;
         }},
        {{QStringLiteral("--raw-pair")},
         [](const Asset& a) {
             return a.resources.size() == 2 && a.resources[1].type == ResourceType::alternatePhoto;
         }},
        {{QStringLiteral("--burst")},
         [](const Asset& a) { return !a.burstID.isEmpty() && a.representsBurst; }},
        {{QStringLiteral("--shared")},
         [](const Asset& a) { return a.sourceType == photolib::kSourceCloudShared; }},
        {{QStringLiteral("--synced")},
         [](const Asset& a) { return a.sourceType == photolib::kSourceSynced; }},
        {{QStringLiteral("--edited")},
         [](const Asset& a) {
             return a.hasAdjustments && a.resources.size() == 2 &&
                    a.resources[1].type == ResourceType::fullSizePhoto &&
                    a.resources[1].file.startsWith("renders/") && a.resources[1].file.endsWith("_full.jpg");
         }},
    };
    for (const auto& c : cases) {
        // All rows import the same file into the same library, which keeps growing. The checks
        // therefore go by the id the tool prints, a single one even where the asset has two
        // resources.
        const ToolRun run = tool(QStringList{QStringLiteral("import"), root, jpg} << c.flags);
        ASSERT_EQ(run.exitCode, 0) << c.flags.join(' ').toStdString();
        const std::optional<Asset> a = Library::open(root)->asset(run.out.trimmed());
        ASSERT_TRUE(a) << c.flags.join(' ').toStdString();
        EXPECT_TRUE(c.holds(*a)) << c.flags.join(' ').toStdString();
        EXPECT_EQ(a->resources.front().type, ResourceType::photo);
        EXPECT_EQ(a->resources.front().mimeType, QStringLiteral("image/jpeg"));
    }
    EXPECT_NE(tool({QStringLiteral("import"), root, jpg, QStringLiteral("--gps"), QStringLiteral("north")})
                  .exitCode,
              0);
    // `dir` exists but is the folder holding the library, so this tests the check for a library
    // and not one for a missing path.
    EXPECT_NE(tool({QStringLiteral("list"), dir}).exitCode, 0) << "not a library";
}

TEST_F(PhotoLib, CreationKeepsWhatItIsGivenAndOnlyAcceptingAlbums) {
    std::unique_ptr<Library> library = Library::open(root);
    const photolib::Album trip = library->album(QStringLiteral("Trip"));
    // The false makes an album that takes no additions. Naming it in a new asset doesn't fail the
    // batch: the asset is made and is simply not in that album, as the last check shows.
    const photolib::Album smart = library->album(QStringLiteral("Smart"), false);
    EXPECT_EQ(library->album(QStringLiteral("Trip")), trip) << "found, not made twice";
    NewAsset a = photo(QStringLiteral("x.heic"), "heic bytes");
    a.created = QDateTime(QDate(2020, 1, 2), QTime(3, 4, 5), Qt::UTC);
    a.location = photolib::Location{1.5, 2.5};
    a.favorite = true;
    a.hidden = true;
    a.albums = {trip.id, smart.id};
    ChangeBatch batch;
    // The id is settled when the creation is planned, before anything is written, and perform()
    // must hand back that same id.
    const QString planned = batch.create(a);
    ASSERT_EQ(library->perform(batch), QStringList{planned});
    const std::optional<Asset> made = library->asset(planned);
    ASSERT_TRUE(made);
    EXPECT_EQ(made->created, a.created);
    EXPECT_EQ(made->location, a.location);
    EXPECT_TRUE(made->favorite && made->hidden);
    EXPECT_EQ(made->resources.front().originalFilename, QStringLiteral("x.heic"));
    const QString uuid = made->uuid();
    // The folder is the first character of the uuid and the ending comes from the original name: a
    // uuid starting with 7 gives originals/7/<uuid>.heic.
    EXPECT_EQ(made->resources.front().file, QStringLiteral("originals/") + uuid.left(1) + QLatin1Char('/') +
                                                uuid + QStringLiteral(".heic"));
    EXPECT_EQ(library->albumsOf(planned), QList<photolib::Album>{trip});
}

TEST_F(PhotoLib, ABatchFailingHalfWayChangesNothing) {
    std::unique_ptr<Library> library = Library::open(root);
    const QStringList ids = seed(*library);
    const QList<Asset> before = library->allAssets();
    const QMap<QString, QByteArray> files = filesOf(root);

    int calls = 0;
    // The hook gets the running count of file steps and throws at the second, with the third
    // change still to come. The options' first member, the clock, is left empty.
    std::unique_ptr<Library> failing = Library::open(root, {{}, [&](int done) {
                                                                ++calls;
                                                                if (done == 2)
                                                                    throw std::runtime_error("disk full");
                                                            }});
    ChangeBatch batch;
    batch.remove(ids[0]);
    batch.remove(ids[1]);
    batch.create(photo(QStringLiteral("c.jpg"), "third"));
    EXPECT_THROW(failing->perform(batch), std::runtime_error);
    // Exactly two calls: the third change is never reached, and putting the files back doesn't
    // call the hook again.
    EXPECT_EQ(calls, 2);
    // Read through a newly opened library, so the comparison is with what the database holds and
    // not with anything the failed handle might remember.
    EXPECT_EQ(Library::open(root)->allAssets(), before);
    EXPECT_EQ(filesOf(root), files);

    // A batch naming a gone asset is refused before anything moves.
    ChangeBatch stale;
    // The valid removal comes first on purpose: if the batch were carried out one change at a
    // time, ids[0] would be gone before the missing id was met.
    stale.remove(ids[0]);
    stale.remove(QStringLiteral("00000000-0000-0000-0000-000000000000/L0/001"));
    try {
        library->perform(stale);
        ADD_FAILURE() << "a missing asset was deleted";
    } catch (const photolib::Error& e) {
        EXPECT_EQ(e.code(), photolib::Error::Code::notFound);
    }
    EXPECT_EQ(library->allAssets(), before);
}

TEST_F(PhotoLib, ACrashInsideABatchIsRolledBackOnOpen) {
    QStringList ids;
    {
        // The block closes the library before the fork, because an open SQLite connection must not
        // be carried into a child process. The temporary that reads `before` is closed at the end
        // of its statement for the same reason.
        std::unique_ptr<Library> library = Library::open(root);
        ids = seed(*library);
    }
    const QList<Asset> before = Library::open(root)->allAssets();
    const QMap<QString, QByteArray> files = filesOf(root);
    const NewAsset added = photo(QStringLiteral("c.jpg"), "third");

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The process dies between two file steps, with its transaction open.
        std::unique_ptr<Library> library = Library::open(root, {{}, [](int done) {
                                                                    // _exit() runs no destructors, so nothing is rolled
                                                                    // back or tidied on the way out, as in a real crash.
                                                                    // The code 7 tells the parent that the process ended
                                                                    // here.
                                                                    if (done == 2) _exit(7);
                                                                }});
        ChangeBatch batch;
        batch.remove(ids[0]);
        batch.create(added);
        library->perform(batch);
        // Reached only if the hook never stopped the batch. It keeps the child from running on
        // into the parent's checks, and its 0 makes the parent's check for 7 fail.
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 7);
    // Makes sure there is something to undo; had the child died before moving a file, the
    // comparisons after reopening would pass without testing the rollback.
    ASSERT_NE(filesOf(root), files) << "the crash left files moved";
    EXPECT_TRUE(QFile::exists(root + QStringLiteral("/database/journal.json")));

    std::unique_ptr<Library> reopened = Library::open(root);
    EXPECT_EQ(reopened->allAssets(), before);
    EXPECT_EQ(filesOf(root), files);
    EXPECT_FALSE(QFile::exists(root + QStringLiteral("/database/journal.json")));
}

TEST_F(PhotoLib, DeletedItemsWaitThirtyDaysAndCanBeRecovered) {
    QDateTime now(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);
    // The clock reads `now` by reference, so changing the variable moves the library's time. `now`
    // must outlive every library opened with these options.
    const Library::Options clock{[&] { return now; }, {}};
    std::unique_ptr<Library> library = Library::open(root, clock);
    const QStringList ids = seed(*library);
    const Asset first = *library->asset(ids[0]);
    const QString firstFile = library->filePath(first.resources.front());

    ChangeBatch one;
    one.remove(ids[0]);
    library->perform(one);
    EXPECT_FALSE(library->asset(ids[0]));
    // A deleted file keeps its relative path below "Recently Deleted/", so originals/X/name is
    // found at Recently Deleted/originals/X/name.
    EXPECT_EQ(readFile(root + QStringLiteral("/Recently Deleted/") + first.resources.front().file),
              "first photo");

    // Recovering puts the file and the row back, albums and all.
    library->recover(ids[0]);
    EXPECT_EQ(library->asset(ids[0]), first);
    EXPECT_EQ(readFile(firstFile), "first photo");
    EXPECT_EQ(library->albumsOf(ids[0]).size(), 1);
    // Deleted again at the same clock time, 1 March; `two` follows on 3 March. The purge below
    // needs both to be waiting with different ages.
    library->perform(one);
    now = now.addDays(2);
    ChangeBatch two;
    two.remove(ids[1]);
    library->perform(two);
    // asset() no longer finds a deleted item but allAssets() still lists it, and index 1 is the
    // second photo seeded.
    const Asset second = library->allAssets()[1];

    // 31 days after the first deletion (29 after the second) only the first is purged.
    now = now.addDays(29);
    // Opening is what purges. The new library is opened before the assignment closes the old one,
    // so for a moment both are open.
    library = Library::open(root, clock);
    const QList<Asset> left = library->allAssets();
    ASSERT_EQ(left.size(), 1);
    EXPECT_EQ(left[0].id, ids[1]);
    EXPECT_FALSE(QFile::exists(root + QStringLiteral("/Recently Deleted/") + first.resources.front().file));
    EXPECT_TRUE(QFile::exists(root + QStringLiteral("/Recently Deleted/") + second.resources.front().file));
}

TEST_F(PhotoLib, CloudBytesNeedTheNetwork) {
    std::unique_ptr<Library> library = Library::open(root);
    NewAsset a = photo(QStringLiteral("far.jpg"), "far away");
    a.cloudOnly = true;
    ChangeBatch batch;
    const QString id = batch.create(a);
    library->perform(batch);
    // The resource record is enough for write(), which decides by it and by the last argument,
    // whether the network may be used.
    const photolib::Resource r = library->asset(id)->resources.front();
    const QString out = dir + QStringLiteral("/out.jpg");
    try {
        library->write(r, out, false);
        ADD_FAILURE() << "written without the network";
    } catch (const photolib::Error& e) {
        EXPECT_EQ(e.code(), photolib::Error::Code::networkAccessRequired);
    }
    // The refusal must come before the target is created; a leftover file would also make the next
    // write fail, as it never replaces one.
    EXPECT_FALSE(QFile::exists(out));
    library->write(r, out, true);
    EXPECT_EQ(readFile(out), "far away");
    EXPECT_THROW(library->write(r, out, true), photolib::Error) << "never over an existing file";
}

// Paths read from the database and the journal that point out of the library: a record
// whose path held "../" was deleted by the purge that runs at every open, and a journal step
// with "../" was moved or deleted when the crash was rolled back. Each of these now leaves
// the files outside alone.
class HostilePaths : public PhotoLib {
  protected:
    void SetUp() override {
        // The base comes first, since the links below are placed in folders that creating the
        // library makes.
        PhotoLib::SetUp();
        outside = dir + QStringLiteral("/outside");
        ASSERT_TRUE(QDir().mkpath(outside));
        // "Recently Deleted/far" and "originals/far" are links to a folder outside the library.
        ASSERT_TRUE(QFile::link(outside, root + QStringLiteral("/Recently Deleted/far")));
        // A path through such a link holds no ".." and isn't absolute, so looking at its text
        // alone would not show that it leads out.
        ASSERT_TRUE(QFile::link(outside, root + QStringLiteral("/originals/far")));
    }

    // The records' paths to try, each naming the file `victim` outside the library: from
    // "Recently Deleted/" (the purge) or from the library's root (the journal).
    QStringList hostile(const QString& victim, bool fromDeleted) const {
        // The base folder decides how far to climb. From "Recently Deleted/", two steps up pass
        // the library's root and reach `dir`, where "outside" lies; from the root itself one step
        // is enough.
        const QString up = fromDeleted ? QStringLiteral("../../outside/") : QStringLiteral("../outside/");
        // Five forms: climbing, absolute, through the link, and two that first enter "A" and leave
        // it again. "A/./../" and "A//../" both cancel out, but a count of the path's parts that
        // includes "." or the empty part would come out one too high.
        return {up + victim, outside + QLatin1Char('/') + victim,
                (fromDeleted ? QStringLiteral("far/") : QStringLiteral("originals/far/")) + victim,
                QStringLiteral("A/./../") + up + victim, QStringLiteral("A//../") + up + victim};
    }

    // Points the first resource of the asset at `file`, in the database directly.
    void setResourceFile(const QString& id, const QString& file) const {
        PhotoRecords::setResourceFile(root, id, file);
    }

    QString outside;
};

TEST_F(HostilePaths, ThePurgeRemovesNothingOutsideTheLibrary) {
    QDateTime now(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);
    const Library::Options clock{[&] { return now; }, {}};
    const QStringList cases = hostile(QStringLiteral("victim.jpg"), true);
    // The rounds share one library: each seeds two more photos and deletes the first, and the
    // clock moves on 31 days every time.
    for (const QString& file : cases) {
        SCOPED_TRACE(file.toStdString());
        const QString victim = writeFile(outside + QStringLiteral("/victim.jpg"), "not the library's");
        std::unique_ptr<Library> library = Library::open(root, clock);
        const QStringList ids = seed(*library);
        ChangeBatch removal;
        removal.remove(ids[0]);
        library->perform(removal);
        // Changed after the deletion, since perform() refuses to remove an asset whose path leads
        // outside; this way the purge is what meets the path.
        setResourceFile(ids[0], file);
        library.reset();

        now = now.addDays(31);
        // The command-line listing opens the library and so purges too.
        library = Library::open(root, clock);
        // The record must go although its file is left alone, so a bad path doesn't keep an
        // expired row in the library.
        for (const Asset& a : library->allAssets()) EXPECT_NE(a.id, ids[0]) << "the expired record is gone";
        EXPECT_EQ(readFile(victim), "not the library's");
    }
}

TEST_F(HostilePaths, RecordsOutsideTheLibraryAreRefused) {
    std::unique_ptr<Library> library = Library::open(root);
    const QStringList ids = seed(*library);
    for (const QString& file : hostile(QStringLiteral("victim.jpg"), false)) {
        SCOPED_TRACE(file.toStdString());
        const QString victim = writeFile(outside + QStringLiteral("/victim.jpg"), "not the library's");
        // Written behind the back of the open library; the next allAssets() must read the new path
        // from the database for the checks to mean anything.
        setResourceFile(ids[1], file);
        const photolib::Resource r = library->allAssets()[1].resources.front();
        EXPECT_THROW(library->filePath(r), photolib::Error);
        EXPECT_THROW(library->write(r, dir + QStringLiteral("/copy.jpg"), true), photolib::Error);
        ChangeBatch removal;
        removal.remove(ids[1]);
        EXPECT_THROW(library->perform(removal), photolib::Error);
        EXPECT_TRUE(library->asset(ids[1])) << "the refused batch deleted nothing";
        EXPECT_EQ(readFile(victim), "not the library's");
        // The removal would have moved the file below "Recently Deleted/", so its absence there
        // shows that the victim wasn't copied in either.
        EXPECT_FALSE(
            QFile::exists(root + QStringLiteral("/Recently Deleted/") + QFileInfo(victim).fileName()));
    }
}

TEST_F(HostilePaths, AJournalStepOutsideTheLibraryIsSkipped) {
    const QString inLibrary = writeFile(root + QStringLiteral("/originals/A/mine.jpg"), "the library's");
    for (const QString& bad : hostile(QStringLiteral("victim.jpg"), false)) {
        SCOPED_TRACE(bad.toStdString());
        const QString victim = writeFile(outside + QStringLiteral("/victim.jpg"), "not the library's");
        // A neighbour named like the target with ".part" added, to show that undoing the copy step
        // doesn't remove that name outside the library either.
        writeFile(outside + QStringLiteral("/victim.jpg.part"), "not the library's either");
        // A copy to remove, a move that would fetch the victim in, and one that would send
        // the library's own file out.
        const QJsonArray steps{
            QJsonObject{
                {QStringLiteral("kind"), 0}, {QStringLiteral("from"), victim}, {QStringLiteral("to"), bad}},
            QJsonObject{{QStringLiteral("kind"), 1},
                        {QStringLiteral("from"), QStringLiteral("originals/B/fetched.jpg")},
                        {QStringLiteral("to"), bad}},
            QJsonObject{{QStringLiteral("kind"), 1},
                        {QStringLiteral("from"), bad},
                        {QStringLiteral("to"), QStringLiteral("originals/A/mine.jpg")}}};
        // A journal left at opening stands for a batch that was cut short, and its steps are
        // undone: a move is taken back from "to" to "from". The second step would so bring the
        // victim to originals/B/fetched.jpg, and the third would send mine.jpg to the outside
        // path.
        writeFile(root + QStringLiteral("/database/journal.json"),
                  QJsonDocument(QJsonObject{{QStringLiteral("batch"), QStringLiteral("cut-short")},
                                            {QStringLiteral("steps"), steps}})
                      .toJson());
        // The returned library is dropped at once, as the rollback happens during opening.
        Library::open(root);
        // The journal goes even though its steps were skipped, so the next opening doesn't meet
        // them again.
        EXPECT_FALSE(QFile::exists(root + QStringLiteral("/database/journal.json")));
        EXPECT_EQ(readFile(victim), "not the library's");
        EXPECT_EQ(readFile(victim + QStringLiteral(".part")), "not the library's either");
        EXPECT_EQ(readFile(inLibrary), "the library's");
        EXPECT_FALSE(QFile::exists(root + QStringLiteral("/originals/B/fetched.jpg")));
    }
}

}  // namespace
