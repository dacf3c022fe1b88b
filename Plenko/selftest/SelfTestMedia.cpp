// The small media fixtures of the photo groups and the image probes: a camera RAW (DNG) written
// byte by byte, a short QuickTime clip, an animated GIF and PNG, a HEIC, the drawn phone
// screenshot, and the flatness and one-pixel probes.
#include <vips/vips.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QPainter>
#include <cstring>

#include "Blocking.h"
#include "CoreError.h"
#include "SelfTest.h"
#include "Tools.h"
#include "VipsBridge.h"

namespace {

// Low byte first, whatever the machine's own byte order: 42 is written as 2A 00. Bits above the
// sixteenth are dropped.
void put16(QByteArray& out, quint32 v) {
    out.append(char(v & 0xff));
    out.append(char((v >> 8) & 0xff));
}

void put32(QByteArray& out, quint32 v) {
    put16(out, v & 0xffff);
    put16(out, v >> 16);
}

// One directory entry: tag, field type, count and the value's bytes (little-endian).
struct Entry {
    quint16 tag;
    quint16 type;
    // Counts values, not bytes: three shorts have count 3 and six bytes, and a rational counts
    // once although it holds two longs.
    quint32 count;
    // Up to four bytes are stored in the entry itself; a longer value goes to the data area and
    // the entry holds its offset.
    QByteArray value;
};

QByteArray shorts(std::initializer_list<quint32> values) {
    QByteArray out;
    for (quint32 v : values) put16(out, v);
    return out;
}

// Also serves for rationals, which are pairs of numerator and denominator: six ones make three
// times 1/1.
QByteArray longs(std::initializer_list<quint32> values) {
    QByteArray out;
    for (quint32 v : values) put32(out, v);
    return out;
}

// The TIFF codes for a field's type, which tell a reader how wide each counted value is.
enum : quint16 { kByte = 1, kAscii = 2, kShort = 3, kLong = 4, kRational = 5, kSRational = 10 };

// Replaces a file that exists, and treats a short write as a failure.
void writeAll(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        throw CoreError(path + QStringLiteral(": ") + file.errorString());
}

// `frames` pictures of w x h as one raw stream of `bytesPerPixel` bytes each, every pixel
// `pattern`.
QByteArray rawFrames(const QList<QByteArray>& patterns, int w, int h) {
    // The stream has no header and no row padding, so whoever reads it must be told size and pixel
    // format. The length is frames x w x h x pattern size: eight BGRA frames of 160 x 96 take
    // 491520 bytes.
    QByteArray out;
    for (const QByteArray& pattern : patterns) out += pattern.repeated(qsizetype(w) * h);
    return out;
}

// Runs ffmpeg over a raw input file; throws CoreError "ffmpeg failed: …".
void ffmpegFromRaw(const QString& ffmpeg, const QStringList& arguments) {
    try {
        Tools::run(ffmpeg, arguments);
    } catch (const std::exception& e) {
        throw CoreError(QStringLiteral("ffmpeg failed: ") + CoreError::describe(e));
    }
}

// Expects parts from 0 to 1 and rounds to the nearest byte: 0.5 gives 128. Values outside that
// range do not fit the byte.
QByteArray rgb(double r, double g, double b) {
    const auto byte = [](double v) { return char(qRound(v * 255)); };
    return QByteArray() + byte(r) + byte(g) + byte(b);
}

}  // namespace

