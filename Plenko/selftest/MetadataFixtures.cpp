// The metadata group's fixtures and its comparison: a photo carrying every kind of metadata the
// shrink engine promises to keep (EXIF date taken and lens, camera make and model, a GPS
// position, the attributes FileMeta carries, a fixed modification date), the iPhone's QuickTime
// keys on a video, and the list of fixture values a shrunk photo no longer carries. The values
// are constants here; the comparison never looks at the file as it was before shrinking.
#include <brotli/decode.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <vips/vips.h>

#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <QUuid>
#include <QtEndian>
#include <array>
#include <cmath>
#include <exiv2/exiv2.hpp>

#include "FileMeta.h"
#include "SelfTest.h"
#include "Tools.h"
#include "VipsBridge.h"

namespace {

// richPhoto writes these values into the picture and lostMetadata compares against them, so both
// sides change together. quickTimeKeys spells the same date, model and position out again in its
// own notation and has to be changed by hand.
constexpr const char* kDateTaken = "2019:07:14 18:30:05";
constexpr const char* kModel = "iPhone Test";
constexpr double kLatitude = 47.4979;
constexpr double kLongitude = 19.0402;
// Seconds since the Unix epoch, in the form utimensat takes and lstat gives back.
constexpr qint64 kModified = 1'560'000'000;

// The attributes the fixture carries, in the order their loss is reported.
const QList<std::pair<QString, QByteArray>>& attributes() {
    // Built once, on the first call, and shared by richPhoto, which writes the pairs, and
    // lostMetadata, which looks for their names.
    static const QList<std::pair<QString, QByteArray>> list{
        {QStringLiteral("user.xdg.tags"), QByteArrayLiteral("Travel")},
        {QStringLiteral("user.xdg.origin.url"), QByteArrayLiteral("https://example.com/photos/budapest.jpg")},
        {QStringLiteral("user.xdg.comment"), QByteArrayLiteral("Fisherman's Bastion at dusk")}};
    return list;
}

// Degrees as the three EXIF rationals degrees, minutes and hundredths of seconds.
std::string rationals(double degrees) {
    // For 47.4979 the whole degrees are 47, the rest is 29.874 minutes, and 0.874 of a minute is
    // 5244 hundredths of a second, which gives "47/1 29/1 5244/100". The sign has no place here:
    // the hemisphere goes into a separate reference tag.
    const int d = int(degrees);
    const double minutes = (degrees - d) * 60;
    const int m = int(minutes);
    const long hundredths = std::lround((minutes - m) * 60 * 100);
    return std::to_string(d) + "/1 " + std::to_string(m) + "/1 " + std::to_string(hundredths) + "/100";
}

// Sets the tags by key, replacing a value that is already there, so it serves both an empty block
// (HEIC) and one just read from a file. The positions go through URationalValue because a plain
// string assignment would not state the rational type.
void fill(Exiv2::ExifData& exif) {
    exif["Exif.Photo.DateTimeOriginal"] = std::string(kDateTaken);
    exif["Exif.Photo.LensModel"] = std::string("Test Lens 26mm");
    exif["Exif.Image.Make"] = std::string("Apple");
    exif["Exif.Image.Model"] = std::string(kModel);
    Exiv2::URationalValue latitude;
    latitude.read(rationals(kLatitude));
    exif["Exif.GPSInfo.GPSLatitude"] = latitude;
    exif["Exif.GPSInfo.GPSLatitudeRef"] = std::string("N");
    Exiv2::URationalValue longitude;
    longitude.read(rationals(kLongitude));
    exif["Exif.GPSInfo.GPSLongitude"] = longitude;
    exif["Exif.GPSInfo.GPSLongitudeRef"] = std::string("E");
}

// The drawing depends on nothing but the size, so two calls with the same numbers give the same
// picture. A null image, which Qt returns when it cannot allocate the size, is passed on for the
// caller to test.
QImage ellipses(int w, int h) {
    QImage image(w, h, QImage::Format_RGB888);
    if (image.isNull()) return image;
    image.fill(Qt::black);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    // The drawing's plan is 2400 x 1600; a smaller picture is the same plan scaled down.
    const double f = double(w) / 2400;
    // The remainders spread position and colour without a random source. At width 1200 the factor
    // is 0.5, so k = 39 has its plan corner at (543, 271), drawn at (271.5, 135.5), with a size of
    // 325.5 by 236.5.
    for (int k = 0; k < 40; ++k) {
        p.setBrush(QColor::fromRgbF(float(k % 7) / 7, float(k % 5) / 5, float(k % 3) / 3));
        p.drawEllipse(
            QRectF(f * ((137 * k) % 2400), f * ((89 * k) % 1600), f * (300 + 9 * k), f * (200 + 7 * k)));
    }
    // The painter has to let go of the image before it is returned.
    p.end();
    return image;
}

// The EXIF values of a file, read by exiv2 (JPEG XL by its boxes); none when it is unreadable.
std::optional<Exiv2::ExifData> exifOf(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    // Twelve bytes are enough to tell a JPEG XL file: the bare codestream starts with a two-byte
    // mark, the container with a signature box of exactly this length.
    const QByteArray head = file.read(12);
    const bool jxl = head.startsWith(QByteArrayLiteral("\xff\x0a")) ||
                     head == QByteArrayLiteral("\x00\x00\x00\x0cJXL \x0d\x0a\x87\x0a");
    try {
        Exiv2::ExifData exif;
        if (jxl) {
            file.seek(0);
            const QByteArray tiff = SelfTest::jxlExif(file.readAll());
            // A JPEG XL file without an EXIF block still gives a value, only an empty one.
            // lostMetadata then names each missing item instead of calling the file unreadable.
            if (!tiff.isEmpty())
                Exiv2::ExifParser::decode(exif, reinterpret_cast<const Exiv2::byte*>(tiff.constData()),
                                          uint32_t(tiff.size()));
            return exif;
        }
        // Lets exiv2 open the box-based formats such as HEIC and AVIF, so it has to come before
        // the open.
        Exiv2::enableBMFF();
        auto image = Exiv2::ImageFactory::open(QFile::encodeName(path).toStdString());
        if (!image.get()) return std::nullopt;
        image->readMetadata();
        return image->exifData();
    } catch (const std::exception&) {
        // Exiv2 reports unknown formats and damaged data by throwing; here both become the same
        // "no values" answer.
        return std::nullopt;
    }
}

// A missing tag is nullopt and an empty one is an empty string, so neither can equal a fixture
// value.
std::optional<std::string> text(const Exiv2::ExifData& exif, const char* key) {
    const auto it = exif.findKey(Exiv2::ExifKey(key));
    if (it == exif.end()) return std::nullopt;
    return it->toString();
}

// The reverse of rationals: 47/1, 29/1 and 5244/100 are divided by 1, 60 and 3600 and add up to
// 47.4979. A missing or short value or a zero denominator gives 0, which is far enough from the
// fixture's latitude to count as lost.
double latitudeOf(const Exiv2::ExifData& exif) {
    const auto it = exif.findKey(Exiv2::ExifKey("Exif.GPSInfo.GPSLatitude"));
    if (it == exif.end() || it->count() < 3) return 0;
    double degrees = 0;
    double scale = 1;
    for (long i = 0; i < 3; ++i, scale *= 60) {
        const Exiv2::Rational r = it->toRational(i);
        if (r.second == 0) return 0;
        degrees += double(r.first) / double(r.second) / scale;
    }
    return degrees;
}

// Brotli's output of `input`, whatever its length; empty when it is not one whole stream.
QByteArray inflate(const QByteArray& input) {
    BrotliDecoderState* decoder = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (!decoder) return QByteArray();
    QByteArray out;
    size_t availableIn = size_t(input.size());
    const uint8_t* next = reinterpret_cast<const uint8_t*>(input.constData());
    BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    std::array<uint8_t, 65536> buffer{};
    // The decoder moves the input pointer and count itself, while the output buffer starts afresh
    // on each pass and is emptied into the result. Input that stops early ends the loop with
    // "needs more input", which is not success, so the partial output is dropped.
    while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
        size_t availableOut = buffer.size();
        uint8_t* nextOut = buffer.data();
        result =
            BrotliDecoderDecompressStream(decoder, &availableIn, &next, &availableOut, &nextOut, nullptr);
        out.append(reinterpret_cast<const char*>(buffer.data()), qsizetype(buffer.size() - availableOut));
        // A hostile stream must not grow without end: EXIF blocks are small.
        if (out.size() > (64 << 20)) result = BROTLI_DECODER_RESULT_ERROR;
    }
    BrotliDecoderDestroyInstance(decoder);
    return result == BROTLI_DECODER_RESULT_SUCCESS ? out : QByteArray();
}

