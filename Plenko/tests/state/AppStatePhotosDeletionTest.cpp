// AppState's deletion of photo-library items over the fake library: access (limited counts as
// granted), the job, the "photos" batch, the toast and the alerts; and a request of files and
// Photos items, which becomes two jobs and two batches, files first.
#include "TrashFixture.h"

namespace fake {
namespace {

// Each test seeds an in-memory photo library, hands paths to the trash actions and waits for the
// returned task. It then checks both sides of the result: what the user sees (job, toast, alert)
// and what was written (the change given to the library and the trash_record requests sent to the
// core). The fake's status, granting and failure fields steer the outcome, so they are set before
// the call they are meant for. Job counts and the revision are read just before a call and
// compared as differences, since one running application serves several calls.
const QString kPhotoA = QStringLiteral("photos://11111111-2222-3333-4444-555555555555/L0/001/IMG_1.HEIC");
const QString kPhotoB = QStringLiteral("photos://66666666-7777-8888-9999-000000000000/L0/001/IMG_2.HEIC");

const QString kAccessAlert = QStringLiteral(
    "Plenko needs access to your photo library to delete these. Allow it in Settings \u203a Permissions.");

// Puts both photos into the library after the base set-up. Tests that need a path the library
// lacks use one that is not a key of photos.assets.
class PhotosDeletionTest : public TrashStateTest {
  protected:
    void SetUp() override {
        TrashStateTest::SetUp();
        photos.assets[kPhotoA] = {QStringLiteral("11111111-2222-3333-4444-555555555555/L0/001"),
                                  QStringLiteral("IMG_1.HEIC")};
        // The asset's own name holds a slash while its path has an underscore. The record expected
        // further down ends in IMG_2.HEIC, so a raw slash leaking into the recorded path would
        // fail that comparison.
        photos.assets[kPhotoB] = {QStringLiteral("66666666-7777-8888-9999-000000000000/L0/001"),
                                  QStringLiteral("IMG/2.HEIC")};
    }
};

// Each row gives the current access, the answer the library would give if asked, whether the
// deletion goes ahead, and how many times access is requested. Only notDetermined leads to a
// request: a denied or restricted row keeps granting at authorized, so a needless request would
// show up as a deletion.
TEST_F(PhotosDeletionTest, AccessLimitedCountsAsGrantedAndDeniedGivesTheAlert) {
    const struct {
        PhotosAccess status;
        PhotosAccess granting;
        bool deletes;
        int requests;
    } cases[] = {
        {PhotosAccess::authorized, PhotosAccess::denied, true, 0},
        {PhotosAccess::limited, PhotosAccess::denied, true, 0},
        {PhotosAccess::denied, PhotosAccess::authorized, false, 0},
        {PhotosAccess::restricted, PhotosAccess::authorized, false, 0},
        {PhotosAccess::notDetermined, PhotosAccess::limited, true, 1},
        {PhotosAccess::notDetermined, PhotosAccess::denied, false, 1},
    };
    AppState& s = start();
    for (const auto& c : cases) {
        // Packs both enum values into one number, status in the tens and granting in the units, so
        // a failure tells which row it came from.
        SCOPED_TRACE(int(c.status) * 10 + int(c.granting));
        photos.status = c.status;
        photos.granting = c.granting;
        photos.accessRequests = 0;
        // The counter and the change list belong to the fake and outlive a row, so they are
        // emptied before the next one.
        photos.changes.clear();
        // A refused row leaves its alert behind, and the notDetermined and limited row that
        // follows expects no error.
        s.clearError();
        const qsizetype jobs = s.activity()->jobs().size();
        const qint64 revision = s.revision();
        TestEnv::waitFor(s.trashActions()->deleteFromPhotos({{kPhotoA, 1000}}));
        EXPECT_EQ(photos.accessRequests, c.requests);
        if (c.deletes) {
            EXPECT_EQ(photos.changes.size(), 1);
            EXPECT_EQ(s.activity()->jobs().size(), jobs + 1);
            EXPECT_FALSE(s.hasError()) << s.errorText().toStdString();
            // A deletion that goes ahead moves the revision by exactly one; a refused one must
            // leave it alone, as no job ran.
            EXPECT_EQ(s.revision(), revision + 1);
        } else {
            EXPECT_TRUE(photos.changes.isEmpty());
            EXPECT_EQ(s.activity()->jobs().size(), jobs);  // no job
            EXPECT_EQ(s.errorText(), kAccessAlert);
            EXPECT_EQ(s.revision(), revision);
        }
    }
}

TEST_F(PhotosDeletionTest, DeletesRecordsAndListsWhatIsMissing) {
    AppState& s = start();
    const QString gone = QStringLiteral("photos://AAAAAAAA-AAAA-AAAA-AAAA-AAAAAAAAAAAA/L0/001/gone.jpg");
    const QString elsewhere = home + QStringLiteral("/Pictures/Old.photoslibrary/originals/1/x.jpg");
    TestEnv::waitFor(s.trashActions()->deleteFromPhotos(
        {{kPhotoA, 1500000}, {gone, 10}, {kPhotoB, 500000}, {elsewhere, 20}}));

    // Both found items go in a single change, in the order asked, with the missing ones left out.
    EXPECT_EQ(photos.changes, (QList<QStringList>{{photos.assets[kPhotoA].id, photos.assets[kPhotoB].id}}));
    const Activity::Job& job = lastJob();
    // The title counts what was asked for, 4, while the closing detail counts what was deleted, 2.
    // The size adds up as 1500000 + 500000 = 2000000 bytes, shown as 2 MB.
    EXPECT_EQ(job.title, QStringLiteral("Deleting 4 items from Photos"));
    EXPECT_EQ(job.icon, QStringLiteral("photo.on.rectangle"));
    EXPECT_EQ(job.state, Activity::State::done);
    EXPECT_EQ(job.detail, QStringLiteral("2 deleted \u00b7 2 MB"));
    EXPECT_EQ(s.toast(),
              std::optional<Toast>(Toast(QStringLiteral(
                  "Deleted 2 items (2 MB) from Photos. They're in Recently Deleted for 30 days."))));
    // The job still ends as done; the alert alone reports the missing items, one per line in the
    // order asked, with the home folder shortened to ~.
    EXPECT_EQ(s.errorText(),
              QStringLiteral("2 items aren't in your System Photo Library, so Photos couldn't delete "
                             "them:\n") +
                  gone + QStringLiteral("\n~/Pictures/Old.photoslibrary/originals/1/x.jpg"));

    const std::vector<json> records = sent("trash_record");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_TRUE(isPhotosBatch(QString::fromStdString(records[0]["batch"].get<std::string>())));
    EXPECT_EQ(records[0]["source"], "photos");
    const json items = {
        {{"original", "photos://11111111-2222-3333-4444-555555555555/L0/001/IMG_1.HEIC"},
         {"path", kPhotoA.toStdString()},
         {"size", 1500000},
         {"source", "photos"}},
        {{"original", "photos://66666666-7777-8888-9999-000000000000/L0/001/IMG_2.HEIC"},
         {"path", kPhotoB.toStdString()},
         {"size", 500000},
         {"source", "photos"}},
    };
    EXPECT_EQ(records[0]["items"], items);
}

// With no item found, the library gets no change and the core no record, yet the job ends as done
// and both the toast and the alert appear.
TEST_F(PhotosDeletionTest, NothingFoundChangesNothingAndRecordsNothing) {
    AppState& s = start();
    const QString gone = QStringLiteral("photos://AAAAAAAA-AAAA-AAAA-AAAA-AAAAAAAAAAAA/L0/001/gone.jpg");
    TestEnv::waitFor(s.trashActions()->deleteFromPhotos({{gone, 10}}));
    EXPECT_TRUE(photos.changes.isEmpty());
    EXPECT_TRUE(sent("trash_record").empty());
    EXPECT_EQ(lastJob().state, Activity::State::done);
    EXPECT_EQ(lastJob().detail, QStringLiteral("0 deleted \u00b7 0 bytes"));
    EXPECT_EQ(
        s.toastText(),
        QStringLiteral("Deleted 0 items (0 bytes) from Photos. They're in Recently Deleted for 30 days."));
    EXPECT_EQ(
        s.errorText(),
        QStringLiteral("1 item aren't in your System Photo Library, so Photos couldn't delete them:\n") +
            gone);
}

// Code 3072 ends the job as cancelled in either error domain and raises no alert, while 3300 ends
// it as failed and puts the message in the alert.
TEST_F(PhotosDeletionTest, DecliningIsSilentAndOtherFailuresAreShown) {
    const struct {
        PhotosError error;
        Activity::State end;
        QString alert;
    } cases[] = {
        {PhotosError(PhotosError::Domain::photos, 3072, QStringLiteral("The user declined.")),
         Activity::State::cancelled, QString()},
        {PhotosError(PhotosError::Domain::general, 3072, QStringLiteral("Cancelled.")),
         Activity::State::cancelled, QString()},
        {PhotosError(PhotosError::Domain::photos, 3300, QStringLiteral("The library is busy.")),
         Activity::State::failed, QStringLiteral("Photos couldn't delete them: The library is busy.")},
    };
    AppState& s = start();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error.message().toStdString());
        photos.failure = c.error;
        // Without this, an alert from an earlier row could be taken for this row's.
        s.clearError();
        const qint64 revision = s.revision();
        TestEnv::waitFor(s.trashActions()->deleteFromPhotos({{kPhotoA, 1000}}));
        EXPECT_EQ(lastJob().state, c.end);
        // The job keeps the error's message even when the alert stays empty, so a declined
        // deletion can still be read in the activity list.
        EXPECT_EQ(lastJob().detail, c.error.message());
        EXPECT_EQ(s.errorText(), c.alert);
        // The revision moves even though nothing was deleted; what a failure must not leave behind
        // is a record in the trash log.
        EXPECT_EQ(s.revision(), revision + 1);
        EXPECT_TRUE(sent("trash_record").empty());
    }
}

