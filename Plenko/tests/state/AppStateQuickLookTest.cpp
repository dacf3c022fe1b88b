// AppState's Quick Look over the fake photo library: opening and closing, plain lists and
// lists with library items (the first item at once, the rest afterwards and at most 60), the
// toasts of an export, and following the list's selection.
#include <sys/syscall.h>
#include <unistd.h>

#include <QFile>

#include "AccessTimes.h"
#include "FakePhotosLibrary.h"
#include "StateFixture.h"
#include "TestMain.h"

namespace fake {
namespace {

QString photo(int i) {
    return QStringLiteral("photos://0A1B2C3D-4E5F-6071-8293-%1/L0/001/IMG_%2.HEIC")
        .arg(i, 12, 10, QLatin1Char('0'))
        .arg(i);
}

QUrl exportedURL(int i) {
    return QUrl::fromLocalFile(QStringLiteral("/cache/previews/%1.heic").arg(i));
}

QUrl fileURL(const QString& path) {
    return QUrl::fromLocalFile(path);
}

class QuickLookTest : public StateTest {
  protected:
    void SetUp() override {
        StateTest::SetUp();
        for (int i = 0; i < 100; ++i) photos.previews[photo(i)] = exportedURL(i);
        moreDeps = [this](AppRoot::Deps& deps) { deps.photos = &photos; };
    }

    static QStringList plainFiles(int n) {
        QStringList out;
        for (int i = 0; i < n; ++i) out.append(QStringLiteral("/home/u/f%1.txt").arg(i));
        return out;
    }

    // A 4 KiB clip in a fresh folder, its access time set well back. Empty where a read does
    // not move access times (a noatime mount), and the test then skips.
    static QString oldClip(const QString& folder, timespec& old) {
        const QString dir = TestEnv::freshDir(folder);
        if (!AccessTimes::moveOnRead(dir)) return {};
        const QString clip = TestEnv::writeFile(dir + QStringLiteral("/clip.mp4"), QByteArray(4096, 'c'));
        if (!AccessTimes::makeOld(clip)) {
            ADD_FAILURE() << "could not set the clip's access time back";
            return {};
        }
        old = AccessTimes::of(clip);
        return clip;
    }

