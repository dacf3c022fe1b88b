// One look of photo analysis: the item rules over given vision results and zero-shot answers
// (utility names in any case and script, the face floor of the memory score, videos, the
// missing aesthetics score, paperwork labels), the vision services' filters, and real
// decodes: an upright thumbnail of a turned 12-megapixel JPEG, files that give nothing at once,
// a drawn face against noise, the still at a third of a clip, and a look with an embedder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPainter>
#include <QRandomGenerator>
#include <cmath>
#include <vips/vips8>

#include "../media/MediaFixtures.h"
#include "FaceDetector.h"
#include "FrameGrabber.h"
#include "GemmaImageEmbedder.h"
#include "TestMain.h"
#include "VipsBridge.h"
#include "VipsPicture.h"
#include "VisionServices.h"
#include "VisualAnalyzer.h"

namespace {

using json = nlohmann::json;
using ZeroShot = GemmaImageEmbedder::ZeroShot;

TEST(VisualLook, ItemRules) {
    const ZeroShot personal{0.3, 0.2, std::nullopt, false, 0.2};
    const ZeroShot receipt{0.05, 0.9, QStringLiteral("a receipt"), true, 0.8};
    struct Case {
        const char* name;
        QString path;
        bool video;
        VisionServices::Result result;
        std::optional<ZeroShot> answer;
        json want;  // the members that must be there, with their values
        std::vector<const char*> absent;
    };
    const std::vector<Case> cases = {
        {"screenshot name",
         QStringLiteral("/p/Screenshot 2024-01-01.png"),
         false,
         {},
         personal,
         {{"utility", true}, {"memory", 0}, {"read", true}},
         {"tag"}},
        {"russian screenshot name",
         QStringLiteral("/p/\u0421\u043d\u0438\u043c\u043e\u043a \u044d\u043a\u0440\u0430\u043d\u0430 1.png"),
         false,
         {},
         std::nullopt,
         {{"utility", true}},
         {"memory", "read"}},
        {"a face lifts memory to 0.62",
         QStringLiteral("/p/a.jpg"),
         false,
         {1, {}, {}, false},
         personal,
         {{"utility", false}, {"memory", 0.62}, {"faces", 1}},
         {}},
        {"a high memory stays",
         QStringLiteral("/p/a.jpg"),
         false,
         {1, {}, {}, false},
         ZeroShot{0.8, 0.1, std::nullopt, false, 0.3},
         {{"memory", 0.8}},
         {}},
        {"a video skips the tagged-utility rule",
         QStringLiteral("/p/a.mp4"),
         true,
         {},
         receipt,
         {{"utility", false}, {"memory", 0.05}, {"tag", "a receipt"}},
         {}},
        {"no aesthetics makes a tagged receipt a utility shot",
         QStringLiteral("/p/a.jpg"),
         false,
         {},
         receipt,
         {{"utility", true}, {"memory", 0}, {"tag", "a receipt"}},
         {"aesthetic"}},
        {"a good aesthetics score keeps it",
         QStringLiteral("/p/a.jpg"),
         false,
         {0, {}, 0.7, false},
         receipt,
         {{"utility", false}, {"memory", 0.05}, {"aesthetic", 0.7}},
         {}},
        {"a printed page",
         QStringLiteral("/p/a.jpg"),
         false,
         {0, {QStringLiteral("printed page")}, {}, false},
         std::nullopt,
         {{"utility", true}, {"labels", {"printed page"}}},
         {"read", "memory"}},
        {"a living label blocks the utility rule",
         QStringLiteral("/p/a.jpg"),
         false,
         {0, {QStringLiteral("dog")}, {}, false},
         receipt,
         {{"utility", false}, {"memory", 0.62}},
         {}},
    };
    for (const Case& c : cases) {
        const json got = VisualAnalyzer::item(c.path, QStringLiteral("6:1.0"), c.video, c.result, c.answer);
        EXPECT_EQ(got["path"], c.path.toStdString()) << c.name;
        EXPECT_EQ(got["key"], "6:1.0") << c.name;
        for (const auto& [k, v] : c.want.items()) {
            ASSERT_TRUE(got.contains(k)) << c.name << ": " << k;
            if (v.is_number_float())
                EXPECT_NEAR(got[k].get<double>(), v.get<double>(), 1e-9) << c.name << ": " << k;
            else
                EXPECT_EQ(got[k], v) << c.name << ": " << k;
        }
        for (const char* k : c.absent) EXPECT_FALSE(got.contains(k)) << c.name << ": " << k;
    }
}

TEST(VisualLook, VisionFilters) {
    // Five labels above 0.35: the first four stay, underscores become blanks.
    const std::vector<VisionServices::Label> labels = {
        {QStringLiteral("printed_page"), 0.9}, {QStringLiteral("text"), 0.2}, {QStringLiteral("dog"), 0.8},
        {QStringLiteral("cat"), 0.7},          {QStringLiteral("sky"), 0.6},  {QStringLiteral("car"), 0.5}};
    // A face counts above confidence 0.6 with a box of more than 0.4 % of the picture.
    const std::vector<FaceDetector::Face> faces = {
        {0, 0, 0.1, 0.1, 1.0}, {0, 0, 0.1, 0.1, 0.6}, {0, 0, 0.05, 0.08, 1.0}, {0, 0, 0.07, 0.06, 0.61}};
    const VisionServices::Result r = VisionServices::filter(faces, labels);
    EXPECT_EQ(r.faces, 2);
    EXPECT_EQ(r.labels, (QStringList{QStringLiteral("printed page"), QStringLiteral("dog"),
                                     QStringLiteral("cat"), QStringLiteral("sky")}));
    EXPECT_FALSE(r.aesthetic.has_value());
    EXPECT_FALSE(r.utility);
}

class RealLook : public ::testing::Test {
  protected:
    void SetUp() override { dir = TestEnv::freshDir(QStringLiteral("look")); }
    void TearDown() override { QDir(dir).removeRecursively(); }
    QString path(const QString& name) const { return dir + QLatin1Char('/') + name; }
    QString dir;
};

TEST_F(RealLook, PictureIsAnUprightThumbnail) {
    const QString jpeg = path(QStringLiteral("big.jpg"));
    ASSERT_TRUE(fixtures::writeImage(jpeg, fixtures::scene(3, 4032, 3024)));
    ASSERT_TRUE(fixtures::addExif(jpeg, QImage(), 6));
    const std::optional<vips::VImage> small = VipsPicture::decode(jpeg, 512);
    ASSERT_TRUE(small.has_value());
    EXPECT_EQ(small->width(), 384);
    EXPECT_EQ(small->height(), 512);

    const QString heic = path(QStringLiteral("a.heic"));
    ASSERT_TRUE(fixtures::writeHeic(heic, fixtures::scene(4, 800, 600)));
    const std::optional<vips::VImage> h = VipsPicture::decode(heic, 512);
    ASSERT_TRUE(h.has_value());
    EXPECT_EQ(h->width(), 512);
    EXPECT_EQ(h->height(), 384);
}

TEST_F(RealLook, NothingToDecodeGivesNoneAtOnce) {
    const QString broken = path(QStringLiteral("broken.jpg"));
    QFile f(broken);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("\xff\xd8\xff\xe0 not a jpeg");
    f.close();
    const QString fifo = path(QStringLiteral("pipe.jpg"));
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    QElapsedTimer clock;
    clock.start();
    EXPECT_FALSE(VipsPicture::decode(broken, 512).has_value());
    EXPECT_FALSE(VipsPicture::decode(fifo, 512).has_value());
    EXPECT_FALSE(VipsPicture::decode(path(QStringLiteral("missing.jpg")), 512).has_value());
    EXPECT_FALSE(VipsPicture::decode(dir, 512).has_value());
    EXPECT_LT(clock.elapsed(), 5000);
    // The pass stores no dictionary for them.
    EXPECT_FALSE(
        QCoro::waitFor(VisualAnalyzer::look(fifo, false, QStringLiteral("0:0.0"), nullptr)).has_value());
}

TEST_F(RealLook, APictureDeclaringTooManyPixelsIsNotDecoded) {
    // GIFs of a few dozen bytes whose one pixel sits at the far corner of their canvas: 16384 x
    // 16384 (above the limit; about 1 GB once decoded) and 300 x 200.
    const QString huge = path(QStringLiteral("canvas.gif")), small = path(QStringLiteral("small.gif"));
    ASSERT_TRUE(fixtures::writeGif(huge, {std::nullopt}, QSize(16384, 16384)));
    ASSERT_TRUE(fixtures::writeGif(small, {std::nullopt}, QSize(300, 200)));
    EXPECT_FALSE(VipsPicture::decode(huge, 512).has_value());
    const std::optional<vips::VImage> shown = VipsPicture::decode(small, 512);
    ASSERT_TRUE(shown.has_value());
    EXPECT_EQ(shown->width(), 300);
}

// A face as the cascades know one: a skin-coloured oval with dark brows and eyes, a nose
// shadow and a mouth, on a plain wall, blurred like a photo.
QImage drawnFace() {
    QImage image(400, 400, QImage::Format_RGB888);
    image.fill(QColor(190, 200, 210));
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(60, 45, 35));
    p.drawEllipse(QRectF(110, 60, 180, 120));  // hair
    p.setBrush(QColor(225, 180, 150));
    p.drawEllipse(QRectF(120, 90, 160, 210));  // face
    p.setBrush(QColor(40, 30, 25));
    p.drawRect(QRectF(145, 160, 45, 9));  // brows
    p.drawRect(QRectF(210, 160, 45, 9));
    p.drawEllipse(QRectF(152, 180, 30, 17));  // eyes
    p.drawEllipse(QRectF(218, 180, 30, 17));
    p.setBrush(QColor(150, 105, 85));
    p.drawEllipse(QRectF(186, 232, 28, 10));  // nostrils' shadow
    p.setBrush(QColor(120, 50, 50));
    p.drawEllipse(QRectF(168, 252, 64, 16));  // mouth
    p.end();
    return image;
}

