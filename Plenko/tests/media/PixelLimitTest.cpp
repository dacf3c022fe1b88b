// Pictures whose headers declare more pixels than any maker decodes: GIFs of a few dozen bytes
// whose one-pixel frames sit at the far corner of a huge canvas, as a still and as an
// animation, from a file and from bytes in memory. The thumbnail makers refuse them from their
// headers (the 16384 x 16384 canvas, just above the limit, would fill about 1 GB), while the
// same GIFs on a small canvas still decode.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoroTask>
#include <QFileInfo>
#include <QStringList>

#include "MediaFixtures.h"
#include "TestMain.h"
#include "ThumbStore.h"
#include "VipsBridge.h"
#include "VipsStart.h"

TEST(PixelLimit, APictureDeclaringTooManyPixelsIsRefusedFromItsHeader) {
    const QString dir = TestEnv::freshDir(QStringLiteral("limit"));
    const auto gif = [&](const char* name, QSize canvas, int frames) {
        const QString path = dir + QLatin1Char('/') + QLatin1String(name);
        EXPECT_TRUE(fixtures::writeGif(path, QList<std::optional<int>>(frames, 10), canvas)) << name;
        return path;
    };
    // The size reported by the crafted file in the field, read but never decoded here.
    const QString field = gif("field.gif", QSize(28963, 46184), 1);
    const QString big = gif("big.gif", QSize(16384, 16384), 1);
    const QString bigAnimated = gif("big-animated.gif", QSize(16384, 16384), 2);
    const QString small = gif("small.gif", QSize(300, 200), 1);
    const QString smallAnimated = gif("small-animated.gif", QSize(300, 200), 2);
    EXPECT_LT(QFileInfo(field).size(), 100);

    EXPECT_FALSE(VipsBridge::withinPixelLimit(field));
    EXPECT_FALSE(VipsBridge::withinPixelLimit(big));
    EXPECT_TRUE(VipsBridge::withinPixelLimit(small));
    EXPECT_FALSE(VipsBridge::withinPixelLimit(dir + QStringLiteral("/missing.gif")));

    EXPECT_FALSE(VipsBridge::thumbnailFile(big, 256));
    EXPECT_FALSE(VipsBridge::thumbnailBuffer(TestEnv::readFile(big), 256));
    EXPECT_FALSE(ThumbStore::imageIOThumbnail(big, 256));
    EXPECT_FALSE(QCoro::waitFor(ThumbStore::previewImage(big, 512))) << "Quick Look's picture";
    EXPECT_EQ(ThumbStore::animatedFrameCount(bigAnimated), 2) << "counted from the header";
    EXPECT_FALSE(ThumbStore::animatedFrame(bigAnimated, 1, 128));

    const std::optional<QImage> still = VipsBridge::thumbnailFile(small, 256);
    ASSERT_TRUE(still);
    EXPECT_EQ(still->width(), 256);
    EXPECT_TRUE(VipsBridge::thumbnailBuffer(TestEnv::readFile(small), 64));
    EXPECT_TRUE(ThumbStore::imageIOThumbnail(small, 128));
    EXPECT_TRUE(ThumbStore::animatedFrame(smallAnimated, 1, 128));
}

// vips starts on the first worker thread that reads a picture. Had it changed the environment
// then (it stores the install prefix it guessed), a thread reading the environment at that
// moment could crash: the environment is the same, entry for entry, before and after.
TEST(VipsStart, StartingTheLibraryLeavesTheEnvironmentAlone) {
    const auto environment = [] {
        QStringList entries;
        for (char** e = environ; *e; ++e) entries.append(QString::fromLocal8Bit(*e));
        entries.sort();
        return entries;
    };
    const QStringList before = environment();
    ASSERT_TRUE(startVips());
    EXPECT_EQ(environment(), before);
}