    FakePhotosLibrary photos;
};

TEST_F(QuickLookTest, PlainListsOpenAtOnceAndAToggleCloses) {
    AppState& s = start();
    s.quickLook()->toggle({});
    EXPECT_FALSE(s.quickLook()->url().has_value());
    EXPECT_TRUE(s.quickLook()->items().isEmpty());

    const QStringList files = plainFiles(100);
    s.quickLook()->toggle(files, files[5]);
    EXPECT_EQ(s.quickLook()->url(), std::optional<QUrl>(fileURL(files[5])));
    ASSERT_EQ(s.quickLook()->items().size(), 100);  // no limit without library items
    EXPECT_EQ(s.quickLook()->items()[99], fileURL(files[99]));

    // Open: any toggle closes, whatever it is given; the list stays.
    s.quickLook()->toggle({QStringLiteral("/other.txt")}, QStringLiteral("/other.txt"));
    EXPECT_FALSE(s.quickLook()->url().has_value());
    EXPECT_EQ(s.quickLook()->items().size(), 100);

    s.quickLook()->toggle(files);  // no current: the first
    EXPECT_EQ(s.quickLook()->url(), std::optional<QUrl>(fileURL(files[0])));
    s.quickLook()->toggle({});
    s.quickLook()->toggle({}, QStringLiteral("/lonely.txt"));  // a current without a list
    EXPECT_EQ(s.quickLook()->items(), QList<QUrl>{fileURL(QStringLiteral("/lonely.txt"))});
    EXPECT_TRUE(photos.exported.isEmpty());
}

TEST_F(QuickLookTest, AListWithALibraryItemShowsTheFirstThenAtMostSixty) {
    AppState& s = start();
    QStringList list = plainFiles(100);
    list[30] = photo(30);
    list[70] = photo(70);  // beyond the limit: never exported
    s.quickLook()->toggle(list, list[10]);
    ASSERT_TRUE(QTest::qWaitFor([&] { return s.quickLook()->items().size() == 60; }, 5000));
    EXPECT_EQ(s.quickLook()->url(), std::optional<QUrl>(fileURL(list[10])));
    EXPECT_EQ(s.quickLook()->items()[10], fileURL(list[10]));
    EXPECT_EQ(s.quickLook()->items()[30], exportedURL(30));
    EXPECT_EQ(photos.exported, QStringList{photo(30)});
}

TEST_F(QuickLookTest, ALibraryItemIsExportedWithAToastFirst) {
    AppState& s = start();
    photos.held.insert(photo(1));
    s.quickLook()->toggle({photo(1), QStringLiteral("/home/u/a.txt")});
    EXPECT_EQ(s.toastText(), QStringLiteral("Getting the photo from Photos\u2026"));
    EXPECT_FALSE(s.quickLook()->url().has_value());
    photos.held.clear();
    ASSERT_TRUE(QTest::qWaitFor([&] { return s.quickLook()->items().size() == 2; }, 5000));
    EXPECT_EQ(s.quickLook()->url(), std::optional<QUrl>(exportedURL(1)));
    EXPECT_EQ(s.quickLook()->items(),
              (QList<QUrl>{exportedURL(1), fileURL(QStringLiteral("/home/u/a.txt"))}));
    EXPECT_FALSE(s.hasToast());
    EXPECT_EQ(photos.exported, QStringList{photo(1)});  // not exported again for the list
}

TEST_F(QuickLookTest, AMissingLibraryItemSaysWhyAndStaysClosed) {
    AppState& s = start();
    const QString gone = QStringLiteral("photos://0A1B2C3D-4E5F-6071-8293-FFFFFFFFFFFF/L0/001/gone.jpg");
    s.quickLook()->toggle({gone});
    ASSERT_TRUE(QTest::qWaitFor([&] { return s.toastText().startsWith(QStringLiteral("Can't")); }, 5000));
    EXPECT_EQ(s.toastText(), QStringLiteral("Can't preview: This item is no longer in your photo library"));
    EXPECT_FALSE(s.quickLook()->url().has_value());
}

TEST_F(QuickLookTest, ASupersededExportFailsWithoutAToast) {
    AppState& s = start();
    const QString gone = QStringLiteral("photos://0A1B2C3D-4E5F-6071-8293-FFFFFFFFFFFF/L0/001/gone.jpg");
    photos.held.insert(gone);
    s.quickLook()->toggle({gone});
    // Toggled again before the export ends: the plain list opens, the old export is cancelled.
    s.quickLook()->toggle(plainFiles(2));
    EXPECT_EQ(s.quickLook()->url(), std::optional<QUrl>(fileURL(plainFiles(2)[0])));
    photos.held.clear();
    ASSERT_TRUE(QTest::qWaitFor([&] { return photos.exportsEnded.contains(gone); }, 5000));
    QTest::qWait(30);  // no toast after the failure
    EXPECT_EQ(s.toastText(), QStringLiteral("Getting the photo from Photos\u2026"));
    EXPECT_EQ(s.quickLook()->items().size(), 2);
}

TEST_F(QuickLookTest, SteppingAwayBeforeTheListIsCompleteKeepsTheOneItem) {
    AppState& s = start();
    photos.held.insert(photo(2));
    s.quickLook()->toggle({photo(1), photo(2), photo(3)});
    ASSERT_TRUE(QTest::qWaitFor([&] { return s.quickLook()->url().has_value(); }, 5000));
    EXPECT_EQ(s.quickLook()->items(), QList<QUrl>{exportedURL(1)});
    // The preview steps on (its binding writes the shown item back), then the export ends.
    s.quickLook()->setURL(fileURL(QStringLiteral("/home/u/elsewhere.txt")));
    photos.held.clear();
    ASSERT_TRUE(QTest::qWaitFor([&] { return photos.exportsEnded.size() == 3; }, 5000));
    QTest::qWait(10);  // nothing changes after the last export
    EXPECT_EQ(s.quickLook()->items(), QList<QUrl>{exportedURL(1)});
}

TEST_F(QuickLookTest, FollowingTheSelection) {
    AppState& s = start();
    s.quickLook()->follow(QStringLiteral("/home/u/a.txt"));  // closed: nothing
    EXPECT_FALSE(s.quickLook()->url().has_value());

    const QStringList files = plainFiles(3);
    s.quickLook()->toggle(files);
    s.quickLook()->follow(QStringLiteral("/home/u/not-listed.txt"));
    EXPECT_EQ(s.quickLook()->url(), std::optional<QUrl>(fileURL(QStringLiteral("/home/u/not-listed.txt"))));
    EXPECT_EQ(s.quickLook()->items().size(), 3);

    s.quickLook()->follow(photo(7));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return s.quickLook()->url() == std::optional<QUrl>(exportedURL(7)); }, 5000));
    EXPECT_EQ(s.quickLook()->items().size(), 4);
    EXPECT_EQ(s.quickLook()->items().back(), exportedURL(7));
    s.quickLook()->follow(photo(7));  // already listed: not added twice
    QTest::qWait(10);
    EXPECT_EQ(s.quickLook()->items().size(), 4);

    // Closed while the export runs: it ends without reopening.
    photos.held.insert(photo(8));
    s.quickLook()->follow(photo(8));
    s.quickLook()->toggle({});
    photos.held.clear();
    ASSERT_TRUE(QTest::qWaitFor([&] { return photos.exportsEnded.contains(photo(8)); }, 5000));
    QTest::qWait(30);  // it does not reopen
    EXPECT_FALSE(s.quickLook()->url().has_value());
    EXPECT_EQ(s.quickLook()->items().size(), 4);
}