QImage noise(int seed) {
    QImage image(400, 400, QImage::Format_RGB888);
    QRandomGenerator random{quint32(seed)};
    for (int y = 0; y < image.height(); ++y) {
        uchar* line = image.scanLine(y);
        for (int x = 0; x < image.width() * 3; ++x) line[x] = uchar(random.bounded(256));
    }
    return image;
}

vips::VImage blurred(const QString& file) {
    return vips::VImage::new_from_file(QFile::encodeName(file).constData()).gaussblur(2.0).copy_memory();
}

TEST_F(RealLook, FacesOfTheSystemCascades) {
    ASSERT_TRUE(VipsBridge::start());
    OpenCVFaceDetector detector;
    ASSERT_TRUE(detector.usable());
    const QString face = path(QStringLiteral("face.png"));
    ASSERT_TRUE(fixtures::writeImage(face, drawnFace(), "PNG"));
    const QString random = path(QStringLiteral("noise.png"));
    ASSERT_TRUE(fixtures::writeImage(random, noise(7), "PNG"));
    EXPECT_EQ(VisionServices::analyze(blurred(face), &detector, {}).faces, 1);
    EXPECT_EQ(VisionServices::analyze(blurred(random), &detector, {}).faces, 0);
}

// A frontal box counts only where an alt2 box confirms it: with the licence-plate cascade
// (which sees nothing in the drawing) in the place of either, the face the pair finds is
// gone. The folders link the system's files under the two names the detector loads.
TEST_F(RealLook, FaceNeedsBothCascades) {
    ASSERT_TRUE(VipsBridge::start());
    const QString system = OpenCVFaceDetector::systemFolder() + QLatin1Char('/');
    const QString plate = QStringLiteral("haarcascade_licence_plate_rus_16stages.xml");
    const QString frontal = QStringLiteral("haarcascade_frontalface_default.xml");
    const QString alt2 = QStringLiteral("haarcascade_frontalface_alt2.xml");
    const QString face = path(QStringLiteral("face.png"));
    ASSERT_TRUE(fixtures::writeImage(face, drawnFace(), "PNG"));
    const vips::VImage picture = blurred(face);
    struct Case {
        const char* name;
        QString frontalFrom, alt2From;
        int faces;
    } cases[] = {
        {"the system pair", frontal, alt2, 1},
        {"no alt2 box", frontal, plate, 0},
        {"no frontal box", plate, alt2, 0},
    };
    for (const Case& c : cases) {
        const QString folder = path(QString::fromLatin1(c.name));
        ASSERT_TRUE(QDir().mkpath(folder));
        ASSERT_TRUE(QFile::link(system + c.frontalFrom, folder + QLatin1Char('/') + frontal));
        ASSERT_TRUE(QFile::link(system + c.alt2From, folder + QLatin1Char('/') + alt2));
        OpenCVFaceDetector detector(folder);
        ASSERT_TRUE(detector.usable()) << c.name;
        EXPECT_EQ(detector.detect(picture).size(), size_t(c.faces)) << c.name;
    }
    OpenCVFaceDetector missing(path(QStringLiteral("nowhere")));
    EXPECT_FALSE(missing.usable());
    EXPECT_TRUE(missing.detect(picture).empty());
}

