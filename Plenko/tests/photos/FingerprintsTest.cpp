// The fingerprints of the similar-photo search: the difference hash's bit order on hand-made
// 9x8 gray pictures, the pair search's degenerate hashes and boundary, feature prints of
// altered copies against unrelated pictures, the cached print's form, the detail of screenshots
// and pages of text that their prints cannot see, and pixel digests that
// agree across lossless formats and differ for a lossy or turned copy.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>
#include <QtEndian>
#include <cmath>
#include <limits>

#include "../media/MediaFixtures.h"
#include "Bursts.h"
#include "Fingerprints.h"
#include "LowDetail.h"
#include "TestMain.h"
#include "VipsBridge.h"

using namespace Fingerprints;

namespace {

// A 9x8 gray picture from its rows.
QImage grid(const std::array<std::array<int, 9>, 8>& rows) {
    QImage image(9, 8, QImage::Format_RGB888);
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 9; ++c) image.setPixelColor(c, r, QColor(rows[r][c], rows[r][c], rows[r][c]));
    return image;
}

QImage brighter(const QImage& source, double factor) {
    QImage out = source.convertToFormat(QImage::Format_RGB888);
    for (int y = 0; y < out.height(); ++y) {
        uchar* line = out.scanLine(y);
        for (int x = 0; x < out.width() * 3; ++x) line[x] = uchar(std::min(255.0, line[x] * factor));
    }
    return out;
}

QImage reencoded(const QImage& source, int quality) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    source.save(&buffer, "JPEG", quality);
    return QImage::fromData(bytes, "JPEG");
}

}  // namespace

TEST(DifferenceHash, BitOrderTopRowFirstLeftmostHighest) {
    std::array<std::array<int, 9>, 8> rows{};
    // Only the first comparison of the top row drops: bit 63.
    rows[0] = {200, 100, 100, 100, 100, 100, 100, 100, 100};
    for (int r = 1; r < 8; ++r) rows[r].fill(50);
    EXPECT_EQ(dHash(grid(rows)), quint64(1) << 63);
    // The last comparison of the bottom row: bit 0.
    rows[0].fill(50);
    rows[7] = {50, 50, 50, 50, 50, 50, 50, 90, 10};
    EXPECT_EQ(dHash(grid(rows)), quint64(1));
    // Falling everywhere: all ones; rising everywhere: 0; flat: 0.
    for (auto& row : rows)
        for (int c = 0; c < 9; ++c) row[c] = 250 - c * 25;
    EXPECT_EQ(dHash(grid(rows)), ~quint64(0));
    for (auto& row : rows)
        for (int c = 0; c < 9; ++c) row[c] = 10 + c * 25;
    EXPECT_EQ(dHash(grid(rows)), quint64(0));
    QImage flat(300, 200, QImage::Format_RGB888);
    flat.fill(QColor(120, 30, 200));
    EXPECT_EQ(dHash(flat), quint64(0));
    EXPECT_FALSE(dHash(QImage()));
}

TEST(DifferenceHash, AlteredCopiesStayClose) {
    const QImage base = fixtures::scene(7);
    const quint64 h = *dHash(base);
    EXPECT_LE(
        std::popcount(h ^ *dHash(base.scaled(320, 240, Qt::IgnoreAspectRatio, Qt::SmoothTransformation))),
        12);
    EXPECT_LE(std::popcount(h ^ *dHash(reencoded(base, 60))), 12);
    EXPECT_GT(std::popcount(h ^ *dHash(fixtures::scene(8))), 12);
}