// Lays the file out as an 8-byte header, one directory, the values too long for their entries, and
// then the pixels as a single strip. All offsets count from the start of the file, so they are
// worked out before anything is put together.
void SelfTest::writeDNG(const QString& path, int w, int h) {
    // Three samples of two bytes each per pixel.
    const quint32 pixelBytes = quint32(w) * quint32(h) * 6;
    QByteArray pixels;
    pixels.reserve(qsizetype(pixelBytes));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Red climbs from 0 at the left to 65535 at the right, green does the same from top to
            // bottom, and blue is constant. With w = 5, x = 2 gives 32767. The max avoids a
            // division by zero for a width or height of 1.
            put16(pixels, quint32(x) * 65535 / quint32(std::max(w - 1, 1)));
            put16(pixels, quint32(y) * 65535 / quint32(std::max(h - 1, 1)));
            put16(pixels, 30000);
        }
    QByteArray matrix;
    for (int i = 0; i < 9; ++i) {
        // Indexes 0, 4 and 8 are the diagonal, so the nine fractions form the identity matrix,
        // each with denominator 1.
        put32(matrix, i % 4 == 0 ? 1 : 0);
        put32(matrix, 1);
    }
    // An ASCII field counts its closing zero byte, so the size here is 12, not 11.
    const QByteArray model = QByteArrayLiteral("Plenko Test") + '\0';
    // TIFF wants the entries in ascending order of tag, so a new one must go in at its place. The
    // 0 for tag 273 is filled in further down, once the pixels' position is known.
    QList<Entry> entries = {
        {254, kLong, 1, longs({0})},
        {256, kLong, 1, longs({quint32(w)})},
        {257, kLong, 1, longs({quint32(h)})},
        {258, kShort, 3, shorts({16, 16, 16})},
        {259, kShort, 1, shorts({1})},
        {262, kShort, 1, shorts({34892})},
        {273, kLong, 1, longs({0})},
        {274, kShort, 1, shorts({1})},
        {277, kShort, 1, shorts({3})},
        {278, kLong, 1, longs({quint32(h)})},
        {279, kLong, 1, longs({pixelBytes})},
        {284, kShort, 1, shorts({1})},
        {50706, kByte, 4, QByteArray("\x01\x04\x00\x00", 4)},
        {50707, kByte, 4, QByteArray("\x01\x01\x00\x00", 4)},
        {50708, kAscii, quint32(model.size()), model},
        {50717, kLong, 3, longs({65535, 65535, 65535})},
        {50721, kSRational, 9, matrix},
        {50728, kRational, 3, longs({1, 1, 1, 1, 1, 1})},
        {50778, kShort, 1, shorts({21})},
    };
    // Header, entry count, 19 entries of 12 bytes and the link to a next directory. The 19 must
    // match the list above, or every offset is wrong.
    constexpr quint32 dataStart = 8 + 2 + 19 * 12 + 4;  // 242
    QByteArray data;
    QList<quint32> offsets;
    for (const Entry& e : entries) {
        // With these entries the long values land at 242, 248, 260, 272 and 344; the 0 for a short
        // value is not used.
        offsets.append(e.value.size() > 4 ? dataStart + quint32(data.size()) : 0);
        if (e.value.size() > 4) {
            data += e.value;
            // Keeps the next value on an even offset, as TIFF asks.
            if (data.size() % 2 != 0) data.append('\0');
        }
    }
    for (Entry& e : entries)
        if (e.tag == 273) {
            // The pixels follow the finished data area: 242 + 126 = 368. The value keeps its four
            // bytes, so it stays inside the entry and shifts nothing.
            e.value = longs({dataStart + quint32(data.size())});
            break;
        }
    QByteArray file;
    file.reserve(qsizetype(dataStart) + data.size() + pixels.size());
    // "II" announces little-endian order, which put16 and put32 write; 42 marks a TIFF, and the
    // directory starts right after this header at 8.
    file += "II";
    put16(file, 42);
    put32(file, 8);
    put16(file, quint32(entries.size()));
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const Entry& e = entries[i];
        put16(file, e.tag);
        put16(file, e.type);
        put32(file, e.count);
        if (e.value.size() > 4)
            put32(file, offsets[i]);
        else
            file += e.value + QByteArray(4 - e.value.size(), '\0');
    }
    // No further directory follows.
    put32(file, 0);
    file += data;
    file += pixels;
    writeAll(path, file);
}

