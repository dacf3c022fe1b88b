#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <future>
#include <thread>
#include <vips/vips8>

#include "CoreError.h"
#include "EmbedTestParts.h"
#include "GemmaEmbedEngine.h"
#include "MediaFixtures.h"
#include "TestMain.h"

using json = nlohmann::json;

namespace {

EmbedFixture visionFixture() {
    EmbedFixture fx;
    fx.towers = {"text", "vision"};
    return fx;
}

// A w × h picture in memory: a gradient with a pattern, `bands` 3 (RGB) or 4 (with `alpha`).
vips::VImage picture(int w, int h, int bands = 3, unsigned char alpha = 255) {
    std::vector<unsigned char> px(static_cast<size_t>(w * h * bands));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            unsigned char* p = px.data() + (y * w + x) * bands;
            p[0] = static_cast<unsigned char>(x * 255 / std::max(1, w - 1));
            p[1] = static_cast<unsigned char>(y * 255 / std::max(1, h - 1));
            p[2] = static_cast<unsigned char>((x * 7 + y * 13) % 256);
            if (bands == 4) p[3] = (x + y) % 3 == 0 ? 0 : alpha;
        }
    // A copy: an image over `px` itself would read it after it is freed (copy_memory() of a
    // memory image only takes another reference to the same buffer).
    return vips::VImage(
        vips_image_new_from_memory_copy(px.data(), px.size(), w, h, bands, VIPS_FORMAT_UCHAR));
}

GemmaVisionConfig tableConfig() {
    GemmaVisionConfig c;
    c.patch = 16;
    c.poolKernel = 3;
    c.positionSize = 10240;
    return c;
}

}  // namespace

TEST(EmbedVisionTest, TargetSizes) {
    const GemmaVisionConfig c = tableConfig();
    const struct {
        int64_t w, h, budget, W, H;
    } sizes[] = {
        {4000, 3000, 70, 432, 336},  {3000, 4000, 70, 336, 432}, {1000, 1000, 70, 384, 384},
        {10, 10, 70, 384, 384},      {100000, 10, 70, 3360, 48}, {10, 100000, 70, 48, 3360},
        {4000, 3000, 280, 912, 672},
    };
    for (const auto& s : sizes)
        EXPECT_EQ(GemmaEmbedEngine::targetSize(s.w, s.h, c, s.budget), std::make_pair(s.W, s.H))
            << s.w << "x" << s.h;
    const struct {
        int64_t w, h, budget;
        std::string message;
    } refused[] = {
        {4000, 3000, 0, "Image is too small to embed"},
        {0, 10, 70, "Image has no pixels"},
        {10, -1, 70, "Image has no pixels"},
        {4000, 3000, int64_t(1) << 60, "Image is too large for the vision tower"},
    };
    for (const auto& r : refused)
        EXPECT_EQ(failure([&] { GemmaEmbedEngine::targetSize(r.w, r.h, c, r.budget); }), r.message)
            << r.budget;
}

TEST(EmbedVisionTest, RotaryAnglesAndBatches) {
    // D 8, θ 100: frequencies 1 and 0.1, the column on the first half and the row on the second.
    const std::vector<float> a = GemmaVisionTower::angles(2, 5, 8, 100.0f);
    const std::vector<float> want = {2, 0.2f, 2, 0.2f, 5, 0.5f, 5, 0.5f};
    ASSERT_EQ(a.size(), want.size());
    for (size_t i = 0; i < a.size(); ++i) EXPECT_NEAR(a[i], want[i], 1e-6) << i;
    EXPECT_EQ(GemmaEmbedEngine::imageBatchSizes(std::vector<int64_t>(17, 630)),
              (std::vector<int64_t>{16, 1}));
    EXPECT_EQ(GemmaEmbedEngine::imageBatchSizes({100, 12000, 100}), (std::vector<int64_t>{1, 1, 1}));
    EXPECT_TRUE(GemmaEmbedEngine::imageBatchSizes({}).empty());
}