TEST(CandidatePairs, DegenerateFirstHashesAndTheBoundary) {
    // `featureless` lists what candidatePairs leaves out for a 0 or all-ones first hash.
    const quint64 ones = ~quint64(0);
    const quint64 x = 0b1011;  // three bits from 0
    struct Case {
        QList<quint64> hashes;
        int maxHamming;
        QList<std::pair<int, int>> pairs, featureless;
    } cases[] = {
        {{0, 0}, 12, {}, {{0, 1}}},  // a flat first hash starts nothing
        {{x, 0}, 12, {{0, 1}}, {}},  // ... but may end a pair
        {{0, x, 0}, 12, {{1, 2}}, {{0, 1}, {0, 2}}},
        {{ones, ones}, 12, {}, {{0, 1}}},                          // all ones starts nothing
        {{ones, ones >> 12, ones >> 13}, 12, {{1, 2}}, {{0, 1}}},  // 12 bits from all ones pair, 13 not
        {{(quint64(1) << 12) - 1, 0, 1}, 12, {{0, 1}, {0, 2}}, {{1, 2}}},  // 12 bits pair
        {{(quint64(1) << 13) - 1, 0}, 12, {}, {}},                         // 13 bits do not
        {{5, 5, 5}, 0, {{0, 1}, {0, 2}, {1, 2}}, {}},  // equal hashes at distance 0, in order
        {{}, 12, {}, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(candidatePairs(c.hashes, c.maxHamming), c.pairs);
        EXPECT_EQ(featurelessPairs(c.hashes, c.maxHamming), c.featureless);
    }
}

TEST(FeaturePrints, AlteredCopiesNearUnrelatedFar) {
    const QImage base = fixtures::scene(11);
    const FeaturePrint p = *featurePrint(base);
    ASSERT_EQ(p.size(), size_t(kPrintLength));
    double norm = 0;
    for (float v : p) norm += double(v) * v;
    EXPECT_NEAR(norm, 1.0, 1e-4);
    EXPECT_LT(
        distance(p, *featurePrint(base.scaled(320, 240, Qt::IgnoreAspectRatio, Qt::SmoothTransformation))),
        0.25f);
    EXPECT_LT(distance(p, *featurePrint(reencoded(base, 60))), 0.25f);
    EXPECT_LT(distance(p, *featurePrint(brighter(base, 1.1))), 0.25f);
    for (int seed : {12, 13, 14}) EXPECT_GT(distance(p, *featurePrint(fixtures::scene(seed))), 0.7f) << seed;
    QImage flat(64, 64, QImage::Format_RGB888);
    flat.fill(Qt::black);
    EXPECT_FALSE(featurePrint(flat)) << "a vector of zeros has no direction";
}

TEST(FeaturePrints, CachedFormRoundTripsAndRejectsDamage) {
    const FeaturePrint p = *featurePrint(fixtures::scene(3));
    const QString text = encodePrint(p);
    EXPECT_FALSE(text.contains(QLatin1Char('\n')));
    EXPECT_EQ(decodePrint(text), p);
    QByteArray bytes = QByteArray::fromBase64(text.toLatin1());
    EXPECT_TRUE(bytes.startsWith("PFP3"));
    EXPECT_EQ(qFromLittleEndian<quint16>(bytes.constData() + 4), kPrintLength);
    // What the print says of the picture's detail comes back too.
    const QString flatText =
        encodePrint(*featurePrint(lowdetail::gradientScreen(Qt::darkGreen, Qt::cyan, 0)));
    EXPECT_EQ(decodePrint(flatText)->detail, Detail::flat);

    EXPECT_FALSE(decodePrint(QString::fromLatin1(bytes.left(bytes.size() - 4).toBase64()))) << "truncated";
    QByteArray nan = bytes;
    const quint32 bits = qToLittleEndian(quint32(0x7fc00000));
    std::memcpy(nan.data() + 6 + 10 * 4, &bits, 4);
    EXPECT_FALSE(decodePrint(QString::fromLatin1(nan.toBase64()))) << "not finite";
    for (char earlier : {'1', '2'}) {
        QByteArray other = bytes;
        other[3] = earlier;
        EXPECT_FALSE(decodePrint(QString::fromLatin1(other.toBase64())))
            << "the earlier form, computed again";
    }
    QByteArray plain = bytes;
    plain[6 + kPrintLength * 4] = 3;
    EXPECT_EQ(decodePrint(QString::fromLatin1(plain.toBase64()))->detail, Detail::plain);
    QByteArray unknown = bytes;
    unknown[6 + kPrintLength * 4] = 4;
    EXPECT_FALSE(decodePrint(QString::fromLatin1(unknown.toBase64()))) << "an unknown detail";
    EXPECT_FALSE(decodePrint(QStringLiteral("not base64 at all!")));
}

TEST(FeaturePrints, DetailFinerThanThePrintIsComparedByItself) {
    // Other text over one gradient, other pages of text and other windows of an editor print
    // alike, but their detail prints differ; copies saved again agree in both. Two flat
    // gradients are told apart by their cells. Everything goes through the print's 512-px
    // thumbnail, as in a search.
    const QString dir = TestEnv::freshDir(QStringLiteral("detail"));
    int n = 0;
    const auto thumbnail = [&](const QImage& picture, const char* format, int quality = -1) {
        const QString path =
            dir + QStringLiteral("/%1.%2").arg(++n).arg(QString::fromLatin1(format).toLower());
        EXPECT_TRUE(picture.save(path, format, quality));
        return *imageThumbnail(path, kPrintSide);
    };
    const QColor dark(12, 52, 28), light(42, 118, 70);
    const QImage screen = thumbnail(lowdetail::gradientScreen(dark, light, 1), "PNG");
    const QImage editor = thumbnail(lowdetail::editorWindow(1, false), "PNG");
    const QImage page = thumbnail(lowdetail::photographedPage(1), "JPEG", 88);
    // A texture all over (foliage, gravel) is fine detail too, but its print tells it apart.
    QImage texture(1600, 1200, QImage::Format_RGB888);
    QRandomGenerator noise(7);
    for (int y = 0; y < texture.height(); ++y) {
        uchar* line = texture.scanLine(y);
        for (int x = 0; x < texture.width() * 3; x += 3) {
            const int v = int(noise.bounded(160)) + 40;
            line[x] = uchar(v * 2 / 3);
            line[x + 1] = uchar(v);
            line[x + 2] = uchar(v / 3);
        }
    }
    struct Case {
        const char* name;
        QImage picture;
        Detail detail;
    } classes[] = {
        // Flat shapes over a gradient, next to no texture: nearly all smooth.
        {"photo", thumbnail(fixtures::scene(5, 1600, 1200), "JPEG", 90), Detail::plain},
        {"other photo", thumbnail(fixtures::scene(6, 1600, 1200), "JPEG", 90), Detail::plain},
        {"textured photo", thumbnail(bursts::texturedScene(fixtures::scene(5, 1600, 1200)), "JPEG", 90),
         Detail::shapes},
        {"gradient", thumbnail(lowdetail::gradientScreen(dark, light, 0), "PNG"), Detail::flat},
        {"gradient and text", screen, Detail::fine},
        {"editor", editor, Detail::fine},
        {"dark editor", thumbnail(lowdetail::editorWindow(2, true), "PNG"), Detail::fine},
        {"page", page, Detail::fine},
        {"texture", thumbnail(texture, "JPEG", 90), Detail::shapes}};
    for (const Case& c : classes) EXPECT_EQ(featurePrint(c.picture)->detail, c.detail) << c.name;

    struct Pair {
        const char* name;
        QImage a, b;
        bool alike;
        bool printsAlike = true;
    } pairs[] = {
        {"other text", screen, thumbnail(lowdetail::gradientScreen(dark, light, 2), "PNG"), false},
        {"other page", page, thumbnail(lowdetail::photographedPage(2), "JPEG", 88), false},
        {"other file", editor, thumbnail(lowdetail::editorWindow(3, false), "PNG"), false, false},
        {"screenshot as JPEG", screen, thumbnail(lowdetail::gradientScreen(dark, light, 1), "JPEG", 85),
         true},
        {"at half size", screen,
         thumbnail(lowdetail::gradientScreen(dark, light, 1)
                       .scaled(720, 450, Qt::IgnoreAspectRatio, Qt::SmoothTransformation),
                   "PNG"),
         true},
        {"editor as JPEG", editor, thumbnail(lowdetail::editorWindow(1, false), "JPEG", 85), true},
        {"page saved again", page, thumbnail(lowdetail::photographedPage(1), "JPEG", 70), true},
    };
    for (const Pair& c : pairs) {
        const FeaturePrint pa = *featurePrint(c.a), pb = *featurePrint(c.b);
        EXPECT_TRUE(needsDetail(pa, pb)) << c.name;
        const float r = detailCorrelation(*detailPrint(c.a), *detailPrint(c.b));
        EXPECT_EQ(r >= kMinDetailCorrelation, c.alike) << c.name << ": " << r;
        if (c.printsAlike) {
            EXPECT_LT(distance(pa, pb), 0.45f) << c.name << ": the print alone calls them alike";
        }
    }
    EXPECT_FLOAT_EQ(detailCorrelation(*detailPrint(screen), *detailPrint(screen)), 1.0f);
    EXPECT_EQ(detailCorrelation(*detailPrint(screen), DetailPrint(7, 1)), 0.0f) << "another length";

    // Flat pictures: a gradient saved again, and the same colours running another way.
    const QImage gradient = lowdetail::gradientScreen(dark, light, 0);
    const FeaturePrint flat = *featurePrint(thumbnail(gradient, "PNG"));
    EXPECT_LE(flatDifference(flat, *featurePrint(thumbnail(gradient, "JPEG", 85))), kMaxFlatDifference);
    const FeaturePrint across =
        *featurePrint(thumbnail(lowdetail::gradientScreen(dark, light, 0, QPointF(1440, 0)), "PNG"));
    EXPECT_EQ(across.detail, Detail::flat);
    EXPECT_LT(distance(flat, across), 0.45f) << "the print alone calls them alike";
    EXPECT_GT(flatDifference(flat, across), kMaxFlatDifference);
    EXPECT_FALSE(needsDetail(*featurePrint(classes[0].picture), *featurePrint(classes[1].picture)));
}

TEST(FeaturePrints, ColoursThePrintsShareAreComparedByTheCells) {
    // A screen over a gradient of another hue prints alike but its cells differ; a copy exposed
    // otherwise keeps them. What else a pair then needs follows from its detail and its hashes.
    const QImage phone = lowdetail::chatScreen(QColor::fromHsv(200, 160, 120), QColor::fromHsv(240, 110, 225),
                                               1, QSize(540, 1200));
    const QImage otherHue = lowdetail::chatScreen(QColor::fromHsv(218, 160, 120),
                                                  QColor::fromHsv(258, 110, 225), 2, QSize(540, 1200));
    const FeaturePrint screen = *featurePrint(phone), recoloured = *featurePrint(otherHue);
    ASSERT_EQ(screen.detail, Detail::fine);
    EXPECT_LT(distance(screen, recoloured), 0.45f) << "the print alone calls them alike";
    EXPECT_GT(cellDifference(screen, recoloured), kMaxCellDifference);
    EXPECT_EQ(pairNeeds(screen, recoloured, 0), Needs::never);
    EXPECT_LE(cellDifference(screen, *featurePrint(reencoded(phone, 85))), 1.0f);

    const auto small = [](const QImage& picture) {
        return picture.scaled(512, 384, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    };
    const QImage scene = small(bursts::texturedScene(fixtures::scene(5, 1600, 1200)));
    const FeaturePrint photo = *featurePrint(scene);
    ASSERT_EQ(photo.detail, Detail::shapes);
    for (double exposure : {0.85, 1.15}) {
        const FeaturePrint exposed = *featurePrint(brighter(scene, exposure));
        EXPECT_LE(cellDifference(photo, exposed), kMaxCellDifference) << exposure;
        EXPECT_EQ(pairNeeds(photo, exposed, 0), Needs::nothing) << exposure;
    }
    EXPECT_FLOAT_EQ(cellDifference(photo, *featurePrint(brighter(scene, 1.15))),
                    cellDifference(*featurePrint(brighter(scene, 1.15)), photo));
    // In other colours a photo of shapes is an edit of itself; a plain one only a moved view
    // explains, which the detail prints tell unless the hashes already do.
    const FeaturePrint edited = *featurePrint(bursts::warmer(scene, 0.15));
    ASSERT_GT(cellDifference(photo, edited), kMaxCellDifference);
    EXPECT_EQ(pairNeeds(photo, edited, 0), Needs::nothing);
    const QImage plainScene = small(fixtures::scene(5, 1600, 1200));
    const FeaturePrint plain = *featurePrint(plainScene),
                       warm = *featurePrint(bursts::warmer(plainScene, 0.15));
    ASSERT_EQ(plain.detail, Detail::plain);
    ASSERT_GT(cellDifference(plain, warm), kMaxCellDifference);
    EXPECT_EQ(pairNeeds(plain, warm, kMaxAlignedBits), Needs::movedDetail);
    EXPECT_EQ(pairNeeds(plain, warm, kMaxAlignedBits + 1), Needs::nothing);
    EXPECT_EQ(pairNeeds(plain, *featurePrint(brighter(plainScene, 1.1)), 0), Needs::nothing);
    EXPECT_EQ(pairNeeds(screen, *featurePrint(reencoded(phone, 85)), 0), Needs::sameDetail);
    EXPECT_EQ(cellDifference(photo, FeaturePrint(7, 0.0f)), std::numeric_limits<float>::infinity());
}

TEST(Thumbnails, AJpegIsDecodedCoarselyButPrintsLikeTheWholePicture) {
    // A 1600 x 1200 JPEG decodes at half scale for 512 px and at an eighth for 64; its print is
    // that of the picture decoded in full. Turned by its orientation, the thumbnail is upright;
    // a PNG, which has no coarse decode, gives the same sizes.
    const QString dir = TestEnv::freshDir(QStringLiteral("printimage"));
    const QImage picture = fixtures::scene(9, 1600, 1200);
    struct Case {
        const char* name;
        int orientation;
        QSize large, small;
    } cases[] = {{"a.jpg", 0, {512, 384}, {64, 48}},
                 {"turned.jpg", 6, {384, 512}, {48, 64}},
                 {"a.png", 0, {512, 384}, {64, 48}}};
    for (const Case& c : cases) {
        const QString path = dir + QLatin1Char('/') + QLatin1String(c.name);
        ASSERT_TRUE(
            fixtures::writeImage(path, picture, path.endsWith(QLatin1String(".png")) ? "PNG" : "JPEG"));
        if (c.orientation) {
            ASSERT_TRUE(fixtures::addExif(path, QImage(), c.orientation));
        }
        const FileItem file{.path = path, .kind = QStringLiteral("image")};
        const std::optional<QImage> large = QCoro::waitFor(cgImage(file, kPrintSide));
        const std::optional<QImage> small = imageThumbnail(path, kHashSide);
        ASSERT_TRUE(large && small) << c.name;
        EXPECT_EQ(large->size(), c.large) << c.name;
        EXPECT_EQ(small->size(), c.small) << c.name;
        QImage whole(path);
        if (c.orientation) whole = whole.transformed(QTransform().rotate(90));
        EXPECT_LT(distance(*featurePrint(*large), *featurePrint(whole)), 0.02f) << c.name;
    }
    EXPECT_FALSE(QCoro::waitFor(cgImage(FileItem{.path = dir + QStringLiteral("/missing.jpg")}, kPrintSide)));
    EXPECT_FALSE(imageThumbnail(dir + QStringLiteral("/missing.png"), kHashSide));
}

TEST(Thumbnails, EachPixelIsTheMeanOfTheAreaItCovers) {
    const QString dir = TestEnv::freshDir(QStringLiteral("area"));
    // Blocks of 2 x 2 halve to their own colours.
    QImage blocks(128, 96, QImage::Format_RGB888);
    for (int y = 0; y < 96; ++y)
        for (int x = 0; x < 128; ++x) blocks.setPixelColor(x, y, QColor((x / 2) * 4, (y / 2) * 5, 200));
    // Three columns into two: each output column takes one and a half input columns.
    QImage thirds(3, 3, QImage::Format_RGB888);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x) thirds.setPixelColor(x, y, QColor(x * 90, x * 90, x * 90));
    ASSERT_TRUE(fixtures::writeImage(dir + QStringLiteral("/blocks.png"), blocks, "PNG"));
    ASSERT_TRUE(fixtures::writeImage(dir + QStringLiteral("/thirds.png"), thirds, "PNG"));

    const std::optional<QImage> half = imageThumbnail(dir + QStringLiteral("/blocks.png"), 64);
    ASSERT_TRUE(half);
    ASSERT_EQ(half->size(), QSize(64, 48));
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x)
            ASSERT_EQ(half->pixelColor(x, y), QColor(x * 4, y * 5, 200)) << x << "," << y;
    const std::optional<QImage> two = imageThumbnail(dir + QStringLiteral("/thirds.png"), 2);
    ASSERT_TRUE(two);
    ASSERT_EQ(two->size(), QSize(2, 2));
    EXPECT_EQ(two->pixelColor(0, 1), QColor(30, 30, 30));     // (0 + 90 / 2) / 1.5
    EXPECT_EQ(two->pixelColor(1, 0), QColor(150, 150, 150));  // (90 / 2 + 180) / 1.5
    // A picture no larger than asked keeps its size and pixels.
    EXPECT_EQ(imageThumbnail(dir + QStringLiteral("/thirds.png"), 64), std::optional<QImage>(thirds));
}

