// The meaning index over the real core: a scanned tree of texts, a picture and a sound file
// indexed after the scan by a designed bag-of-words model (its vector of a text is the
// normalised count of its tokens) with vision and audio towers, counted by the store, and a
// search for a word that finds the file it describes.
#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QTest>
#include <cstring>

#include "AppRoot.h"
#include "AppState.h"
#include "Core.h"
#include "EmbedFixture.h"
#include "EmbedRunner.h"
#include "KeepAwake.h"
#include "ScanRun.h"
#include "ScanStart.h"
#include "TestMain.h"

namespace {

class NoKeepAwake final : public KeepAwake {
  public:
    Token begin(const QString&) override { return 1; }
    void end(Token) override {}
};

TEST(EmbedEndToEnd, IndexesAScannedTreeAndFindsAWord) {
    const QString tree = QDir::homePath() + QStringLiteral("/Notes");
    TestEnv::writeFile(tree + QStringLiteral("/holiday.txt"),
                       "beach beach sunshine and a long swim in the sea\n");
    TestEnv::writeFile(tree + QStringLiteral("/budget.txt"), "quarterly budget numbers for the office\n");
    TestEnv::writeFile(tree + QStringLiteral("/recipe.md"), "flour sugar eggs butter and an oven\n");
    // Noise, so that the file is large enough for the core to offer it as a picture.
    QImage image(200, 200, QImage::Format_RGB32);
    const QByteArray noise = TestEnv::randomBytes(200 * 200 * 4, 3);
    std::memcpy(image.bits(), noise.constData(), size_t(noise.size()));
    ASSERT_TRUE(image.save(tree + QStringLiteral("/picture.png")));
    // One second of 16 kHz mono 16-bit noise, a WAV file the audio tower reads.
    QByteArray wav = TestEnv::randomBytes(32000, 7);
    auto le = [](quint32 v, int bytes) {
        QByteArray b;
        for (int i = 0; i < bytes; ++i) b.append(char((v >> (8 * i)) & 0xFF));
        return b;
    };
    wav.prepend(QByteArray("RIFF") + le(36 + 32000, 4) + "WAVEfmt " + le(16, 4) + le(1, 2) + le(1, 2) +
                le(16000, 4) + le(32000, 4) + le(2, 2) + le(16, 2) + "data" + le(32000, 4));
    TestEnv::writeFile(tree + QStringLiteral("/sound.wav"), wav);

    NoKeepAwake keepAwake;
    AppRoot::Deps deps;
    deps.keepAwake = &keepAwake;
    AppRoot root(std::move(deps));
    AppState& state = root.state();
    ASSERT_FALSE(state.error().has_value()) << state.errorText().toStdString();
    EmbedRunner& runner = root.embed();
    EmbedFixture fx;
    fx.designed = "bow";
    fx.towers = {"text", "vision", "audio"};
    // Wide enough for the shortest vector length the runner takes.
    fx.text = {{"hidden_size", 128}, {"embedding_dim", 128}};
    runner.setDim(128);
    runner.setTowers(GemmaTower::text | GemmaTower::vision | GemmaTower::audio);
    fx.write(runner.directory(runner.variantID())->toStdString());
    ASSERT_EQ(runner.installedTowers().rawValue(), 7);

    ASSERT_TRUE(TestEnv::startScan(state, QStringList{tree + QStringLiteral("/")}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !state.scanRun()->job().has_value(); }, 120000));
    // The post-scan chain starts the pass.
    auto indexed = [&]() -> const Activity::Job* {
        for (const Activity::Job& j : state.activity()->recent())
            if (j.title == QStringLiteral("Indexing files by meaning")) return &j;
        return nullptr;
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return indexed() != nullptr; }, 120000));
    ASSERT_EQ(runner.status(), EmbedRunner::Status::idle()) << runner.statusText().toStdString();
    EXPECT_EQ(indexed()->detail, QStringLiteral("5 files indexed"));

    nlohmann::json request = {{"op", "embed_stats"}};
    QCoro::Task<EmbedStats> asking = Core::shared().query<EmbedStats>(std::move(request));
    const EmbedStats stats = TestEnv::waitFor(std::move(asking));
    // Files are described in words; the picture goes through the vision tower, the sound file
    // through the audio tower.
    EXPECT_EQ(stats.text, 3);
    EXPECT_EQ(stats.image, 1);
    EXPECT_EQ(stats.audio, 1);
    EXPECT_EQ(stats.pending, 0);
    EXPECT_EQ(stats.sig, runner.signature());

    const QList<FileItem> found =
        TestEnv::waitFor(runner.search(QStringLiteral("holiday"), 0, {}, {}, {}, 10));
    ASSERT_FALSE(found.isEmpty());
    EXPECT_EQ(found.front().path, tree + QStringLiteral("/holiday.txt"));
    EXPECT_EQ(runner.leases(), 0);
}

}  // namespace