// The path is taken by value because the coroutine still needs it after its first suspension, when
// a caller's string might be gone.
QCoro::Task<void> SelfTest::writeClip(QString path) {
    // A clip from an earlier run must not pass for the result of one that fails.
    QFile::remove(path);
    const std::optional<QString> ffmpeg = Tools::find(QStringLiteral("ffmpeg"));
    if (!ffmpeg) throw CoreError(QStringLiteral("no MOV writer"));
    // Four red frames, then four blue ones, as BGRA bytes.
    const QByteArray red("\x1e\x28\xc8\xff", 4), blue("\xdc\x28\x14\xff", 4);
    const QString raw = path + QStringLiteral(".bgra");
    writeAll(raw, rawFrames({red, red, red, red, blue, blue, blue, blue}, 160, 96));
    // Format, size and rate stand before -i because they describe the headerless input; eight
    // frames at 10 a second last 0.8 s. The file: prefix keeps a colon in the path from being read
    // as a protocol.
    const QStringList arguments = {
        QStringLiteral("-nostdin"), QStringLiteral("-v"),          QStringLiteral("error"),
        QStringLiteral("-y"),       QStringLiteral("-f"),          QStringLiteral("rawvideo"),
        QStringLiteral("-pix_fmt"), QStringLiteral("bgra"),        QStringLiteral("-s"),
        QStringLiteral("160x96"),   QStringLiteral("-r"),          QStringLiteral("10"),
        QStringLiteral("-i"),       QStringLiteral("file:") + raw, QStringLiteral("-c:v"),
        QStringLiteral("libx264"),  QStringLiteral("-pix_fmt"),    QStringLiteral("yuv420p"),
        QStringLiteral("-f"),       QStringLiteral("mov"),         QStringLiteral("file:") + path};
    const QString tool = *ffmpeg;
    QCoro::Task<void> encoding = Blocking::run([tool, arguments] { ffmpegFromRaw(tool, arguments); });
    std::exception_ptr error;
    try {
        co_await std::move(encoding);
    } catch (...) {
        // The error is held back so that the raw file is removed on success and failure alike,
        // then thrown on.
        error = std::current_exception();
    }
    QFile::remove(raw);
    if (error) std::rethrow_exception(error);
}

// Each colour is three RGB bytes and becomes one frame. Failures are reported as false, not
// thrown.
bool SelfTest::writeGif(const QString& path, const QList<QByteArray>& colours, int w, int h) {
    if (!VipsBridge::start() || colours.isEmpty()) return false;
    const QByteArray pixels = rawFrames(colours, w, h);
    // libvips makes its own copy here, so the image does not depend on pixels staying alive.
    VipsImage* stacked = vips_image_new_from_memory_copy(pixels.constData(), size_t(pixels.size()), w,
                                                         h * int(colours.size()), 3, VIPS_FORMAT_UCHAR);
    if (!stacked) {
        vips_error_clear();
        return false;
    }
    // The frames stacked top to bottom, a page each; 80 ms per frame, looping for ever.
    std::vector<int> delays(size_t(colours.size()), 80);
    // The saver cuts the stack into frames by this height: three frames of h = 40 form an image
    // 120 high. Without it the result would be one tall still.
    vips_image_set_int(stacked, "page-height", h);
    vips_image_set_int(stacked, "loop", 0);
    vips_image_set_array_int(stacked, "delay", delays.data(), int(delays.size()));
    const bool saved = vips_gifsave(stacked, QFile::encodeName(path).constData(), nullptr) == 0;
    // libvips collects error text in a shared buffer; clearing it keeps this failure out of a
    // later message.
    if (!saved) vips_error_clear();
    g_object_unref(stacked);
    return saved;
}

// Runs ffmpeg directly, so the caller waits for it, unlike in writeClip. Both ways out remove the
// raw file.
bool SelfTest::writeApng(const QString& path, const QList<QByteArray>& colours, int w, int h) {
    const std::optional<QString> ffmpeg = Tools::find(QStringLiteral("ffmpeg"));
    if (!ffmpeg) return false;
    const QString raw = path + QStringLiteral(".rgb");
    try {
        writeAll(raw, rawFrames(colours, w, h));
        // 12.5 frames a second: 80 ms per frame.
        ffmpegFromRaw(*ffmpeg, {QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error"),
                                QStringLiteral("-y"), QStringLiteral("-f"), QStringLiteral("rawvideo"),
                                QStringLiteral("-pix_fmt"), QStringLiteral("rgb24"), QStringLiteral("-s"),
                                QStringLiteral("%1x%2").arg(w).arg(h), QStringLiteral("-r"),
                                QStringLiteral("12.5"), QStringLiteral("-i"), QStringLiteral("file:") + raw,
                                QStringLiteral("-plays"), QStringLiteral("0"), QStringLiteral("-f"),
                                QStringLiteral("apng"), QStringLiteral("file:") + path});
    } catch (const std::exception&) {
        QFile::remove(raw);
        return false;
    }
    QFile::remove(raw);
    return true;
}