TEST(Thumbnails, OneDecodingGivesWhatEachMakerGives) {
    // Any format but JPEG gives its hash, print and digest from one decoding, equal to what the
    // makers give one by one; a JPEG only its hash. A huge claimed size gives nothing.
    const QString dir = TestEnv::freshDir(QStringLiteral("decoded"));
    const QImage picture = fixtures::scene(4, 400, 300);
    const QString png = dir + QStringLiteral("/a.png"), webp = dir + QStringLiteral("/a.webp"),
                  jpeg = dir + QStringLiteral("/a.jpg");
    ASSERT_TRUE(fixtures::writeImage(png, picture, "PNG"));
    ASSERT_TRUE(fixtures::writeWithVips(webp, picture, "[lossless]"));
    ASSERT_TRUE(fixtures::writeImage(jpeg, picture, "JPEG"));
    for (const QString& path : {png, webp}) {
        const Decoded d = hashImage(path);
        ASSERT_TRUE(d.hash && d.print && d.digest) << path.toStdString();
        EXPECT_EQ(d.hash, dHash(*imageThumbnail(path, kHashSide)));
        EXPECT_EQ(d.print, featurePrint(*imageThumbnail(path, kPrintSide)));
        EXPECT_EQ(d.digest, pixelHash(path));
        EXPECT_EQ(d.detail, d.print->detail == Detail::shapes
                                ? std::nullopt
                                : detailPrint(*imageThumbnail(path, kPrintSide)));
    }
    // A screenshot of text also gives its detail print.
    const QString screen = dir + QStringLiteral("/screen.png");
    ASSERT_TRUE(fixtures::writeImage(screen, lowdetail::gradientScreen(Qt::darkBlue, Qt::blue, 3), "PNG"));
    const Decoded s = hashImage(screen);
    ASSERT_TRUE(s.print && s.detail);
    EXPECT_EQ(s.print->detail, Detail::fine);
    EXPECT_EQ(s.detail, detailPrint(*imageThumbnail(screen, kPrintSide)));
    const Decoded j = hashImage(jpeg);
    EXPECT_EQ(j.hash, dHash(*imageThumbnail(jpeg, kHashSide)));
    EXPECT_TRUE(j.hash && !j.print && !j.digest);
    EXPECT_FALSE(hashImage(dir + QStringLiteral("/missing.png")).hash);
}

