/*
 * Makes test media on disk, either byte by byte (DNG, GIF, APNG, PDF) or through Qt, libvips,
 * Exiv2, TagLib and the ffmpeg program. The hand-made formats build the whole file in one
 * QByteArray with the small integer and chunk helpers, then pass it to writeAll(). The libvips
 * writers share stacked(), which wraps a pixel buffer that the caller has to keep alive. addExif()
 * works on a file that is already there, and writeMp3() first lets ffmpeg encode the sound and
 * then reopens the result to add pictures. Failures come back as false, so a test can assert on
 * each step.
 */
#include "MediaFixtures.h"

#include <taglib/attachedpictureframe.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <vips/vips.h>

#include <QBuffer>
#include <QFile>
#include <QPainter>
#include <QProcess>
#include <QRandomGenerator>
#include <QtEndian>
#include <exiv2/exiv2.hpp>

namespace {

// Little-endian, as GIF and the "II" flavour of TIFF want it; the PNG code uses the big-endian
// helpers instead.
void put16(QByteArray& b, quint16 v) {
    char c[2];
    qToLittleEndian(v, c);
    b.append(c, 2);
}

void put32(QByteArray& b, quint32 v) {
    char c[4];
    qToLittleEndian(v, c);
    b.append(c, 4);
}

void putBE32(QByteArray& b, quint32 v) {
    char c[4];
    qToBigEndian(v, c);
    b.append(c, 4);
}

// The CRC-32 that PNG asks for: bits are taken lowest first, and the register is inverted both at
// the start and at the end.
quint32 crc32(const QByteArray& data) {
    quint32 c = 0xffffffffu;
    for (const char ch : data) {
        c ^= quint8(ch);
        // 0u - (c & 1u) is all ones when the low bit is set and zero otherwise, so the polynomial
        // is mixed in without a branch.
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1u)));
    }
    return c ^ 0xffffffffu;
}

// Appends one PNG chunk. The length counts the body alone, while the checksum covers the type and
// the body, so an empty IEND has length 0 but still a CRC over its four letters. `type` must have
// at least four characters.
void chunk(QByteArray& png, const char* type, const QByteArray& body) {
    putBE32(png, quint32(body.size()));
    const QByteArray typed = QByteArray(type, 4) + body;
    png.append(typed);
    putBE32(png, crc32(typed));
}

QByteArray be16(quint16 v) {
    char c[2];
    qToBigEndian(v, c);
    return QByteArray(c, 2);
}

QByteArray be32(quint32 v) {
    char c[4];
    qToBigEndian(v, c);
    return QByteArray(c, 4);
}