bool SelfTest::canWriteHeic() {
    if (!VipsBridge::start()) return false;
    const char* saver = vips_foreign_find_save(".heic");
    // A failed lookup leaves a message behind, and here a missing saver is an answer, not an
    // error.
    vips_error_clear();
    return saver != nullptr;
}

bool SelfTest::writeHeic(const QString& path, const QByteArray& colour, int w, int h) {
    if (!VipsBridge::start()) return false;
    const QByteArray pixels = rawFrames({colour}, w, h);
    VipsImage* image = vips_image_new_from_memory_copy(pixels.constData(), size_t(pixels.size()), w, h, 3,
                                                       VIPS_FORMAT_UCHAR);
    if (!image) {
        vips_error_clear();
        return false;
    }
    const bool saved = vips_heifsave(image, QFile::encodeName(path).constData(), "strip", TRUE, nullptr) == 0;
    if (!saved) vips_error_clear();
    g_object_unref(image);
    return saved;
}

QByteArray SelfTest::rgbBytes(double r, double g, double b) {
    return rgb(r, g, b);
}

// Compares three points, each two pixels in from the top left, top right and bottom left corners;
// the rest of the image is not looked at. An image that is null or cannot be converted counts as
// uniform.
bool SelfTest::uniform(const QImage& image) {
    if (image.isNull()) return true;
    const QImage flat = image.convertToFormat(QImage::Format_RGB32);
    if (flat.isNull()) return true;
    const int w = flat.width(), h = flat.height();
    // Row 0 is the first row in memory, the image's top.
    const auto at = [&flat](int x, int y) {
        // Clamping keeps the points inside tiny images: at 1 x 1 all three are the same pixel. The
        // mask drops the top byte, so only the colour is compared.
        return flat.pixel(std::clamp(x, 0, flat.width() - 1), std::clamp(y, 0, flat.height() - 1)) & 0xffffff;
    };
    const QRgb origin = at(2, 2);
    if (at(w - 3, 2) != origin) return false;
    return at(2, h - 3) == origin;
}

QByteArray SelfTest::pixel(const QImage& image) {
    // The pixel 2 from the left and 2 from the bottom, over black for what is transparent.
    if (image.isNull() || image.width() < 3 || image.height() < 3) return {};
    // Premultiplied colours are already scaled by their alpha, which gives the look over black:
    // white at alpha 128 reads as 128.
    QImage one(1, 1, QImage::Format_ARGB32_Premultiplied);
    one.fill(Qt::transparent);
    QPainter painter(&one);
    // Shifts the image so that the wanted pixel falls on the single target pixel: at height 100
    // that is row 97, moved up by 97.
    painter.drawImage(QPoint(-2, -(image.height() - 3)), image);
    painter.end();
    const QRgb p = one.pixel(0, 0);
    return QByteArray() + char(qRed(p)) + char(qGreen(p)) + char(qBlue(p));
}

std::optional<QImage> SelfTest::screenshotImage() {
    QImage image(750, 1334, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) return std::nullopt;
    image.fill(Qt::white);
    QPainter painter(&image);
    if (!painter.isActive()) return std::nullopt;
    // The blue band along the top edge, 140 pixels high.
    painter.fillRect(QRect(0, 0, 750, 140), QColor(0, 122, 255));
    QFont font(QStringLiteral("DejaVu Sans"));
    // A size in pixels does not depend on the screen's resolution, as one in points would.
    font.setPixelSize(26);
    painter.setFont(font);
    painter.setPen(Qt::black);
    // Baselines run from 200 down to 1292 in steps of 52, so the text starts below the blue band
    // and ends above the bottom edge at 1334.
    for (int k = 0; k < 22; ++k) {
        // The numbers make the rows differ: k = 3 reads 12:43 PM.
        const QString line = QStringLiteral(
                                 "Settings  \u203a  Notifications  \u203a  Messages   %1:4%2 PM   "
                                 "Allow notifications  On")
                                 .arg(9 + k)
                                 .arg(k % 10);
        // Baselines 1134 - 52k above the bottom edge.
        painter.drawText(QPointF(24, 1334 - (1134 - 52 * k)), line);
    }
    painter.end();
    return image;
}