// Pictures of 6 × 6 and 3 × 3 patches in one batch (the smaller padded, with a shorter token row)
// give each the vector it gets alone; a transparent picture is the same picture on white.
TEST(EmbedVisionTest, PaddingAndTransparency) {
    auto engine =
        GemmaEmbedEngine::load(writeModel(visionFixture()), GemmaTower::text | GemmaTower::vision, 2);
    const GemmaVisionConfig& v = *engine->cfg().vision;
    const auto big = GemmaEmbedEngine::pixels(picture(60, 60), v, 8);
    const auto small = GemmaEmbedEngine::pixels(picture(12, 12), v, 1);
    EXPECT_EQ(big.gridH * big.gridW, 36);
    EXPECT_EQ(small.gridH * small.gridW, 9);
    const auto both = engine->embedPrepared({big, small}, 24);
    ASSERT_EQ(both.size(), 2u);
    EXPECT_LT(maxDiff(both[0], engine->embedPrepared({big}, 24)[0]), 1e-5);
    EXPECT_LT(maxDiff(both[1], engine->embedPrepared({small}, 24)[0]), 1e-5);

    const vips::VImage clear = picture(40, 30, 4, 255),
                       flat = clear.flatten(
                           vips::VImage::option()->set("background", std::vector<double>{255, 255, 255}));
    const QString png = QDir(TestEnv::freshDir(QStringLiteral("png"))).filePath(QStringLiteral("clear.png"));
    clear.pngsave(png.toUtf8().constData());
    const auto fromFile = engine->embedImages({GemmaEmbedEngine::loadImage(png)}, 24, 8);
    EXPECT_LT(maxDiff(fromFile[0], engine->embedImages({flat}, 24, 8)[0]), 1e-6);
    EXPECT_GT(
        maxDiff(fromFile[0],
                engine->embedImages({clear.extract_band(0, vips::VImage::option()->set("n", 3))}, 24, 8)[0]),
        1e-3);
}

TEST(EmbedVisionTest, Refusals) {
    const QString dir = writeModel(visionFixture());
    auto textOnly = GemmaEmbedEngine::load(dir, GemmaTower::text, 2);
    EXPECT_EQ(failure([&] { textOnly->embedPrepared({}, 24); }), "Embedding model was loaded without vision");
    EXPECT_EQ(failure([&] { textOnly->embedImages({picture(10, 10)}, 24, 8); }),
              "Embedding model was loaded without vision");
    auto engine = GemmaEmbedEngine::load(dir, GemmaTower::text | GemmaTower::vision, 2);
    EXPECT_EQ(failure([&] { engine->embedPrepared({}, 25); }), "Embedding size 25 is out of range");
    EXPECT_TRUE(engine->embedPrepared({}, 24).empty());
    // A strip at budget 70 is 210 patches long; the table holds 64.
    EXPECT_EQ(failure([&] { GemmaEmbedEngine::pixels(picture(4000, 10), *engine->cfg().vision, 70); }),
              "Image is too large for the vision tower");
    EXPECT_EQ(
        failure([&] { GemmaEmbedEngine::loadImage(QDir(dir).filePath(QStringLiteral("config.json"))); }),
        "Couldn't open config.json");
    engine->unload();
    EXPECT_EQ(failure([&] { engine->embedImages({picture(10, 10)}, 24, 8); }), "Embedding model is unloaded");

    EmbedFixture gap = visionFixture();
    gap.omit = {"vision_tower.encoder.layers.1.mlp.up_proj.linear.weight"};
    EXPECT_EQ(
        failure([&] { GemmaEmbedEngine::load(writeModel(gap), GemmaTower::text | GemmaTower::vision, 2); }),
        "Embedding vision weights are incomplete (1 missing, e.g. "
        "vision_tower.encoder.layers.1.mlp.up_proj.linear.weight)");
}