TEST(PixelDigest, LosslessFormatsAgreeLossyAndTurnedCopiesDoNot) {
    const QString dir = TestEnv::freshDir(QStringLiteral("pixels"));
    const QImage picture = fixtures::scene(5, 200, 150);
    const QString png = dir + QStringLiteral("/a.png"), tiff = dir + QStringLiteral("/a.tiff"),
                  webp = dir + QStringLiteral("/a.webp"), jpeg = dir + QStringLiteral("/a.jpg"),
                  turned = dir + QStringLiteral("/turned.jpg");
    ASSERT_TRUE(fixtures::writeImage(png, picture, "PNG"));
    ASSERT_TRUE(fixtures::writeWithVips(tiff, picture));
    ASSERT_TRUE(fixtures::writeWithVips(webp, picture, "[lossless]"));
    ASSERT_TRUE(fixtures::writeImage(jpeg, picture, "JPEG"));
    ASSERT_TRUE(fixtures::writeImage(turned, picture, "JPEG"));
    ASSERT_TRUE(fixtures::addExif(turned, QImage(), 6));

    const auto digest = pixelHash(png);
    ASSERT_TRUE(digest);
    EXPECT_EQ(digest->size(), 32);
    EXPECT_EQ(pixelHash(tiff), digest);
    EXPECT_EQ(pixelHash(webp), digest);
    EXPECT_NE(pixelHash(jpeg), digest);
    ASSERT_TRUE(pixelHash(turned));
    EXPECT_NE(pixelHash(turned), pixelHash(jpeg)) << "the orientation is applied before hashing";
    EXPECT_FALSE(pixelHash(dir + QStringLiteral("/missing.png")));
}