// An "Exif" box's payload: a 4-byte offset to the TIFF header, then the block.
QByteArray tiffOf(const QByteArray& payload) {
    if (payload.size() < 4) return QByteArray();
    const quint32 offset = qFromBigEndian<quint32>(payload.constData());
    // The length test above keeps this subtraction from going below zero. With a 10-byte payload
    // an offset of up to 6 passes, and 6 itself leaves an empty block.
    if (offset > quint32(payload.size() - 4)) return QByteArray();
    return payload.mid(4 + qsizetype(offset));
}

}  // namespace

// Walks the top-level boxes and returns the TIFF block of the first EXIF box, plain or compressed.
// A bare codestream has no boxes: its first four bytes read as a size above four billion, so for a
// smaller file the walk stops at once with an empty result.
QByteArray SelfTest::jxlExif(const QByteArray& file) {
    qsizetype at = 0;
    while (at + 8 <= file.size()) {
        quint64 size = qFromBigEndian<quint32>(file.constData() + at);
        const QByteArray type = file.mid(at + 4, 4);
        qsizetype header = 8;
        // A size of 1 means that the real size follows the type as 64 bits, which makes the header
        // 16 bytes long. A size of 0 means that the box runs to the end of the file.
        if (size == 1) {
            if (at + 16 > file.size()) break;
            size = qFromBigEndian<quint64>(file.constData() + at + 8);
            header = 16;
        } else if (size == 0) {
            size = quint64(file.size() - at);
        }
        // The size includes the header, so a smaller one would give a negative payload length or
        // keep the walk from advancing. The upper bound is tested while the value is still
        // unsigned, before it is narrowed to qsizetype.
        if (size < quint64(header) || size > quint64(file.size() - at)) break;
        const QByteArray payload = file.mid(at + header, qsizetype(size) - header);
        if (type == "Exif") return tiffOf(payload);
        // A "brob" box starts with the four-letter type of the box it replaces, and the Brotli
        // stream follows it.
        if (type == "brob" && payload.startsWith("Exif")) return tiffOf(inflate(payload.mid(4)));
        at += qsizetype(size);
    }
    return QByteArray();
}