TEST_F(PhotosDeletionTest, AMixedRequestMakesTwoJobsFilesFirst) {
    AppState& s = start();
    const QString a = writeFile(home + QStringLiteral("/Mixed/a.txt"), QByteArray(100, 'a'));
    const QString b = writeFile(home + QStringLiteral("/Mixed/b.txt"), QByteArray(100, 'b'));
    const QString inLibrary =
        home +
        QStringLiteral(
            "/Pictures/Photos Library.photoslibrary/originals/1/11111111-0000-0000-0000-000000000001.jpg");
    writeFile(inLibrary, QByteArray(4321, 'j'));
    photos.assets[inLibrary] = {QStringLiteral("11111111-0000-0000-0000-000000000001/L0/001"),
                                QStringLiteral("beach.jpg")};
    const qint64 revision = s.revision();
    const qsizetype jobs = s.activity()->jobs().size();

    // The two kinds are interleaved on purpose. They split into files a, b and library items
    // kPhotoA, inLibrary, kPhotoB, each group keeping its order.
    TestEnv::waitFor(s.trashActions()->performTrash(TrashRequest(
        {{kPhotoA, 10}, {a, 100}, {inLibrary, 0}, {b, 100}, {kPhotoB, 20}}, QStringLiteral("cleanup"))));

    // Stops here on a mismatch, since the next lines index the list.
    ASSERT_EQ(s.activity()->jobs().size(), jobs + 2);
    // The newest job is at the front, so the file job, started first, is at index 1.
    EXPECT_EQ(s.activity()->jobs()[1].title, QStringLiteral("Moving 2 items to Trash"));
    EXPECT_EQ(s.activity()->jobs()[0].title, QStringLiteral("Deleting 3 items from Photos"));
    EXPECT_EQ(s.revision(), revision + 2);
    const std::vector<json> records = sent("trash_record");
    ASSERT_EQ(records.size(), 2u);
    EXPECT_TRUE(isFilesBatch(QString::fromStdString(records[0]["batch"].get<std::string>())));
    // The request's own source reaches the file batch only; the library batch is recorded as
    // "photos".
    EXPECT_EQ(records[0]["source"], "cleanup");
    EXPECT_EQ(records[0]["items"].size(), 2u);
    EXPECT_TRUE(isPhotosBatch(QString::fromStdString(records[1]["batch"].get<std::string>())));
    EXPECT_EQ(records[1]["source"], "photos");
    ASSERT_EQ(records[1]["items"].size(), 3u);
    // A library file asked with size 0 is recorded with its size on disk.
    EXPECT_EQ(records[1]["items"][1]["size"], 4321);
    EXPECT_EQ(records[1]["items"][1]["path"], inLibrary.toStdString());
    // The later job's toast is the one left standing. Its size uses the length on disk: 10 + 4321
    // + 20 = 4351 bytes, shown as 4 KB.
    EXPECT_EQ(s.toastText(),
              QStringLiteral("Deleted 3 items (4 KB) from Photos. They're in Recently Deleted for 30 days."));
}

}  // namespace
}  // namespace fake