TEST(PixelDigest, IsTheSha256OfTheSizeAndTheRgbaRows) {
    // 40 rows, so the rows are read in more than one band; opaque, so premultiplying keeps them.
    QImage picture(3, 40, QImage::Format_RGB888);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 3; ++x) picture.setPixelColor(x, y, QColor(x * 80, y * 6, 255 - y));
    const QString png = TestEnv::freshDir(QStringLiteral("sha")) + QStringLiteral("/rows.png");
    ASSERT_TRUE(fixtures::writeImage(png, picture, "PNG"));
    QByteArray bytes;
    for (qint64 side : {qint64(3), qint64(40)}) {
        const qint64 le = qToLittleEndian(side);
        bytes.append(reinterpret_cast<const char*>(&le), 8);
    }
    const QImage rgba = picture.convertToFormat(QImage::Format_RGBA8888);
    for (int y = 0; y < 40; ++y) bytes.append(reinterpret_cast<const char*>(rgba.constScanLine(y)), 3 * 4);
    EXPECT_EQ(pixelHash(png),
              std::optional<QByteArray>(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256)));
}

TEST(PixelDigest, AJpegDigestsTheRowsLibvipsDecodes) {
    // Plain JPEGs are decoded through libjpeg itself and the others through libvips: the rows,
    // and so the digest, must be the same.
    const QString dir = TestEnv::freshDir(QStringLiteral("jpegrows"));
    const QString jpeg = dir + QStringLiteral("/a.jpg");
    ASSERT_TRUE(fixtures::writeImage(jpeg, fixtures::scene(6, 320, 200), "JPEG"));
    const std::optional<QImage> decoded = VipsBridge::thumbnailFile(jpeg, 320);
    ASSERT_TRUE(decoded && decoded->size() == QSize(320, 200));
    QByteArray bytes;
    for (qint64 side : {qint64(320), qint64(200)}) {
        const qint64 le = qToLittleEndian(side);
        bytes.append(reinterpret_cast<const char*>(&le), 8);
    }
    const QImage rgba = decoded->convertToFormat(QImage::Format_RGBA8888);
    for (int y = 0; y < 200; ++y) bytes.append(reinterpret_cast<const char*>(rgba.constScanLine(y)), 320 * 4);
    EXPECT_EQ(pixelHash(jpeg),
              std::optional<QByteArray>(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256)));
}

