// Shrinking a file on a disk that knows neither no-replace renames nor hard links (FUSE drivers
// of exFAT and NTFS disks): the test's own FUSE disk (core/tests/plain_disk.c), mounted as root.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "ShrinkEngine.h"
#include "ShrinkFixture.h"
#include "TestMain.h"
#include "Trash.h"
#include "hung_share.h"

namespace {

using shrinktest::FixedSettings;
using shrinktest::TestEncoder;
using State = ShrinkEngine::State;

// Shrinking a WAV on such a disk failed "Operation not permitted": putting the result in place
// and the original into the disk's Trash needed a no-replace rename or a hard link.
TEST(ShrinkOnAPlainDisk, AReplaceLeavesTheResultInPlaceAndTheOriginalInTheDisksTrash) {
    if (const std::string why = HungShare::why_not(PLAIN_DISK); !why.empty()) GTEST_SKIP() << why;
    const QString top = TestEnv::freshDir(QStringLiteral("SAMPLES"));
    HungShare disk;
    ASSERT_TRUE(disk.start(PLAIN_DISK, QFile::encodeName(top).toStdString())) << "the disk did not mount";
    const QByteArray bytes = TestEnv::randomBytes(5000, 3);
    const QString wav = TestEnv::writeFile(top + QStringLiteral("/Night Drive master.wav"), bytes,
                                           QDateTime::fromSecsSinceEpoch(1500000000));

    TestEncoder encoder(QStringList{QStringLiteral("wav")});
    encoder.resultExt = QStringLiteral("flac");
    ShrinkEngine::Job job;
    job.path = wav;
    job.size = 5000;
    ShrinkOptions options;
    options.output = ShrinkOutput::replace;
    const auto outcome = TestEnv::waitFor(ShrinkEngine::process(
        job, &encoder, options, std::make_shared<StopFlag>(), &Trash::system(), nullptr));
    ASSERT_TRUE(outcome.has_value());
    const QString result = top + QStringLiteral("/Night Drive master.flac");
    ASSERT_EQ(outcome->state, State::done(result, 10));
    EXPECT_EQ(QFileInfo(result).lastModified(), QDateTime::fromSecsSinceEpoch(1500000000));
    EXPECT_FALSE(QFileInfo::exists(wav));
    ASSERT_TRUE(outcome->trash.has_value());
    EXPECT_EQ(QFileInfo(outcome->trash->trashed).path(),
              top + QStringLiteral("/.Trash-") + QString::number(::getuid()) + QStringLiteral("/files"));
    EXPECT_EQ(TestEnv::readFile(outcome->trash->trashed), bytes);
    // Nothing of the work is left beside the result.
    EXPECT_EQ(QDir(top).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("Night Drive master.flac")});
}

}  // namespace