namespace {

// A PNG of one grey pixel whose header claims `w` x `h`: a few dozen bytes that a decoder would
// fill gigabytes for.
QByteArray claimingPng(quint32 w, quint32 h) {
    const auto crc = [](const QByteArray& bytes) {
        quint32 c = 0xffffffffu;
        for (const char b : bytes) {
            c ^= quint8(b);
            for (int k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320u ^ (c >> 1) : c >> 1;
        }
        return c ^ 0xffffffffu;
    };
    const auto be32 = [](quint32 v) {
        const char bytes[] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
        return QByteArray(bytes, 4);
    };
    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    const auto chunk = [&](const char* type, const QByteArray& data) {
        const QByteArray body = QByteArray(type, 4) + data;
        png += be32(quint32(data.size())) + body + be32(crc(body));
    };
    chunk("IHDR", be32(w) + be32(h) + QByteArray("\x08\x00\x00\x00\x00", 5));
    chunk("IDAT", qCompress(QByteArray(2, '\0')).mid(4));  // zlib data of the first row only
    chunk("IEND", {});
    return png;
}

}  // namespace

// The model's own picture loader (plenko-embed, the smoke test, the golden check) refuses from
// the header what no decoder of the application fills: a GIF of a 65535 x 65535 screen with
// hundreds of one-pixel frames, a PNG that claims 60000 x 60000 pixels.
TEST(EmbedVisionTest, PicturesDeclaringTooManyPixelsAreRefusedFromTheirHeader) {
    const QString dir = TestEnv::freshDir(QStringLiteral("limit"));
    const QString gif = dir + QStringLiteral("/screen.gif"), png = dir + QStringLiteral("/claim.png");
    ASSERT_TRUE(fixtures::writeGif(gif, QList<std::optional<int>>(300, 10), QSize(65535, 65535)));
    TestEnv::writeFile(png, claimingPng(60000, 60000));
    EXPECT_LT(QFileInfo(gif).size() + QFileInfo(png).size(), 16 * 1024);
    EXPECT_EQ(failure([&] { GemmaEmbedEngine::loadImage(gif); }), "Picture too large: 65535 × 65535 pixels");
    EXPECT_EQ(failure([&] { GemmaEmbedEngine::loadImage(png); }), "Picture too large: 60000 × 60000 pixels");
    // The same kinds of file at a size that fits are loaded.
    const QString small = dir + QStringLiteral("/small.gif");
    ASSERT_TRUE(fixtures::writeGif(small, QList<std::optional<int>>(3, 10), QSize(40, 30)));
    EXPECT_EQ(GemmaEmbedEngine::loadImage(small).width(), 40);
    TestEnv::writeFile(png, claimingPng(1, 1));
    EXPECT_EQ(GemmaEmbedEngine::loadImage(png).height(), 1);
}

namespace {

// Lets a reader that waits on the FIFO at `fifo` go on: a writer opens it and closes it again,
// which ends a reader's open and then its read. Does nothing while no reader has it open.
void releaseFifo(const QString& fifo) {
    const int w = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (w >= 0) ::close(w);
}

// The failure `read` ends with, when it ends within 20 s; none when it was still waiting then
// (it is let go through the FIFO, so that the test ends either way).
std::optional<std::string> promptFailure(const std::function<void()>& read, const QString& fifo) {
    std::promise<std::string> ended;
    std::future<std::string> result = ended.get_future();
    std::thread reader([&] { ended.set_value(failure(read)); });
    const bool prompt = result.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    while (result.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) releaseFifo(fifo);
    reader.join();
    if (!prompt) return std::nullopt;
    return result.get();
}

}  // namespace

// A FIFO, a device and a folder given as a picture or a sound are refused at once, in the
// engine's readers and in plenko-embed: opened by name, a FIFO without a writer waited for one
// for ever.
TEST(EmbedVisionTest, WhatIsNotARegularFileIsRefusedAtOnce) {
    const QString dir = TestEnv::freshDir(QStringLiteral("special"));
    const QString fifo = dir + QStringLiteral("/pipe.png");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0) << std::strerror(errno);
    const QString folder = dir + QStringLiteral("/folder.jpg");
    ASSERT_TRUE(QDir().mkpath(folder));
    const std::pair<QString, std::string> cases[] = {
        {fifo, "pipe.png is not a regular file"},
        {QStringLiteral("/dev/null"), "null is not a regular file"},
        {folder, "folder.jpg is not a regular file"},
    };
    for (const auto& [path, refusal] : cases) {
        SCOPED_TRACE(path.toStdString());
        EXPECT_EQ(promptFailure([&] { GemmaEmbedEngine::loadImage(path); }, fifo), refusal);
        EXPECT_EQ(promptFailure([&] { GemmaEmbedEngine::decodeAudio(path); }, fifo), refusal);
    }

    QProcess embed;
    embed.start(QStringLiteral(PLENKO_EMBED_BIN), {QStringLiteral("--model"), writeModel(visionFixture()),
                                                   QStringLiteral("--image"), fifo, QStringLiteral("hello")});
    ASSERT_TRUE(embed.waitForStarted());
    const bool ended = embed.waitForFinished(60000);
    if (!ended) {
        releaseFifo(fifo);
        embed.kill();
        embed.waitForFinished();
    }
    EXPECT_TRUE(ended) << "plenko-embed still waits on the FIFO after 60 s";
    EXPECT_EQ(embed.exitCode(), 1);
    EXPECT_EQ(embed.readAllStandardError().toStdString(), "plenko-embed: pipe.png is not a regular file\n");
    EXPECT_TRUE(embed.readAllStandardOutput().isEmpty());
}