// Knows "heic" and "tiff"; any other type is written as JPEG. Failures are not reported: the
// function returns early, and the file may then be absent or without its metadata.
void SelfTest::richPhoto(const QString& path, const QString& type, int w, int h) {
    const QImage image = ellipses(w, h);
    if (image.isNull() || !VipsBridge::start()) return;
    VipsImage* v = VipsBridge::fromQImage(image);
    if (!v) return;
    const QByteArray file = QFile::encodeName(path);
    int failed = 0;
    if (type == QLatin1String("heic")) {
        // exiv2 cannot write into HEIC: the block goes in as libvips' "exif-data".
        Exiv2::ExifData exif;
        fill(exif);
        Exiv2::Blob blob;
        Exiv2::ExifParser::encode(blob, Exiv2::littleEndian, exif);
        // The length is given because the two zero bytes would otherwise end the string at "Exif".
        QByteArray data("Exif\0\0", 6);
        data.append(reinterpret_cast<const char*>(blob.data()), qsizetype(blob.size()));
        vips_image_set_blob_copy(v, "exif-data", data.constData(), size_t(data.size()));
        failed = vips_heifsave(v, file.constData(), "Q", 98, nullptr);
    } else if (type == QLatin1String("tiff")) {
        failed = vips_tiffsave(v, file.constData(), nullptr);
    } else {
        failed = vips_jpegsave(v, file.constData(), "Q", 98, nullptr);
    }
    // The image is released on success and failure alike, before the early return below. Clearing
    // the error text keeps a failed save from showing up in a later libvips message.
    g_object_unref(v);
    vips_error_clear();
    if (failed != 0) return;
    if (type != QLatin1String("heic")) {
        try {
            auto picture = Exiv2::ImageFactory::open(file.toStdString());
            // What the file already holds is read first, so that writing back adds to it.
            picture->readMetadata();
            fill(picture->exifData());
            picture->writeMetadata();
        } catch (const std::exception&) {
            return;
        }
    }
    FileMeta meta;
    // The attributes and the date come after the last change to the contents, and the date comes
    // last of all, because each write to the file would set a new modification time.
    for (const auto& [name, value] : attributes()) meta.xattrs.insert(name, value);
    meta.apply(path, true);
    const timespec when{time_t(kModified), 0};
    const timespec times[2] = {when, when};
    ::utimensat(AT_FDCWD, file.constData(), times, AT_SYMLINK_NOFOLLOW);
}