// Replaces a file that exists, since WriteOnly truncates, and counts a short write as a failure.
// The file closes when `f` goes out of scope.
bool writeAll(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// Runs ffmpeg to its end and demands a normal exit with code 0. -y overwrites an old file and
// -nostdin keeps ffmpeg from waiting for a key; a program that can't start or takes over 60
// seconds gives false.
bool ffmpeg(const QStringList& args) {
    QProcess p;
    p.start(QStringLiteral("/usr/bin/ffmpeg"),
            QStringList{QStringLiteral("-nostdin"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                        QStringLiteral("-y")} +
                args);
    return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

}  // namespace

namespace fixtures {

// The colour changes only along x and the bar lies only at the top, so a turned or mirrored copy
// can be told from the original. At a height of 48 the bar is 6 rows; below 8 it is still 1 row.
QImage ramp(int w, int h, QColor color) {
    QImage image(w, h, QImage::Format_RGB888);
    QPainter p(&image);
    QLinearGradient g(0, 0, w, 0);
    g.setColorAt(0, QColor(40, 40, 40));
    g.setColorAt(1, color);
    p.fillRect(image.rect(), g);
    // A white bar along the top edge shows which way is up.
    p.fillRect(QRect(0, 0, w, std::max(1, h / 8)), Qt::white);
    return image;
}

// All randomness comes from one generator seeded with `seed`, so adding or moving a draw changes
// everything painted after it. Keep both sides at 3 or more, or the ranges w / 3 and h / 3 below
// become zero.
QImage scene(int seed, int w, int h) {
    QImage image(w, h, QImage::Format_RGB888);
    QRandomGenerator rng(seed);
    QPainter p(&image);
    QLinearGradient g(0, 0, w, h);
    g.setColorAt(0, QColor::fromHsv(int(rng.bounded(360)), 180, 220));
    g.setColorAt(1, QColor::fromHsv(int(rng.bounded(360)), 200, 60));
    p.fillRect(image.rect(), g);
    for (int i = 0; i < 6; ++i) {
        p.setBrush(QColor::fromHsv(int(rng.bounded(360)), 220, 40 + int(rng.bounded(200))));
        p.setPen(Qt::NoPen);
        // At 640 x 480 a shape is 106 to 318 wide and 80 to 239 high. Its corner may fall anywhere
        // in the picture, so the edges can cut it off.
        const QRect r(int(rng.bounded(w)), int(rng.bounded(h)), w / 6 + int(rng.bounded(w / 3)),
                      h / 6 + int(rng.bounded(h / 3)));
        if (i % 2)
            p.drawEllipse(r);
        else
            p.drawRect(r);
    }
    // The painter has to let go of the image before the pixels are changed directly below.
    p.end();
    // One draw for every 50 pixels, so 6144 at 640 x 480. A spot drawn twice is lightened twice.
    for (int i = 0; i < w * h / 50; ++i) {
        const int x = int(rng.bounded(w)), y = int(rng.bounded(h));
        const QColor c = image.pixelColor(x, y);
        image.setPixelColor(x, y, c.lighter(110));
    }
    return image;
}

// 90 is the JPEG quality; for PNG it affects only the compression, and the pixels stay exact.
bool writeImage(const QString& path, const QImage& image, const char* format) {
    return image.save(path, format, 90);
}

// The frames stacked top to bottom as one 8-bit RGB vips image (the caller unreferences it);
// `packed` holds the pixels and must outlive it.
VipsImage* stacked(const QList<QImage>& frames, QByteArray& packed) {
    // An empty list has to stop here because the size is taken from frames[0] below.
    if (VIPS_INIT("plenko-test") != 0 || frames.isEmpty()) return nullptr;
    for (const QImage& frame : frames) {
        // QImage pads each scan line to a multiple of 4 bytes but libvips expects rows without
        // gaps, so only width * 3 bytes are copied: 15 of the 16 in a row 5 pixels wide.
        const QImage image = frame.convertToFormat(QImage::Format_RGB888);
        for (int y = 0; y < image.height(); ++y)
            packed.append(reinterpret_cast<const char*>(image.constScanLine(y)), image.width() * 3);
    }
    // The height assumes that all frames are as large as the first: three frames of 10 x 8 become
    // one image of 10 x 24. The pixels are not copied, hence the rule about `packed`.
    return vips_image_new_from_memory(packed.constData(), size_t(packed.size()), frames[0].width(),
                                      frames[0].height() * int(frames.size()), 3, VIPS_FORMAT_UCHAR);
}

bool writeHeic(const QString& path, const QImage& source) {
    QByteArray packed;
    VipsImage* v = stacked({source}, packed);
    if (!v) return false;
    // The nullptr ends the list of named options; libvips would read on past the arguments without
    // it.
    const bool ok = vips_heifsave(v, QFile::encodeName(path).constData(), "Q", 80, nullptr) == 0;
    g_object_unref(v);
    return ok;
}

bool writeWithVips(const QString& path, const QImage& source, const char* options) {
    QByteArray packed;
    VipsImage* v = stacked({source}, packed);
    if (!v) return false;
    // libvips takes save options from the end of the file name, so "a.webp" with "[lossless]" is
    // passed as "a.webp[lossless]".
    const QByteArray target = QFile::encodeName(path) + options;
    const bool ok = vips_image_write_to_file(v, target.constData(), nullptr) == 0;
    // libvips gathers messages in one shared buffer; emptying it keeps this failure from showing
    // up in a later error text.
    if (!ok) vips_error_clear();
    g_object_unref(v);
    return ok;
}

bool writeAnimatedGif(const QString& path, const QList<QImage>& frames, int delayMs) {
    QByteArray packed;
    VipsImage* v = stacked(frames, packed);
    if (!v) return false;
    VipsImage* copy = nullptr;
    // The animation fields are set on a copy, since libvips images may be shared and should not be
    // modified in place. The copy holds its own reference to `v`, so `v` can be released at once,
    // but `packed` is still needed until the save is done.
    bool ok = vips_copy(v, &copy, nullptr) == 0;
    g_object_unref(v);
    if (!ok) return false;
    // Tells the GIF saver where to cut the tall image: 24 rows with a page height of 8 make three
    // frames.
    vips_image_set_int(copy, "page-height", frames[0].height());
    // One delay for each frame, in milliseconds.
    std::vector<int> delays(size_t(frames.size()), delayMs);
    vips_image_set_array_int(copy, "delay", delays.data(), int(delays.size()));
    // 0 means repeat for ever.
    vips_image_set_int(copy, "loop", 0);
    ok = vips_gifsave(copy, QFile::encodeName(path).constData(), nullptr) == 0;
    g_object_unref(copy);
    return ok;
}

// A null image can't be encoded and gives an empty array.
QByteArray jpegBytes(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 90);
    return bytes;
}

// Reads the present metadata first, so EXIF already in the file is kept unless a field here
// replaces it. Exiv2 reports trouble by throwing, which becomes false.
bool addExif(const QString& path, const QImage& thumbnail, int orientation, const QList<ExifField>& fields) {
    try {
        auto image = Exiv2::ImageFactory::open(QFile::encodeName(path).toStdString());
        image->readMetadata();
        Exiv2::ExifData& exif = image->exifData();
        // The cast makes Exiv2 store a SHORT, the type this tag has in EXIF.
        if (orientation) exif["Exif.Image.Orientation"] = uint16_t(orientation);
        for (const ExifField& f : fields) {
            // Text is parsed by the default type of the key, which is how "Exif.*" SHORT fields
            // can be given as text too.
            if (f.rationals.isEmpty()) {
                exif[f.key] = f.text.toStdString();
                continue;
            }
            // Each pair is numerator and denominator: {37, 1}, {19, 1}, {54552, 1000} stands for
            // 37 degrees, 19 minutes and 54.552 seconds. add() clones the value but does not look
            // for an entry with the same key, so a key listed twice is stored twice.
            Exiv2::URationalValue value;
            for (const auto& [n, d] : f.rationals) value.value_.push_back({uint32_t(n), uint32_t(d)});
            exif.add(Exiv2::ExifKey(f.key), &value);
        }
        if (!thumbnail.isNull()) {
            const QByteArray jpeg = jpegBytes(thumbnail);
            Exiv2::ExifThumb thumb(exif);
            thumb.setJpegThumbnail(reinterpret_cast<const Exiv2::byte*>(jpeg.constData()), long(jpeg.size()));
        }
        // Until here the changes exist only in memory, so everything must be set before this call.
        image->writeMetadata();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// Works in three passes: build both directories with zero as the pixel offset, work out where each
// part will lie, then fill in the offsets and write. `w` must not be 0 when a preview is asked
// for, because the preview height is divided by it.
bool writeDng(const QString& path, int w, int h, int previewPx, QColor previewColor) {
    // `count` is the number of values, not bytes: three shorts have count 3 and 6 bytes. A
    // fraction counts once though it takes two longs.
    struct Entry {
        quint16 tag, type;
        quint32 count;
        QByteArray value;
    };
    const auto shorts = [](std::initializer_list<quint16> v) {
        QByteArray b;
        for (quint16 x : v) put16(b, x);
        return b;
    };
    const auto longs = [](std::initializer_list<quint32> v) {
        QByteArray b;
        for (quint32 x : v) put32(b, x);
        return b;
    };
    // The 3 x 3 identity matrix as nine fractions: items 0, 4 and 8 are 1/1, the rest 0/1, which
    // makes 72 bytes.
    QByteArray matrix;
    for (int i = 0; i < 9; ++i) {
        put32(matrix, i % 4 == 0 ? 1 : 0);
        put32(matrix, 1);
    }
    // The explicit length of 12 keeps the closing NUL, which TIFF counts as part of a string.
    const QByteArray model("Plenko Test\0", 12);
    // TIFF wants entries in rising tag order. Entry 6 is the pixel offset and is filled in by
    // index below, so a new entry in front of it must move that index as well.
    QList<Entry> main{{254, 4, 1, longs({0})},
                      {256, 4, 1, longs({quint32(w)})},
                      {257, 4, 1, longs({quint32(h)})},
                      {258, 3, 3, shorts({16, 16, 16})},
                      {259, 3, 1, shorts({1})},
                      {262, 3, 1, shorts({34892})},
                      {273, 4, 1, longs({0})},
                      {274, 3, 1, shorts({1})},
                      {277, 3, 1, shorts({3})},
                      {278, 4, 1, longs({quint32(h)})},
                      {279, 4, 1, longs({quint32(w * h * 6)})},
                      {284, 3, 1, shorts({1})},
                      {50706, 1, 4, QByteArray("\x01\x04\x00\x00", 4)},
                      {50707, 1, 4, QByteArray("\x01\x01\x00\x00", 4)},
                      {50708, 2, quint32(model.size()), model},
                      {50717, 4, 3, longs({65535, 65535, 65535})},
                      {50721, 10, 9, matrix},
                      {50728, 5, 3, longs({1, 1, 1, 1, 1, 1})},
                      {50778, 3, 1, shorts({21})}};
    QByteArray pixels;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Runs over the full 16-bit range: with w = 5 the values are 0, 16383, 32767, 49151
            // and 65535. The max() avoids a division by zero for a single column.
            put16(pixels, quint16(x * 65535 / std::max(w - 1, 1)));
            put16(pixels, quint16(y * 65535 / std::max(h - 1, 1)));
            put16(pixels, 30000);
        }
    // Keeps the aspect: a preview 100 wide of a 400 x 300 image is 75 high, and at least 1.
    // Without a preview both are 0 and no bytes are made.
    const int pw = previewPx, ph = previewPx > 0 ? std::max(1, previewPx * h / w) : 0;
    QByteArray preview;
    for (int i = 0; i < pw * ph; ++i) {
        preview.append(char(previewColor.red()));
        preview.append(char(previewColor.green()));
        preview.append(char(previewColor.blue()));
    }
    // Built in any case, but written only with a preview. Entry 6 is again the offset to fill in.
    QList<Entry> second{{254, 4, 1, longs({1})},           {256, 4, 1, longs({quint32(pw)})},
                        {257, 4, 1, longs({quint32(ph)})}, {258, 3, 3, shorts({8, 8, 8})},
                        {259, 3, 1, shorts({1})},          {262, 3, 1, shorts({2})},
                        {273, 4, 1, longs({0})},           {277, 3, 1, shorts({3})},
                        {278, 4, 1, longs({quint32(ph)})}, {279, 4, 1, longs({quint32(preview.size())})},
                        {284, 3, 1, shorts({1})}};
    // Layout: header, IFD0, its data, [IFD1, its data], pixels, [preview pixels].
    const auto ifdSize = [](const QList<Entry>& e) { return 2 + 12 * e.size() + 4; };
    // Counts only values that don't fit into the 4 bytes of an entry, each rounded up to an even
    // size. This must match what writeIfd() puts out, or the offsets go wrong.
    const auto dataOf = [](const QList<Entry>& e) {
        qsizetype n = 0;
        for (const Entry& x : e)
            if (x.value.size() > 4) n += x.value.size() + (x.value.size() % 2);
        return n;
    };
    const quint32 ifd0 = 8;
    const quint32 data0 = ifd0 + quint32(ifdSize(main));
    const quint32 ifd1 = data0 + quint32(dataOf(main));
    const bool hasPreview = previewPx > 0;
    const quint32 data1 = ifd1 + quint32(ifdSize(second));
    // Without a preview the pixels start at 8 + 234 + 126 = 368. With one, the second directory
    // (138 bytes) and its data (6 bytes) come in between and they start at 512.
    const quint32 pixelStart = hasPreview ? data1 + quint32(dataOf(second)) : ifd1;
    const quint32 previewStart = pixelStart + quint32(pixels.size());
    // The zero being replaced also had 4 bytes, so the sizes worked out above still hold.
    main[6].value = longs({pixelStart});
    second[6].value = longs({previewStart});
    QByteArray file("II", 2);
    put16(file, 42);
    put32(file, ifd0);
    // Writes a directory and then its long values. `dataAt` has to be the file position right
    // after the directory, as the offsets stored in the entries are counted from there.
    const auto writeIfd = [&](const QList<Entry>& entries, quint32 dataAt, quint32 next) {
        QByteArray data;
        put16(file, quint16(entries.size()));
        for (const Entry& e : entries) {
            put16(file, e.tag);
            put16(file, e.type);
            put32(file, e.count);
            // Short values sit in the entry itself, filled up with zeros: the short 1 becomes 01
            // 00 00 00.
            if (e.value.size() <= 4) {
                file.append(e.value + QByteArray(4 - e.value.size(), '\0'));
            } else {
                put32(file, dataAt + quint32(data.size()));
                data.append(e.value);
                if (data.size() % 2) data.append('\0');
            }
        }
        put32(file, next);
        file.append(data);
    };
    // A next offset of 0 ends the chain of directories.
    writeIfd(main, data0, hasPreview ? ifd1 : 0);
    if (hasPreview) writeIfd(second, data1, 0);
    file.append(pixels);
    if (hasPreview) file.append(preview);
    return writeAll(path, file);
}

// Both canvas sides must be from 1 to 65535 to fit the 16-bit fields and the corner position
// below.
bool writeGif(const QString& path, const QList<std::optional<int>>& delaysCs, QSize canvas) {
    QByteArray gif("GIF89a", 6);
    put16(gif, quint16(canvas.width()));
    put16(gif, quint16(canvas.height()));
    gif.append(char(0x80));  // a global colour table of 2 entries
    gif.append('\0');
    gif.append('\0');
    gif.append(QByteArray("\xe0\x20\x20\x20\x30\xe0", 6));  // red, blue
    for (int i = 0; i < delaysCs.size(); ++i) {
        // No value leaves the extension out altogether, which is not the same file as one with a
        // delay of 0.
        if (delaysCs[i]) {
            gif.append(QByteArray("\x21\xf9\x04\x00", 4));
            put16(gif, quint16(*delaysCs[i]));
            gif.append(QByteArray("\x00\x00", 2));
        }
        gif.append(',');
        // The corner counts from 0, so on a 10 x 5 canvas the pixel is at 9, 4.
        put16(gif, quint16(canvas.width() - 1));
        put16(gif, quint16(canvas.height() - 1));
        put16(gif, 1);
        put16(gif, 1);
        gif.append('\0');
        // LZW, minimum code size 2: clear, the pixel's index, end.
        gif.append(QByteArray("\x02\x02", 2));
        // Three codes of 3 bits, packed from the low bit up: clear 4, the index, end 5. Index 0
        // gives 4 + 0 * 8 + 5 * 64 = 0x144, stored as 44 01; index 1 gives 0x14c, stored as 4c 01.
        gif.append(i % 2 ? QByteArray("\x4c\x01", 2) : QByteArray("\x44\x01", 2));
        gif.append('\0');
    }
    gif.append(';');
    return writeAll(path, gif);
}

bool writeApng(const QString& path, const QList<QImage>& frames, int delayNum, int delayDen) {
    if (frames.isEmpty()) return false;
    const int w = frames[0].width(), h = frames[0].height();
    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    chunk(png, "IHDR", be32(w) + be32(h) + QByteArray("\x08\x06\x00\x00\x00", 5));
    const bool animated = frames.size() > 1;
    // Has to come before IDAT for a reader to treat the file as animated; the 0 plays it without
    // end.
    if (animated) chunk(png, "acTL", be32(quint32(frames.size())) + be32(0));
    // fcTL and fdAT share this counter while IDAT has none: three frames give fcTL 0, IDAT, fcTL
    // 1, fdAT 2, fcTL 3, fdAT 4.
    quint32 sequence = 0;
    for (int i = 0; i < frames.size(); ++i) {
        const QImage rgba = frames[i].convertToFormat(QImage::Format_RGBA8888);
        QByteArray raw;
        // Every row begins with its filter type, 0 for unfiltered. Rows are read by the size of
        // the first frame, so a smaller frame would be read past its end.
        for (int y = 0; y < h; ++y) {
            raw.append('\0');
            raw.append(reinterpret_cast<const char*>(rgba.constScanLine(y)), w * 4);
        }
        const QByteArray z = qCompress(raw).mid(4);  // the zlib stream without Qt's length
        if (animated)
            chunk(png, "fcTL",
                  be32(sequence++) + be32(w) + be32(h) + be32(0) + be32(0) + be16(quint16(delayNum)) +
                      be16(quint16(delayDen)) + QByteArray("\x00\x00", 2));
        // The first frame is an ordinary IDAT, so a reader that knows nothing of APNG still shows
        // it.
        if (i == 0)
            chunk(png, "IDAT", z);
        else
            chunk(png, "fdAT", be32(sequence++) + z);
    }
    chunk(png, "IEND", QByteArray());
    return writeAll(path, png);
}

namespace {

// A PDF file of these numbered objects, the first the catalogue, with its cross-reference table.
QByteArray pdfOf(const QList<QByteArray>& objects) {
    QByteArray pdf("%PDF-1.4\n");
    // objects[i] becomes object i + 1, so references such as "2 0 R" depend on the order of the
    // list.
    QList<qsizetype> offsets;
    for (int i = 0; i < objects.size(); ++i) {
        offsets.append(pdf.size());
        pdf += QByteArray::number(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const qsizetype xref = pdf.size();
    // Entry 0 is the head of the free list, hence the count of one more. Each entry must be
    // exactly 20 bytes, which the space before the line end makes up.
    pdf += "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (qsizetype o : offsets) pdf += QByteArray::number(o).rightJustified(10, '0') + " 00000 n \n";
    pdf += "trailer\n<< /Size " + QByteArray::number(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           QByteArray::number(xref) + "\n%%EOF\n";
    return pdf;
}

// /Length counts the data alone, without the line break before endstream.
QByteArray stream(const QByteArray& dictionary, const QByteArray& data) {
    return "<< " + dictionary + " /Length " + QByteArray::number(data.size()) + " >>\nstream\n" + data +
           "\nendstream";
}

}  // namespace

bool writePdf(const QString& path) {
    // Red on the left 100 points, dark grey on the right.
    const QByteArray content("1 0 0 rg 0 0 100 100 re f 0.2 0.2 0.2 rg 100 0 100 100 re f");
    return writeAll(path,
                    pdfOf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                           "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Contents 4 0 R "
                           "/Resources << >> >>",
                           stream({}, content)}));
}

bool writeImagePdf(const QString& path, const QImage& image) {
    const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    QByteArray samples;
    for (int y = 0; y < rgb.height(); ++y)
        samples.append(reinterpret_cast<const char*>(rgb.constScanLine(y)), rgb.width() * 3);
    // Used for the image, the page and the drawing matrix alike. PDF draws an image into a unit
    // square, so the "cm" matrix stretches it to w x h points and fills the page.
    const QByteArray w = QByteArray::number(rgb.width()), h = QByteArray::number(rgb.height());
    return writeAll(path,
                    pdfOf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                           "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + w + " " + h +
                               "] /Resources << /XObject << /Im0 4 0 R >> >> /Contents 5 0 R >>",
                           stream("/Type /XObject /Subtype /Image /Width " + w + " /Height " + h +
                                      " /ColorSpace /DeviceRGB /BitsPerComponent 8",
                                  samples),
                           stream({}, "q " + w + " 0 0 " + h + " 0 0 cm /Im0 Do Q")}));
}

// At 10 frames a second, 1.5 seconds make 15 frames. ffmpeg picks the container from the suffix of
// `path`.
bool writeClip(const QString& path, double seconds) {
    return ffmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                   QStringLiteral("testsrc=size=160x96:rate=10:duration=%1").arg(seconds),
                   QStringLiteral("-c:v"), QStringLiteral("mpeg4"), QStringLiteral("-pix_fmt"),
                   QStringLiteral("yuv420p"), path});
}

bool writeMp3(const QString& path, const QList<QByteArray>& pictures) {
    if (!ffmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                 QStringLiteral("sine=frequency=440:duration=0.3"), QStringLiteral("-c:a"),
                 QStringLiteral("libmp3lame"), path}))
        return false;
    TagLib::MPEG::File f(QFile::encodeName(path).constData());
    if (!f.isValid()) return false;
    // true creates the tag if there is none, so the pointer can be used.
    TagLib::ID3v2::Tag* tag = f.ID3v2Tag(true);
    for (const QByteArray& bytes : pictures) {
        // The tag takes ownership of the frame in addFrame(), so it is not deleted here.
        auto* frame = new TagLib::ID3v2::AttachedPictureFrame;
        // Every picture is labelled as a JPEG front cover, whatever its bytes are.
        frame->setMimeType("image/jpeg");
        frame->setType(TagLib::ID3v2::AttachedPictureFrame::FrontCover);
        frame->setPicture(TagLib::ByteVector(bytes.constData(), uint(bytes.size())));
        tag->addFrame(frame);
    }
    return f.save();
}

}  // namespace fixtures
