// ImageEncoder with the real tools on tiny pictures made here with libvips: the format and
// description tables (with stand-in tools), the bit-exact JPEG re-pack and its stripped form,
// the decoding path under a maximum side, lossless pixel checks that pass and one that must
// fail, orientation, WebP's EXIF block, a TIFF's EXIF tags and the JPEG XL EXIF box, refused
// animations and refused pictures cut short. A test that needs a missing tool says so and is skipped.
#include <gtest/gtest.h>
#include <vips/vips.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <exiv2/exiv2.hpp>

#include "CoreError.h"
#include "ImageEncoder.h"
#include "ImagePixels.h"
#include "JpegRebuild.h"
#include "QStringPrint.h"
#include "TestMain.h"
#include "Tools.h"

namespace {

using Format = MediaSettings::ImageFormat;

struct Unref {
    void operator()(VipsImage* i) const {
        if (i) g_object_unref(i);
    }
};
using Pic = std::unique_ptr<VipsImage, Unref>;

#define NEED_TOOL(name)                                                                   \
    do {                                                                                  \
        if (!Tools::find(QStringLiteral(name))) GTEST_SKIP() << name " is not installed"; \
    } while (0)

// A w × h picture whose every pixel differs from its neighbours: bands of x, y and x ^ y,
// scaled into `format`, with an alpha band ramp when `alpha`.
Pic gradient(int w, int h, int bands, VipsBandFormat format = VIPS_FORMAT_UCHAR) {
    EXPECT_EQ(VIPS_INIT("plenko-test"), 0);
    VipsImage* xy = nullptr;
    vips_xyz(&xy, w, h, nullptr);
    Pic xyOwned(xy);
    VipsImage *x = nullptr, *y = nullptr, *sum = nullptr;
    vips_extract_band(xy, &x, 0, nullptr);
    vips_extract_band(xy, &y, 1, nullptr);
    Pic xo(x), yo(y);
    vips_add(x, y, &sum, nullptr);
    Pic so(sum);
    VipsImage* parts[4] = {x, y, sum, y};
    VipsImage* joined = nullptr;
    vips_bandjoin(parts, &joined, bands, nullptr);
    Pic jo(joined);
    const double scale = format == VIPS_FORMAT_USHORT ? 997.0 : 3.0;
    VipsImage* scaled = nullptr;
    vips_linear1(joined, &scaled, scale, 7.0, nullptr);
    Pic sc(scaled);
    VipsImage* cast = nullptr;
    vips_cast(scaled, &cast, format, nullptr);
    Pic out(vips_image_copy_memory(cast));
    g_object_unref(cast);
    out->Type = bands >= 3
                    ? (format == VIPS_FORMAT_USHORT ? VIPS_INTERPRETATION_RGB16 : VIPS_INTERPRETATION_sRGB)
                    : VIPS_INTERPRETATION_B_W;
    return out;
}

// A small EXIF block (IFD0: Make "PlenkoCam", Orientation `orientation`) with its header.
QByteArray exifBlock(int orientation) {
    QByteArray tiff("II*\0\x08\0\0\0", 8);
    const auto u16 = [&tiff](int v) { tiff.append(char(v & 0xff)).append(char(v >> 8)); };
    const auto u32 = [&tiff](quint32 v) {
        for (int i = 0; i < 4; ++i) tiff.append(char((v >> (8 * i)) & 0xff));
    };
    u16(2);
    u16(0x010f), u16(2), u32(10), u32(8 + 2 + 2 * 12 + 4);  // Make, ASCII, 10 bytes, at the end
    u16(0x0112), u16(3), u32(1), u16(orientation), u16(0);  // Orientation, SHORT
    u32(0);
    tiff.append("PlenkoCam", 10);
    return QByteArray("Exif\0\0", 6) + tiff;
}

void withExifAndProfile(VipsImage* image, int orientation) {
    const QByteArray exif = exifBlock(orientation);
    vips_image_set_blob_copy(image, "exif-data", exif.constData(), size_t(exif.size()));
    vips_image_set_int(image, "orientation", orientation);
    VipsBlob* profile = nullptr;
    ASSERT_EQ(vips_profile_load("srgb", &profile, nullptr), 0);
    vips_image_set_blob(image, "icc-profile-data", nullptr, VIPS_AREA(profile)->data,
                        VIPS_AREA(profile)->length);
    vips_area_unref(VIPS_AREA(profile));
}

QString savedAs(VipsImage* image, const QString& path, const char* options = "") {
    const QByteArray target = QFile::encodeName(path) + options;
    EXPECT_EQ(vips_image_write_to_file(image, target.constData(), nullptr), 0) << vips_error_buffer();
    return path;
}

Pic load(const QString& path) {
    Pic p(vips_image_new_from_file(QFile::encodeName(path).constData(), nullptr));
    EXPECT_TRUE(p) << path.toStdString();
    return p;
}

// The raw pixels with the layout, for comparisons independent of the encoder's own digest.
QByteArray pixels(const QString& path) {
    Pic p = load(path);
    if (!p) return {};
    size_t size = 0;
    void* mem = vips_image_write_to_memory(p.get(), &size);
    QByteArray out = QByteArray::number(vips_image_get_width(p.get())) + 'x' +
                     QByteArray::number(vips_image_get_height(p.get())) + 'x' +
                     QByteArray::number(vips_image_get_bands(p.get())) + 'x' +
                     QByteArray::number(int(vips_image_get_format(p.get()))) + ':' +
                     QByteArray(static_cast<const char*>(mem), qsizetype(size));
    g_free(mem);
    return out;
}

bool hasField(const QString& path, const char* field) {
    Pic p = load(path);
    return p && vips_image_get_typeof(p.get(), field) != 0;
}

QByteArray exifOf(const QString& path) {
    Pic p = load(path);
    const void* data = nullptr;
    size_t length = 0;
    if (!p || !vips_image_get_typeof(p.get(), "exif-data") ||
        vips_image_get_blob(p.get(), "exif-data", &data, &length) != 0)
        return {};
    return QByteArray(static_cast<const char*>(data), qsizetype(length));
}

MediaSettings::Values values(bool keepMetadata = true, bool lossless = true, int maxSide = 0) {
    MediaSettings::Values v;
    v.keepMetadata = keepMetadata;
    v.lossless = lossless;
    v.maxSide = maxSide;
    return v;
}

QString encodeError(const QString& src, const QString& out, Format f, const MediaSettings::Values& v) {
    try {
        ImageEncoder::encodeImage(src, out, f, v);
        return QString();
    } catch (const ShrinkSkip& e) {
        return QStringLiteral("skip: ") + e.message();
    } catch (const CoreError& e) {
        return e.message();
    }
}

QStringList entries(const QString& folder) {
    return QDir(folder).entryList(QDir::Files, QDir::Name);
}

TEST(ImageEncoder, TakesPicturesByNameAndTypeNeverDrawingsOrDocuments) {
    const ImageEncoder e;
    for (const char* yes :
         {"/a/photo.JPG", "/a/b.heif", "/a/c.gif", "/a/IMG_0001.CR2", "/a/x.jxl", "/a/n.NEF"})
        EXPECT_TRUE(e.handles(QString::fromLatin1(yes))) << yes;
    for (const char* no :
         {"/a/drawing.svg", "/a/scan.pdf", "/a/logo.ai", "/a/page.eps", "/a/noext", "/a/song.mp3"})
        EXPECT_FALSE(e.handles(QString::fromLatin1(no))) << no;
    EXPECT_EQ(e.kind(), ShrinkKind::media);
    EXPECT_FALSE(e.heavy());
}

TEST(ImageEncoder, TargetFormatsFollowTheToolsPresent) {
    const QString bin = TestEnv::freshDir(QStringLiteral("bin"));
    Tools::overrideFolders(QStringList{bin});
    const auto target = [](const char* name, Format f, bool lossless) {
        MediaSettings::Values v;
        v.imageFormat = f;
        v.lossless = lossless;
        return MediaSettings::ext(ImageEncoder::targetFormat(QString::fromLatin1(name), v));
    };
    struct Case {
        const char* file;
        Format format;
        bool lossless;
        const char* none;  // without cjxl and cwebp
        const char* both;  // with both
    };
    const Case cases[] = {
        {"a.png", Format::autoFormat, false, "avif", "avif"},
        {"a.jpg", Format::autoFormat, true, "avif", "jxl"},
        {"a.png", Format::autoFormat, true, "png", "jxl"},
        {"a.heif", Format::keep, true, "heic", "heic"},
        {"a.tiff", Format::keep, true, "jpg", "jpg"},
        {"a.gif", Format::keep, true, "jpg", "jpg"},
        {"a.jxl", Format::keep, true, "avif", "jxl"},
        {"a.webp", Format::keep, true, "jpg", "webp"},
        {"a.png", Format::keep, true, "png", "png"},
        {"a.png", Format::webp, true, "webp", "webp"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(target(c.file, c.format, c.lossless), QLatin1String(c.none)) << c.file;
    for (const char* tool : {"cjxl", "cwebp"}) {
        const QString path = bin + QLatin1Char('/') + QLatin1String(tool);
        TestEnv::writeFile(path, "#!/bin/sh\nexit 0\n");
        QFile(path).setPermissions(QFile::ReadOwner | QFile::ExeOwner);
    }
    for (const Case& c : cases)
        EXPECT_EQ(target(c.file, c.format, c.lossless), QLatin1String(c.both)) << c.file;
    // Auto lossless without cjxl: any other picture becomes lossless WebP.
    QFile::remove(bin + QStringLiteral("/cjxl"));
    EXPECT_EQ(target("a.png", Format::autoFormat, true), QLatin1String("webp"));
    Tools::overrideFolders(std::nullopt);
}

TEST(ImageEncoder, DescribesWhatTheResultIs) {
    const ImageEncoder e;
    ShrinkOptions o;
    o.media.quality = 0.75;
    o.media.maxSide = 2560;
    o.media.lossless = false;
    EXPECT_EQ(e.describe(QStringLiteral("x.avif"), o),
              QStringLiteral("AVIF · quality 75 · max 2560 px · metadata kept"));
    EXPECT_EQ(e.describe(QStringLiteral("x.png"), o),
              QStringLiteral("PNG · lossless · max 2560 px · metadata kept"));
    o.media.maxSide = 0;
    o.media.keepMetadata = false;
    EXPECT_EQ(e.describe(QStringLiteral("x.jpg"), o), QStringLiteral("JPG · quality 75 · metadata removed"));
    o.media.lossless = true;
    o.media.keepMetadata = true;
    EXPECT_EQ(e.describe(QStringLiteral("x.jxl"), o), QStringLiteral("JPEG XL · lossless · metadata kept"));
    // Automatic lossless that fell back to AVIF is lossy.
    EXPECT_EQ(e.describe(QStringLiteral("x.avif"), o), QStringLiteral("AVIF · quality 75 · metadata kept"));
    EXPECT_EQ(ImageEncoder::qualityNumber(0.005), 1);
    EXPECT_EQ(ImageEncoder::qualityNumber(0.745), 75);  // 74.5 rounds away from zero
}

TEST(ImageEncoder, JpegToJxlRepacksExactlyOrStripsToTheProfile) {
    NEED_TOOL("cjxl");
    NEED_TOOL("djxl");
    const QString dir = TestEnv::freshDir(QStringLiteral("jpeg"));
    Pic p = gradient(64, 64, 3);
    withExifAndProfile(p.get(), 1);
    const QString src = savedAs(p.get(), dir + QStringLiteral("/photo.jpg"), "[Q=92]");
    ASSERT_TRUE(hasField(src, "exif-data"));

    const QString out = dir + QStringLiteral("/kept.jxl");
    ASSERT_EQ(encodeError(src, out, Format::jxl, values(true)), QString());
    const QString rebuilt = dir + QStringLiteral("/rebuilt.jpg");
    Tools::run(*Tools::find(QStringLiteral("djxl")), {out, rebuilt});
    EXPECT_EQ(TestEnv::readFile(rebuilt), TestEnv::readFile(src));

    NEED_TOOL("jpegtran");
    const QString stripped = dir + QStringLiteral("/stripped.jxl");
    ASSERT_EQ(encodeError(src, stripped, Format::jxl, values(false)), QString());
    EXPECT_FALSE(hasField(stripped, "exif-data"));
    EXPECT_TRUE(hasField(stripped, "icc-profile-data"));
    // The stripped JPEG inside holds the same coefficients: rebuilt, it decodes to the same pixels.
    const QString strippedJpeg = dir + QStringLiteral("/stripped.jpg");
    Tools::run(*Tools::find(QStringLiteral("djxl")), {stripped, strippedJpeg});
    EXPECT_EQ(pixels(strippedJpeg), pixels(src));
    EXPECT_LT(QFileInfo(strippedJpeg).size(), QFileInfo(src).size());

    // Smaller than the picture: decoded, scaled and written with -d 0.
    const QString small = dir + QStringLiteral("/small.jxl");
    ASSERT_EQ(encodeError(src, small, Format::jxl, values(true, true, 32)), QString());
    Pic s = load(small);
    EXPECT_EQ(vips_image_get_width(s.get()), 32);
    EXPECT_EQ(vips_image_get_height(s.get()), 32);
    // Only the results remain.
    EXPECT_EQ(entries(dir), (QStringList{QStringLiteral("kept.jxl"), QStringLiteral("photo.jpg"),
                                         QStringLiteral("rebuilt.jpg"), QStringLiteral("small.jxl"),
                                         QStringLiteral("stripped.jpg"), QStringLiteral("stripped.jxl")}));
}

TEST(JpegRebuild, GivesTheRepackedJpegOnlyFromAFileThatHoldsOne) {
    NEED_TOOL("cjxl");
    const QString dir = TestEnv::freshDir(QStringLiteral("rebuild"));
    Pic p = gradient(64, 48, 3);
    withExifAndProfile(p.get(), 1);
    const QString jpeg = savedAs(p.get(), dir + QStringLiteral("/photo.jpg"), "[Q=90]");
    const QString cjxl = *Tools::find(QStringLiteral("cjxl"));
    const QString repacked = dir + QStringLiteral("/repacked.jxl");
    const QString fromPixels = dir + QStringLiteral("/pixels.jxl");
    Tools::run(cjxl, {QStringLiteral("--quiet"), QStringLiteral("--lossless_jpeg=1"), jpeg, repacked});
    Tools::run(cjxl, {QStringLiteral("--quiet"), QStringLiteral("--lossless_jpeg=0"), jpeg, fromPixels});
    const QByteArray whole = TestEnv::readFile(repacked);
    const QString cut = TestEnv::writeFile(dir + QStringLiteral("/cut.jxl"), whole.left(whole.size() / 2));
    // Wide and tall enough for a few dozen groups, which the rebuild decodes on several threads:
    // a group left out or decoded twice would change the bytes.
    const QString large =
        savedAs(gradient(1900, 1300, 3).get(), dir + QStringLiteral("/large.jpg"), "[Q=90]");
    const QString largeRepacked = dir + QStringLiteral("/large.jxl");
    Tools::run(cjxl, {QStringLiteral("--quiet"), QStringLiteral("--lossless_jpeg=1"), large, largeRepacked});

    using Kind = JpegRebuild::Result::Kind;
    const struct {
        QString file;
        Kind kind;
    } cases[] = {{repacked, Kind::jpeg},     {largeRepacked, Kind::jpeg},
                 {fromPixels, Kind::noJpeg}, {cut, Kind::unreadable},
                 {jpeg, Kind::unreadable},   {dir + QStringLiteral("/missing.jxl"), Kind::unreadable}};
    for (const auto& c : cases) {
        const JpegRebuild::Result r = JpegRebuild::fromFile(c.file);
        EXPECT_EQ(r.kind, c.kind) << c.file.toStdString();
        EXPECT_EQ(r.bytes.isEmpty(), c.kind != Kind::jpeg) << c.file.toStdString();
    }
    EXPECT_EQ(JpegRebuild::fromFile(repacked).bytes, TestEnv::readFile(jpeg));
    EXPECT_EQ(JpegRebuild::fromFile(largeRepacked).bytes, TestEnv::readFile(large));
}

TEST(ImageEncoder, LosslessPicturesKeepTheirPixelsOrFailTheCheck) {
    NEED_TOOL("cjxl");
    NEED_TOOL("cwebp");
    const QString dir = TestEnv::freshDir(QStringLiteral("png"));
    const QString rgba = savedAs(gradient(40, 30, 4).get(), dir + QStringLiteral("/rgba.png"));
    const QString deep =
        savedAs(gradient(40, 30, 3, VIPS_FORMAT_USHORT).get(), dir + QStringLiteral("/deep.png"));
    const QString palette =
        savedAs(gradient(40, 30, 3).get(), dir + QStringLiteral("/palette.png"), "[palette]");
    for (const QString& src : {rgba, deep, palette}) {
        const QString out =
            dir + QLatin1Char('/') + QFileInfo(src).completeBaseName() + QStringLiteral(".jxl");
        ASSERT_EQ(encodeError(src, out, Format::jxl, values()), QString()) << src.toStdString();
        EXPECT_EQ(pixels(out), pixels(src)) << src.toStdString();
    }
    const QString webp = dir + QStringLiteral("/rgba.webp");
    ASSERT_EQ(encodeError(rgba, webp, Format::webp, values()), QString());
    EXPECT_EQ(pixels(webp), pixels(rgba));
    // WebP holds 8 bits a channel: a 16-bit picture cannot come back the same.
    EXPECT_EQ(encodeError(deep, dir + QStringLiteral("/deep.webp"), Format::webp, values()),
              QStringLiteral("Check failed: the result doesn't decode to the same pixels"));
}

TEST(ImagePixels, DigestCoversEveryRowOfEveryLayout) {
    // Taller than one strip of rows, so that a change in the last row is read in a later strip.
    const struct {
        int bands;
        VipsBandFormat format;
    } layouts[] = {{3, VIPS_FORMAT_UCHAR}, {4, VIPS_FORMAT_UCHAR}, {3, VIPS_FORMAT_USHORT}};
    for (const auto& l : layouts) {
        SCOPED_TRACE(l.bands * 100 + int(l.format));
        const Pic picture = gradient(33, 301, l.bands, l.format);
        // The facts and the packed rows, hashed by another implementation.
        size_t size = 0;
        void* bytes = vips_image_write_to_memory(picture.get(), &size);
        ASSERT_TRUE(bytes);
        const qint32 facts[4] = {33, 301, l.bands, qint32(l.format)};
        QCryptographicHash expected(QCryptographicHash::Sha256);
        expected.addData(QByteArrayView(reinterpret_cast<const char*>(facts), sizeof facts));
        expected.addData(QByteArrayView(static_cast<const char*>(bytes), qsizetype(size)));
        g_free(bytes);
        const std::optional<QByteArray> before = ImagePixels::digest(picture.get());
        EXPECT_EQ(before, expected.result());

        // The last row's last pixel changed in place (the picture is in memory).
        VIPS_IMAGE_ADDR(picture.get(), 32, 300)[0] ^= 1;
        EXPECT_NE(ImagePixels::digest(picture.get()), before);
    }
}

TEST(ImageEncoder, TurnsPicturesUprightCarriesExifIntoWebPAndRefusesAnimations) {
    NEED_TOOL("cwebp");
    NEED_TOOL("webpmux");
    const QString dir = TestEnv::freshDir(QStringLiteral("turn"));
    Pic p = gradient(64, 32, 3);
    withExifAndProfile(p.get(), 6);
    const QString src = savedAs(p.get(), dir + QStringLiteral("/turned.jpg"), "[Q=95]");

    const QString png = dir + QStringLiteral("/upright.png");
    ASSERT_EQ(encodeError(src, png, Format::png, values()), QString());
    Pic up = load(png);
    EXPECT_EQ(vips_image_get_width(up.get()), 32);
    EXPECT_EQ(vips_image_get_height(up.get()), 64);
    int orientation = 1;
    if (vips_image_get_typeof(up.get(), "orientation"))
        vips_image_get_int(up.get(), "orientation", &orientation);
    EXPECT_EQ(orientation, 1);

    const QString out = dir + QStringLiteral("/kept.webp");
    ASSERT_EQ(encodeError(src, out, Format::webp, values(true, false)), QString());
    const QByteArray exif = exifOf(out);
    EXPECT_TRUE(exif.contains("PlenkoCam"));
    EXPECT_EQ(entries(dir), (QStringList{QStringLiteral("kept.webp"), QStringLiteral("turned.jpg"),
                                         QStringLiteral("upright.png")}));

    // Two frames of a GIF: only the first would be written.
    Pic frames = gradient(16, 32, 3);
    vips_image_set_int(frames.get(), "page-height", 16);
    const QString gif = savedAs(frames.get(), dir + QStringLiteral("/two.gif"));
    EXPECT_EQ(encodeError(gif, dir + QStringLiteral("/two.png"), Format::png, values()),
              QStringLiteral("skip: Animated or multi-page picture: left as it is"));
}

// A GIF of a few dozen bytes whose one pixel sits at the far corner of a `width` × `height`
// canvas: to decode it, a decoder must fill the whole canvas.
QByteArray cornerGif(quint16 width, quint16 height) {
    QByteArray gif("GIF89a");
    const auto le16 = [&gif](quint16 v) {
        gif.append(char(v & 0xff));
        gif.append(char(v >> 8));
    };
    le16(width);
    le16(height);
    gif.append("\x80\x00\x00", 3);              // a global table of two colours
    gif.append("\xff\x00\x00\x00\x00\xff", 6);  // red, blue
    gif.append('\x2c');                         // the one frame, 1 × 1 at the corner
    le16(width - 1);
    le16(height - 1);
    le16(1);
    le16(1);
    gif.append('\x00');
    gif.append("\x02\x02\x44\x01\x00", 5);  // its pixel, LZW-coded
    gif.append('\x3b');
    return gif;
}

// A picture whose header declares more pixels than any picture is decoded at is refused from
// its header, whether it would be decoded whole or shrunk on loading, before any pixel is read;
// the same file on a small canvas encodes.
TEST(ImageEncoder, RefusesAPictureDeclaringAHugeCanvas) {
    const QString dir = TestEnv::freshDir(QStringLiteral("canvas"));
    const QString huge = dir + QStringLiteral("/huge.gif");
    const QString small = dir + QStringLiteral("/small.gif");
    TestEnv::writeFile(huge, cornerGif(28963, 46184));
    TestEnv::writeFile(small, cornerGif(300, 200));
    ASSERT_LT(QFileInfo(huge).size(), 60);
    const ImagePixels::Header header = ImagePixels::header(huge);
    ASSERT_EQ(header.width, 28963);
    ASSERT_EQ(header.height, 46184);
    for (const int side : {0, 1024}) {
        EXPECT_EQ(encodeError(huge, dir + QStringLiteral("/huge.png"), Format::png, values(true, true, side)),
                  QStringLiteral("Picture too large: 28963 × 46184 pixels"))
            << side;
        EXPECT_EQ(encodeError(small, dir + QStringLiteral("/small-%1.png").arg(side), Format::png,
                              values(true, true, side)),
                  QString())
            << side;
    }
    EXPECT_FALSE(QFileInfo::exists(dir + QStringLiteral("/huge.png")));
    // Just at the limit a header passes; one row more does not.
    ImagePixels::Header at;
    at.width = 25000;
    at.height = 10000;
    EXPECT_NO_THROW(ImagePixels::checkPixelLimit(at));
    at.height = 10001;
    EXPECT_THROW(ImagePixels::checkPixelLimit(at), CoreError);
}

// The first `share` of a file's bytes, written beside it as `name`.
QString cutShort(const QString& path, double share, const QString& name) {
    const QByteArray bytes = TestEnv::readFile(path);
    return TestEnv::writeFile(QFileInfo(path).absolutePath() + QLatin1Char('/') + name,
                              bytes.left(qsizetype(double(bytes.size()) * share)));
}

// A picture cut short is refused whatever it would become, through cjxl's re-pack of a JPEG or
// a decode, before anything is written: a decoder fills what is missing with grey, and a
// result made from that would pass its own lossless check. The whole files encode.
TEST(ImageEncoder, RefusesAPictureCutShort) {
    const QString dir = TestEnv::freshDir(QStringLiteral("cut"));
    const QString jpeg = savedAs(gradient(600, 400, 3).get(), dir + QStringLiteral("/whole.jpg"), "[Q=90]");
    const QString png = savedAs(gradient(300, 200, 3).get(), dir + QStringLiteral("/whole.png"));
    const QString halfJpeg = cutShort(jpeg, 0.5, QStringLiteral("half.jpg"));
    const QString mostJpeg = cutShort(jpeg, 0.95, QStringLiteral("most.jpg"));
    const QString halfPng = cutShort(png, 0.5, QStringLiteral("half.png"));
    const bool cjxl = Tools::find(QStringLiteral("cjxl")).has_value();
    const struct {
        QString src;
        Format format;
        bool lossless;
        int maxSide;
        bool damaged;
    } cases[] = {
        {halfJpeg, Format::jxl, true, 0, true},     {mostJpeg, Format::jxl, true, 0, true},
        {halfJpeg, Format::png, true, 0, true},     {mostJpeg, Format::jpeg, false, 0, true},
        {halfJpeg, Format::jpeg, false, 200, true}, {halfPng, Format::png, true, 0, true},
        {halfPng, Format::jpeg, false, 100, true},  {jpeg, Format::jxl, true, 0, false},
        {jpeg, Format::png, true, 0, false},        {png, Format::jpeg, false, 100, false},
    };
    int n = 0;
    for (const auto& c : cases) {
        if (c.format == Format::jxl && !cjxl) continue;
        const QString out = dir + QStringLiteral("/out%1.").arg(n++) +
                            (c.format == Format::jxl   ? "jxl"
                             : c.format == Format::png ? "png"
                                                       : "jpg");
        SCOPED_TRACE(QFileInfo(c.src).fileName().toStdString() + " to " +
                     QFileInfo(out).fileName().toStdString());
        EXPECT_EQ(encodeError(c.src, out, c.format, values(true, c.lossless, c.maxSide)),
                  c.damaged ? QStringLiteral("skip: The picture is damaged: left as it is") : QString());
        EXPECT_EQ(QFileInfo::exists(out), !c.damaged);
        if (c.damaged) {
            const ImagePixels::Header header = ImagePixels::header(c.src);
            EXPECT_TRUE(ImagePixels::damaged(c.src, header));
        }
    }
    EXPECT_FALSE(ImagePixels::damaged(jpeg, ImagePixels::header(jpeg)));
    EXPECT_FALSE(ImagePixels::damaged(png, ImagePixels::header(png)));
}

// A large picture cut to a few kilobytes is refused at once: its decode stops where the data
// ends instead of filling a canvas of 36 million pixels.
TEST(ImageEncoder, RefusesALargePictureCutToAFewKilobytes) {
    const QString dir = TestEnv::freshDir(QStringLiteral("cut-large"));
    // Flat grey: quick to make, and still a few hundred kilobytes of data at this size.
    VipsImage* black = nullptr;
    ASSERT_EQ(vips_black(&black, 6000, 6000, nullptr), 0);
    Pic blackOwned(black);
    VipsImage* grey = nullptr;
    ASSERT_EQ(vips_cast_uchar(black, &grey, nullptr), 0);
    Pic greyOwned(grey);
    const QString whole = savedAs(grey, dir + QStringLiteral("/large.jpg"), "[Q=75]");
    ASSERT_GT(QFileInfo(whole).size(), 60'000);
    const QString cut =
        TestEnv::writeFile(dir + QStringLiteral("/cut.jpg"), TestEnv::readFile(whole).left(30'000));
    const ImagePixels::Header header = ImagePixels::header(cut);
    EXPECT_EQ(header.width, 6000);
    EXPECT_EQ(header.height, 6000);
    EXPECT_EQ(encodeError(cut, dir + QStringLiteral("/cut.png"), Format::png, values()),
              QStringLiteral("skip: The picture is damaged: left as it is"));
    EXPECT_FALSE(QFileInfo::exists(dir + QStringLiteral("/cut.png")));
}

TEST(ImageEncoder, ATiffsExifTagsAndAPictureJpegXlKeepTheirExif) {
    NEED_TOOL("cjxl");
    NEED_TOOL("cwebp");
    NEED_TOOL("webpmux");
    const QString dir = TestEnv::freshDir(QStringLiteral("tiffexif"));
    Pic p = gradient(48, 32, 3);
    // A TIFF keeps its EXIF facts in its own tags, which libvips does not hand over as a block.
    const QString tiff = savedAs(p.get(), dir + QStringLiteral("/shot.tiff"));
    {
        auto image = Exiv2::ImageFactory::open(QFile::encodeName(tiff).toStdString());
        image->readMetadata();
        image->exifData()["Exif.Image.Make"] = std::string("PlenkoCam");
        image->exifData()["Exif.Photo.DateTimeOriginal"] = std::string("2019:07:14 18:30:05");
        image->writeMetadata();
    }
    ASSERT_FALSE(hasField(tiff, "exif-data"));
    const QByteArray own = ImageEncoder::exifOfFile(tiff);
    EXPECT_TRUE(own.startsWith(QByteArray("Exif\0\0", 6)));
    EXPECT_TRUE(own.contains("PlenkoCam"));
    EXPECT_FALSE(own.contains("StripOffsets"));

    const QString webp = dir + QStringLiteral("/shot.webp");
    ASSERT_EQ(encodeError(tiff, webp, Format::webp, values()), QString());
    EXPECT_TRUE(exifOf(webp).contains("PlenkoCam"));
    const QString heic = dir + QStringLiteral("/shot.heic");
    ASSERT_EQ(encodeError(tiff, heic, Format::heic, values(true, false)), QString());
    EXPECT_TRUE(exifOf(heic).contains("PlenkoCam"));
    // cjxl takes nothing from the PNG it is given: the result gets an "Exif" box.
    const QString jxl = dir + QStringLiteral("/shot.jxl");
    ASSERT_EQ(encodeError(tiff, jxl, Format::jxl, values()), QString());
    const QByteArray bytes = TestEnv::readFile(jxl);
    EXPECT_TRUE(bytes.startsWith(QByteArray("\0\0\0\x0cJXL ", 8)));
    EXPECT_TRUE(bytes.contains("Exif") && bytes.contains("PlenkoCam"));
    // Without keeping metadata nothing is added.
    const QString bare = dir + QStringLiteral("/bare.jxl");
    ASSERT_EQ(encodeError(tiff, bare, Format::jxl, values(false)), QString());
    EXPECT_FALSE(TestEnv::readFile(bare).contains("PlenkoCam"));

    // A box that holds EXIF already is left; a file that is no JPEG XL too.
    EXPECT_EQ(ImageEncoder::withExifBox(bytes, QByteArray("II*\0", 4)), bytes);
    EXPECT_EQ(ImageEncoder::withExifBox(QByteArray("GIF89a"), QByteArray("II*\0", 4)), QByteArray("GIF89a"));
}

}  // namespace