void SelfTest::writeQuickTimeKeys(const QString& ffmpeg, const QString& video) {
    // The temporary file sits beside the video, so the final rename stays on one file system and
    // replaces the video in a single step.
    const QString temporary = QFileInfo(video).path() + QStringLiteral("/qt-") +
                              QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() +
                              QStringLiteral(".mov");
    // All streams are copied without encoding. The "file:" prefix keeps a colon in a path from
    // being read as a protocol name.
    QStringList args{QStringLiteral("-nostdin"),
                     QStringLiteral("-loglevel"),
                     QStringLiteral("error"),
                     QStringLiteral("-y"),
                     QStringLiteral("-protocol_whitelist"),
                     QStringLiteral("file"),
                     QStringLiteral("-i"),
                     QStringLiteral("file:") + video,
                     QStringLiteral("-map"),
                     QStringLiteral("0"),
                     QStringLiteral("-c"),
                     QStringLiteral("copy")};
    // Each pair becomes one argument, such as "com.apple.quicktime.model=iPhone Test". ffmpeg
    // applies options to the next file named, so these stand after the input and before the
    // output.
    for (const auto& [key, value] : quickTimeKeys())
        args << QStringLiteral("-metadata") << key + QLatin1Char('=') + value;
    // Without this flag ffmpeg's MOV writer drops keys it does not know.
    args << QStringLiteral("-movflags") << QStringLiteral("use_metadata_tags")
         << QStringLiteral("file:") + temporary;
    try {
        Tools::run(ffmpeg, args);
    } catch (const std::exception&) {
        // The video itself has not been touched at this point; only a half-written copy can be
        // left over.
        QFile::remove(temporary);
        return;
    }
    ::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(video).constData());
}

// The location string is latitude, longitude and altitude in ISO 6709 form, with the longitude
// padded to three digits.
const QList<std::pair<QString, QString>>& SelfTest::quickTimeKeys() {
    static const QList<std::pair<QString, QString>> keys{
        {QStringLiteral("com.apple.quicktime.location.ISO6709"),
         QStringLiteral("+47.4979+019.0402+100.000/")},
        {QStringLiteral("com.apple.quicktime.content.identifier"),
         QStringLiteral("5E1F7C1A-0000-4000-8000-000000000001")},
        {QStringLiteral("com.apple.quicktime.model"), QStringLiteral("iPhone Test")},
        {QStringLiteral("com.apple.quicktime.creationdate"), QStringLiteral("2019-07-14T18:30:05+0200")}};
    return keys;
}

// An empty list means that nothing was found missing. An unreadable file gets one entry for its
// EXIF part, and the attributes and the date are still checked.
QStringList SelfTest::lostMetadata(const QString& path) {
    QStringList lost;
    if (const std::optional<Exiv2::ExifData> exif = exifOf(path)) {
        if (text(*exif, "Exif.Photo.DateTimeOriginal") != std::optional<std::string>(kDateTaken))
            lost.append(QStringLiteral("date taken"));
        if (text(*exif, "Exif.Image.Model") != std::optional<std::string>(kModel))
            lost.append(QStringLiteral("camera"));
        // The tolerance is far wider than the rounding to hundredths of a second, so only a
        // missing or really different position is reported.
        if (std::fabs(latitudeOf(*exif) - kLatitude) > 0.001) lost.append(QStringLiteral("GPS"));
    } else {
        lost.append(QStringLiteral("unreadable"));
    }
    const FileMeta meta = FileMeta::read(path);
    for (const auto& [name, value] : attributes())
        if (!meta.xattrs.contains(name)) lost.append(name);
    struct stat st {};
    // lstat looks at the path itself, as the utimensat call in richPhoto does, so a link is not
    // followed on either side.
    const bool read = ::lstat(QFile::encodeName(path).constData(), &st) == 0;
    const double mtime = read ? double(st.st_mtim.tv_sec) + double(st.st_mtim.tv_nsec) / 1e9 : 0;
    // One second of slack allows for file systems and copies that do not keep fractions.
    if (!read || std::fabs(mtime - double(kModified)) > 1) lost.append(QStringLiteral("modified date"));
    return lost;
}