// Records the time of each frame asked for, and gives a red frame.
class RecordingGrabber final : public FrameGrabber {
  public:
    QCoro::Task<Probe> probe(QString) override { co_return Probe{true, duration}; }
    QCoro::Task<std::optional<QImage>> frame(QString, double seconds, int px) override {
        asked.push_back(seconds);
        QImage image(px, px / 2, QImage::Format_RGB888);
        image.fill(Qt::red);
        co_return image;
    }
    double duration = 0;
    std::vector<double> asked;
};

TEST_F(RealLook, StillAtAThirdOfTheClip) {
    RecordingGrabber grabber;
    grabber.duration = 9;
    auto still = QCoro::waitFor(VisualAnalyzer::poster(QStringLiteral("/v/a.mp4"), 512, &grabber));
    ASSERT_TRUE(still.has_value());
    EXPECT_EQ(still->width(), 512);
    grabber.duration = 0;  // unknown: from the start
    QCoro::waitFor(VisualAnalyzer::poster(QStringLiteral("/v/a.mp4"), 512, &grabber));
    EXPECT_EQ(grabber.asked, (std::vector<double>{3.0, 0.0}));

    // A real clip through ffmpeg.
    const QString clip = path(QStringLiteral("clip.mp4"));
    ASSERT_TRUE(fixtures::writeClip(clip, 1.5));
    auto real = QCoro::waitFor(VisualAnalyzer::poster(clip, 512, nullptr));
    ASSERT_TRUE(real.has_value());
    EXPECT_EQ(std::max(real->width(), real->height()), 512);
    EXPECT_NEAR(double(real->width()) / real->height(), 160.0 / 96, 0.02);
}