// A closed preview whose player still has its file open may read it again: the file's access
// time is put back only once nothing of the process has it open, so a late read is undone too.
TEST_F(QuickLookTest, AClosedPreviewsTimeGoesBackOnceItsFileIsLetGo) {
    AppState& s = start();
    timespec old{};
    const QString clip = oldClip(QStringLiteral("ql-atime"), old);
    if (clip.isEmpty()) GTEST_SKIP() << "the temporary folder is mounted noatime";

    s.quickLook()->toggle({clip}, clip);
    // The player's own descriptor, by name, opened as a program that opens past the C library's
    // functions would (its reads move the access time).
    const int player =
        int(::syscall(SYS_openat, AT_FDCWD, QFile::encodeName(clip).constData(), O_RDONLY | O_CLOEXEC, 0));
    ASSERT_GE(player, 0);
    char bytes[4096];
    ASSERT_EQ(::read(player, bytes, 100), 100);
    s.quickLook()->toggle({});
    ASSERT_FALSE(s.quickLook()->url().has_value());
    // Long enough for the release to look at the file several times.
    QTest::qWait(300);
    ::lseek(player, 0, SEEK_SET);
    while (::read(player, bytes, sizeof bytes) > 0) {
    }  // the late read, after the close
    ASSERT_FALSE(AccessTimes::same(AccessTimes::of(clip), old)) << "the read did not move the time";
    ::close(player);
    EXPECT_TRUE(QTest::qWaitFor([&] { return AccessTimes::same(AccessTimes::of(clip), old); }, 10000));
}

// Reopened before the player let go, the preview keeps holding the file.
TEST_F(QuickLookTest, AReopenedPreviewKeepsItsFileHeld) {
    AppState& s = start();
    timespec old{};
    const QString clip = oldClip(QStringLiteral("ql-reopen"), old);
    if (clip.isEmpty()) GTEST_SKIP() << "the temporary folder is mounted noatime";
    s.quickLook()->toggle({clip}, clip);
    s.quickLook()->toggle({});
    s.quickLook()->toggle({clip}, clip);
    QTest::qWait(300);  // a release left running would let go of the file meanwhile
    EXPECT_GT(AccessTimes::readAsAnotherProgram(clip), 0);
    ASSERT_FALSE(AccessTimes::same(AccessTimes::of(clip), old)) << "the read did not move the time";
    s.quickLook()->toggle({});
    EXPECT_TRUE(QTest::qWaitFor([&] { return AccessTimes::same(AccessTimes::of(clip), old); }, 10000));
}

}  // namespace
}  // namespace fake