TEST(PixelDigest, TheRememberedDigestFollowsTheFile) {
    const QString dir = TestEnv::freshDir(QStringLiteral("remembered"));
    const QString png = dir + QStringLiteral("/a.png");
    ASSERT_TRUE(fixtures::writeImage(png, fixtures::scene(1, 120, 90), "PNG"));
    const auto remembered = rememberedPixelHash();
    const auto first = remembered(png);
    ASSERT_TRUE(first);
    EXPECT_EQ(remembered(png), first);
    // Rewritten with other pixels (a later modification time), the file is decoded again.
    QFile::remove(png);
    ASSERT_TRUE(fixtures::writeImage(png, fixtures::scene(2, 120, 90), "PNG"));
    QFile f(png);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.setFileTime(f.fileTime(QFileDevice::FileModificationTime).addSecs(5),
                              QFileDevice::FileModificationTime));
    f.close();
    const auto second = remembered(png);
    EXPECT_EQ(second, pixelHash(png));
    EXPECT_NE(second, first);
    QFile::remove(png);
    EXPECT_FALSE(remembered(png));
}

TEST(PixelDigest, AHugeClaimedSizeGivesNoneWithoutDecoding) {
    // A PNG whose header claims 100,000 x 100,000 pixels (and holds almost nothing).
    const QString path = TestEnv::freshDir(QStringLiteral("huge")) + QStringLiteral("/huge.png");
    QImage tiny(1, 1, QImage::Format_RGB888);
    tiny.fill(Qt::red);
    ASSERT_TRUE(fixtures::writeImage(path, tiny, "PNG"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    QByteArray bytes = f.readAll();
    const quint32 side = qToBigEndian(quint32(100000));
    std::memcpy(bytes.data() + 16, &side, 4);
    std::memcpy(bytes.data() + 20, &side, 4);
    // The header's checksum over "IHDR" and its 13 bytes.
    quint32 crc = 0xffffffffu;
    for (int i = 12; i < 29; ++i) {
        crc ^= uchar(bytes[i]);
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    const quint32 sum = qToBigEndian(crc ^ 0xffffffffu);
    std::memcpy(bytes.data() + 29, &sum, 4);
    f.seek(0);
    f.write(bytes);
    f.close();
    EXPECT_FALSE(pixelHash(path));
    EXPECT_FALSE(hashImage(path).hash);
    EXPECT_FALSE(imageThumbnail(path, kHashSide));
    // A GIF of a few dozen bytes whose one pixel sits at the far corner of a 16384 x 16384
    // canvas (just above the limit: about 1 GB once decoded) gives nothing either.
    const QString gif = TestEnv::freshDir(QStringLiteral("canvas")) + QStringLiteral("/canvas.gif");
    ASSERT_TRUE(fixtures::writeGif(gif, {std::nullopt}, QSize(16384, 16384)));
    EXPECT_FALSE(hashImage(gif).hash);
    EXPECT_FALSE(imageThumbnail(gif, kHashSide));
    EXPECT_FALSE(imageThumbnail(gif, kPrintSide));
    EXPECT_FALSE(pixelHash(gif));
}