// An engine whose every picture has the receipt prompt's vector.
class ReceiptEngine final : public ImageEmbedEngine {
  public:
    std::vector<std::vector<float>> embedImages(const std::vector<vips::VImage>& images, int64_t dim,
                                                int64_t softTokens) override {
        EXPECT_EQ(softTokens, 70);
        std::vector<float> v(size_t(dim), 0.f);
        v[17] = 1.f;
        return std::vector<std::vector<float>>(images.size(), v);
    }
};

class NoFaces final : public FaceDetector {
  public:
    std::vector<Face> detect(const vips::VImage&) override { return {}; }
};

TEST_F(RealLook, LookWithAnEmbedder) {
    std::vector<std::vector<float>> prompts;
    for (size_t i = 0; i < 24; ++i) {
        std::vector<float> v(32, 0.f);
        v[i] = 1.f;
        prompts.push_back(v);
    }
    auto reader = std::make_shared<GemmaImageEmbedder>(std::make_shared<ReceiptEngine>(), 32, prompts);
    const QString file = path(QStringLiteral("IMG_1.jpg"));
    ASSERT_TRUE(fixtures::writeImage(file, fixtures::scene(5)));
    NoFaces faces;
    const auto got = QCoro::waitFor(VisualAnalyzer::look(file, false, QStringLiteral("k"), reader, &faces));
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ((*got)["read"], true);
    EXPECT_EQ((*got)["tag"], "a receipt");
    EXPECT_EQ((*got)["utility"], true);
    EXPECT_EQ((*got)["labels"], json::array());  // no label vectors were made
    // The vector waits for the runner.
    const auto kept = reader->recall(file);
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(kept->at(17), 1.f);
}

}  // namespace
