// A photographer's home read by every pass the application makes over it (the scan with its
// last-used dates and duplicate hashes, the photo analysis that follows it, thumbnails and
// previews, the media facts) keeps each file's access and status-change times to the
// nanosecond. The passes used to move the access time of every photo and put it back, which
// changed each photo's status-change time: a backup that trusts it read the whole library again.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTest>
#include <map>

#include "../media/MediaFixtures.h"
#include "AccessTime.h"
#include "AccessTimes.h"
#include "AppRoot.h"
#include "AppState.h"
#include "FileItem.h"
#include "MediaMeta.h"
#include "ScanStart.h"
#include "TestMain.h"
#include "ThumbStore.h"

namespace {

// Every regular file below `folder` with its access and status-change times.
std::map<QString, AccessTimes::Times> timesBelow(const QString& folder) {
    std::map<QString, AccessTimes::Times> out;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        out[path] = AccessTimes::timesOf(path);
    }
    return out;
}

bool sameTimes(const AccessTimes::Times& a, const AccessTimes::Times& b) {
    return AccessTimes::same(a.accessed, b.accessed) && AccessTimes::same(a.changed, b.changed);
}

int lookedAt(const AppState& state) {
    int n = 0;
    for (const Activity::Job& job : state.activity()->recent())
        if (job.title == QStringLiteral("Looking at photos")) ++n;
    return n;
}

TEST(PhotoHomeTimes, EveryPassLeavesEachFilesAccessAndChangeTimes) {
    const QString pictures = QDir::homePath() + QStringLiteral("/Pictures");
    if (!AccessTimes::moveOnRead(QDir::homePath())) GTEST_SKIP() << "the temporary home is mounted noatime";
    const QString day = pictures + QStringLiteral("/Imports/2024/2024-05-01");
    ASSERT_TRUE(QDir().mkpath(day) && QDir().mkpath(pictures + QStringLiteral("/Exports")) &&
                QDir().mkpath(QDir::homePath() + QStringLiteral("/Documents")));
    const QString jpeg = day + QStringLiteral("/DSC_0066.jpg"), raw = day + QStringLiteral("/DSC_0066.dng");
    ASSERT_TRUE(fixtures::writeImage(jpeg, fixtures::scene(1, 800, 600)));
    ASSERT_TRUE(fixtures::writeDng(raw, 320, 240, 160));
    ASSERT_TRUE(fixtures::writeWithVips(day + QStringLiteral("/DSC_0067.tif"), fixtures::scene(2, 400, 300)));
    ASSERT_TRUE(fixtures::writeImage(pictures + QStringLiteral("/Exports/poster.png"),
                                     fixtures::scene(3, 500, 400), "PNG"));
    // An export that is the same picture again, for the duplicate hashing.
    ASSERT_TRUE(QFile::copy(jpeg, pictures + QStringLiteral("/Exports/DSC_0066 copy.jpg")));
    ASSERT_TRUE(fixtures::writeClip(day + QStringLiteral("/clip.mp4"), 1.0));
    ASSERT_TRUE(fixtures::writePdf(QDir::homePath() + QStringLiteral("/Documents/invoice.pdf")));

    // Opened long ago, changed since: a relatime mount moves such an access time at the next read.
    std::map<QString, AccessTimes::Times> before;
    for (const auto& [path, times] : timesBelow(QDir::homePath())) {
        if (!path.startsWith(pictures) && !path.endsWith(QStringLiteral(".pdf"))) continue;
        ASSERT_TRUE(AccessTimes::makeOld(path)) << path.toStdString();
        before[path] = AccessTimes::timesOf(path);
    }
    ASSERT_EQ(before.size(), 7u);

    AppRoot root;
    AppState& state = root.state();
    ASSERT_FALSE(state.error().has_value()) << state.errorText().toStdString();
    // The scan (last-used dates, duplicate hashes) and the photo analysis after it.
    ASSERT_TRUE(TestEnv::startScan(state, QStringList{QDir::homePath()}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !state.scanRun()->job().has_value(); }, 120000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return lookedAt(state) >= 1; }, 120000));
    // Thumbnails, previews and media facts of each.
    for (const auto& [path, times] : before) {
        TestEnv::waitFor(ThumbStore::previewImage(path, 128));
        FileItem item;
        item.path = path;
        item.kind = path.endsWith(QStringLiteral(".mp4")) ? QStringLiteral("video") : QStringLiteral("image");
        (void)MediaMeta::read(item);
    }
    ASSERT_TRUE(QTest::qWaitFor([] { return AccessTime::heldFiles() == 0; }, 60000));

    for (const auto& [path, times] : before) {
        const AccessTimes::Times after = AccessTimes::timesOf(path);
        EXPECT_TRUE(sameTimes(times, after))
            << path.toStdString() << ": access time moved by "
            << (after.accessed.tv_sec - times.accessed.tv_sec) << " s, status-change time by "
            << (after.changed.tv_sec - times.changed.tv_sec) << " s";
    }
}

}  // namespace