TEST(EmbedVisionTest, GoldenCheck) {
    const QString dir = writeModel(visionFixture());
    auto engine = GemmaEmbedEngine::load(dir, GemmaTower::text | GemmaTower::vision, 2);
    const std::string longText(100, 'x');
    const auto texts = engine->embed({"hi there", longText}, 24);
    const QString png = QDir(TestEnv::freshDir(QStringLiteral("golden"))).filePath(QStringLiteral("a.png"));
    picture(40, 30).pngsave(png.toUtf8().constData());
    const auto image = engine->embedImages({GemmaEmbedEngine::loadImage(png)}, 24, 280)[0];
    const auto write = [&](const json& j) {
        const QString path =
            QDir(TestEnv::freshDir(QStringLiteral("golden"))).filePath(QStringLiteral("g.json"));
        TestEnv::writeFile(path, QByteArray::fromStdString(j.dump()));
        return path;
    };
    std::vector<float> shortRef(texts[0].begin(), texts[0].end() - 1);
    const json golden = {{"texts",
                          {{{"input", "hi there"}, {"vec768", texts[0]}},
                           {{"input", longText}, {"vec768", texts[1]}},
                           {{"input", "hi there"}, {"vec768", shortRef}}}},
                         {"images",
                          {{{"path", png.toStdString()}, {"vec768", image}},
                           {{"path", "/nonexistent/b.png"}, {"vec768", image}}}}};
    const QStringList lines = GemmaEmbedEngine::goldenCheck(dir, write(golden), 2).split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 6);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("[PASS] text  cos=1.00000  hi there")))
        << lines[0].toStdString();
    EXPECT_EQ(lines[1], QStringLiteral("[PASS] text  cos=1.00000  ") + QString(70, QLatin1Char('x')));
    EXPECT_EQ(lines[2], QStringLiteral("[FAIL] text  cos=nan  hi there"));
    EXPECT_EQ(lines[3], QStringLiteral("[PASS] image cos=1.00000  a.png"));
    EXPECT_EQ(lines[4], QStringLiteral("[FAIL] image b.png: Couldn't open b.png"));
    EXPECT_EQ(lines[5], QStringLiteral("3/5 passed"));

    EXPECT_EQ(GemmaEmbedEngine::goldenCheck(dir, write(json::object()), 2), QStringLiteral("0/0 passed"));
    EXPECT_EQ(failure([&] { GemmaEmbedEngine::goldenCheck(dir, write(json::array()), 2); }),
              "Couldn't read g.json");
    // References turned away from the vectors: a text at cosine 0.99501 passes, a picture at
    // 0.979 fails, and the summary counts both.
    const auto turned = [](const std::vector<float>& v, float c) {
        std::vector<float> u(v.size(), 0.0f), out(v.size());
        double dot = 0;
        u[0] = 1;
        for (size_t i = 0; i < v.size(); ++i) dot += v[i] * u[i];
        double n = 0;
        for (size_t i = 0; i < v.size(); ++i) n += (u[i] - dot * v[i]) * (u[i] - dot * v[i]);
        for (size_t i = 0; i < v.size(); ++i)
            out[i] = static_cast<float>(c * v[i] +
                                        std::sqrt(1 - double(c) * c) * (u[i] - dot * v[i]) / std::sqrt(n));
        return out;
    };
    const json near = {{"texts", {{{"input", "hi there"}, {"vec768", turned(texts[0], 0.99501f)}}}},
                       {"images", {{{"path", png.toStdString()}, {"vec768", turned(image, 0.979f)}}}}};
    EXPECT_EQ(
        GemmaEmbedEngine::goldenCheck(dir, write(near), 2),
        QStringLiteral("[PASS] text  cos=0.99501  hi there\n[FAIL] image cos=0.97900  a.png\n1/2 passed"));
    const std::vector<float> a = {1, 0};
    EXPECT_TRUE(std::isnan(GemmaEmbedEngine::cosine(a, {1, 0, 0})));
    EXPECT_TRUE(std::isnan(GemmaEmbedEngine::cosine({}, {})));
}
