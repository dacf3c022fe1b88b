/*
 * Re-encodes one still picture and checks the result before the call returns. encode() hands the
 * work to a worker, where encodeImage() first turns away sources it must not touch and then lets
 * cjxl take a JPEG or PNG directly if it can. Otherwise the picture is decoded, scaled and given
 * its metadata in memory, then saved by ImagePixels, or through a temporary PNG by cwebp or cjxl.
 * Lossless results are compared by pixel digest or by the rebuilt JPEG's bytes; lossy ones must
 * decode at the expected size. Refusals are thrown as ShrinkSkip and failures as CoreError.
 */
#include "ImageEncoder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QtEndian>
#include <cmath>
#include <cstdio>
#include <exiv2/exiv2.hpp>
#include <future>
#include <set>

#include "Blocking.h"
#include "CoreError.h"
#include "ImagePixels.h"
#include "JpegRebuild.h"
#include "MediaKind.h"
#include "PictureExif.h"
#include "Tools.h"

namespace {

using Format = MediaSettings::ImageFormat;
using ImagePixels::Saver;

const QString kCheckPixels = QStringLiteral("Check failed: the result doesn't decode to the same pixels");
const QString kCantCheck = QStringLiteral("Couldn't decode the result to check it");

QString extensionOf(const QString& path) {
    // Only the part after the last dot, in lower case: "Trip.1.JPG" gives "jpg". Every comparison
    // below relies on the lower case.
    return QFileInfo(path).suffix().toLower();
}

bool hasTool(const char* name) {
    return Tools::find(QString::fromLatin1(name)).has_value();
}

QString cjxl() {
    const std::optional<QString> tool = Tools::find(QStringLiteral("cjxl"));
    if (!tool)
        throw CoreError(Tools::missingText(QStringLiteral("cjxl"), QStringLiteral("jpeg-xl"),
                                           QStringLiteral("libjxl-tools")));
    return *tool;
}

// The temporary files of one encoding sit beside its result and are named after it (its whole
// name, so that none is ever a picture of the same base name), and encodings running at once
// never share one.
QString beside(const QString& out, const QString& ext) {
    // For "a.jxl" and "png" this is "a.jxl.png", not "a.png", which might be a picture of the
    // user's.
    return out + QLatin1Char('.') + ext;
}

// Removes the files it was given when it goes, whatever way the encoding ends.
class Temporaries {
  public:
    // A path is registered before its file is written, so that a tool failing half-way leaves
    // nothing behind. Removing a path that was never created, or was renamed away, does no harm.
    QString add(const QString& path) {
        m_paths.append(path);
        return path;
    }
    ~Temporaries() {
        for (const QString& p : m_paths) QFile::remove(p);
    }

  private:
    QStringList m_paths;
};

// A JPEG that cjxl re-packed must come back byte for byte as the JPEG it was given.
void checkRebuild(const QString& given, const QString& out) {
    // An unreadable result or source means that nothing could be compared; a result without a JPEG
    // inside, or with other bytes, means that the comparison failed. `given` may be jpegtran's
    // stripped copy, since that is what cjxl was fed.
    const JpegRebuild::Result rebuilt = JpegRebuild::fromFile(out);
    if (rebuilt.kind == JpegRebuild::Result::Kind::unreadable) throw CoreError(kCantCheck);
    QFile original(given);
    if (!original.open(QIODevice::ReadOnly)) throw CoreError(kCantCheck);
    if (rebuilt.kind == JpegRebuild::Result::Kind::noJpeg || rebuilt.bytes != original.readAll())
        throw CoreError(QStringLiteral("Check failed: the result doesn't rebuild the original JPEG"));
}

void checkPixels(const std::optional<QByteArray>& expected, const QString& out) {
    // A source that gave no digest counts as unchecked, never as a match.
    if (!expected) throw CoreError(kCantCheck);
    const std::optional<QByteArray> got = ImagePixels::digestOfFile(out);
    if (!got) throw CoreError(kCantCheck);
    if (*got != *expected) throw CoreError(kCheckPixels);
}

// Lossless JPEG XL straight from a JPEG or PNG file, without decoding it. False when this file
// must take the decoding path: a lossy target, another type, a picture larger than the maximum
// side, or a JPEG that cjxl could not re-pack.
bool encodeJXLDirect(const QString& src, const QString& out, const MediaSettings::Values& v,
                     const ImagePixels::Header& header) {
    // Looked up before the tests below, so a missing cjxl throws here and does not return false.
    const QString tool = cjxl();
    const QString ext = extensionOf(src);
    const bool png = ext == QLatin1String("png");
    if (!v.lossless || !(png || ext == QLatin1String("jpg") || ext == QLatin1String("jpeg"))) return false;
    const int longest = std::max(header.width, header.height);
    // A maximum of 0 means no limit. With 2048, a 4000 × 3000 picture has to be decoded to be
    // scaled, while a 1600 × 1200 one can go straight through.
    if (v.maxSide > 0 && longest >= 1 && v.maxSide < longest) return false;

    Temporaries temps;
    QString given = src;
    if (!png && !v.keepMetadata) {
        // cjxl 0.7 cannot strip a JPEG it re-packs; jpegtran copies the same coefficients with
        // the colour profile only.
        const std::optional<QString> jpegtran = Tools::find(QStringLiteral("jpegtran"));
        // Returning false sends the JPEG down the decoding path, which removes metadata without
        // jpegtran.
        if (!jpegtran) return false;
        given = temps.add(beside(out, QStringLiteral("jpg")));
        try {
            Tools::run(*jpegtran, {QStringLiteral("-copy"), QStringLiteral("icc"), QStringLiteral("-outfile"),
                                   given, src});
        } catch (const CoreError&) {
            return false;
        }
    }
    QStringList args{QStringLiteral("--quiet"), QStringLiteral("-e"), QStringLiteral("7")};
    // Distance 0 makes cjxl keep a PNG's pixels exactly. For a JPEG the option stores its own
    // coefficients, from which the file can be rebuilt byte for byte.
    args << (png ? QStringList{QStringLiteral("-d"), QStringLiteral("0")}
                 : QStringList{QStringLiteral("--lossless_jpeg=1")});
    args << given << out;
    // A PNG's own pixels, which its result must decode to, are read while cjxl encodes it: only
    // the result's decoding is left for after.
    std::future<std::optional<QByteArray>> sourcePixels;
    // The lambda copies the path. If cjxl fails, the future's destructor still waits for this read
    // to end, so the thread never outlasts the call.
    if (png) sourcePixels = std::async(std::launch::async, [src] { return ImagePixels::digestOfFile(src); });
    try {
        Tools::run(tool, args);
    } catch (const CoreError&) {
        // A PNG's failure is final. A JPEG gets a second chance by decoding, after whatever cjxl
        // wrote at the output path is removed.
        if (png) throw;
        QFile::remove(out);
        return false;
    }
    if (png)
        checkPixels(sourcePixels.get(), out);
    else
        checkRebuild(given, out);
    return true;
}

void addExifBox(const QString& out, const std::optional<QByteArray>& tiff) {
    // A picture without EXIF leaves the result as cjxl wrote it.
    if (!tiff) return;
    QFile file(out);
    if (!file.open(QIODevice::ReadOnly)) throw CoreError(QStringLiteral("Can't read ") + out);
    const QByteArray before = file.readAll();
    file.close();
    const QByteArray after = ImageEncoder::withExifBox(before, *tiff);
    // withExifBox() returns its input unchanged when it has no place for the box or finds one
    // there already.
    if (after == before) return;
    Temporaries temps;
    const QString boxed = temps.add(beside(out, QStringLiteral("exif.jxl")));
    QFile f(boxed);
    // The write is buffered, so a full disk may show only at the flush; both are checked before
    // the file may replace the result.
    if (!f.open(QIODevice::WriteOnly) || f.write(after) != after.size() || !f.flush())
        throw CoreError(QStringLiteral("Can't write ") + boxed + QStringLiteral(": ") + f.errorString());
    f.close();
    // POSIX rename() replaces an existing file in one step, which QFile::rename() refuses to do.
    // The result is thus either the old file or the whole new one.
    if (::rename(QFile::encodeName(boxed).constData(), QFile::encodeName(out).constData()) != 0)
        throw CoreError(QStringLiteral("Can't replace ") + out);
}

// Builds one box of the JPEG XL container: a big-endian length, a four-letter type and the
// payload. The length includes its own 8 header bytes, so 100 bytes of payload give 108. It has 32
// bits, so the payload must stay below 4 GiB.
QByteArray box(const char* type, const QByteArray& payload) {
    QByteArray out(4, '\0');
    qToBigEndian<quint32>(quint32(8 + payload.size()), out.data());
    return out + QByteArray(type, 4) + payload;
}

void encodeWebP(ImagePixels::Picture& picture, const QString& out, const MediaSettings::Values& v, int q) {
    const std::optional<QString> cwebp = Tools::find(QStringLiteral("cwebp"));
    if (!cwebp)
        throw CoreError(
            Tools::missingText(QStringLiteral("cwebp"), QStringLiteral("webp"), QStringLiteral("webp")));
    Temporaries temps;
    // A PNG, not a TIFF: cwebp reads a TIFF's alpha premultiplied, which changes the colour of
    // translucent pixels.
    const QString png = temps.add(beside(out, QStringLiteral("png")));
    ImagePixels::save(picture.get(), png, Saver::png, q);
    QStringList args{QStringLiteral("-quiet"), QStringLiteral("-mt")};
    // -exact keeps the colour of fully transparent pixels, which cwebp would otherwise be free to
    // change.
    if (v.lossless)
        args << QStringLiteral("-lossless") << QStringLiteral("-exact") << QStringLiteral("-z")
             << QStringLiteral("6");
    else
        args << QStringLiteral("-q") << QString::number(q);
    args << QStringLiteral("-metadata")
         << (v.keepMetadata ? QStringLiteral("exif,icc") : QStringLiteral("none")) << png
         << QStringLiteral("-o") << out;
    Tools::run(*cwebp, args);
    if (!v.keepMetadata) return;

    // cwebp finds no EXIF block in a PNG: webpmux adds the picture's own.
    const std::optional<QString> webpmux = Tools::find(QStringLiteral("webpmux"));
    if (!webpmux) return;
    const std::optional<QByteArray> exif = ImageEncoder::exifBlob(ImagePixels::exifData(picture.get()));
    if (!exif) return;
    const QString block = temps.add(beside(out, QStringLiteral("exif")));
    const QString muxed = temps.add(beside(out, QStringLiteral("exif.webp")));
    QFile f(block);
    if (!f.open(QIODevice::WriteOnly) || f.write(*exif) != exif->size() || !f.flush())
        throw CoreError(QStringLiteral("Can't write ") + block + QStringLiteral(": ") + f.errorString());
    f.close();
    // webpmux writes to a second file, which then takes the place of the first. If it fails, the
    // exception leaves before the rename, and the temporaries are removed.
    Tools::run(*webpmux,
               {QStringLiteral("-set"), QStringLiteral("exif"), block, out, QStringLiteral("-o"), muxed});
    if (::rename(QFile::encodeName(muxed).constData(), QFile::encodeName(out).constData()) != 0)
        throw CoreError(QStringLiteral("Can't replace ") + out);
}

}  // namespace

namespace {

// Whether a file with this extension is taken for its type: one the MIME database calls an
// image, other than the drawings and documents a picture encoder cannot flatten.
bool takenByType(const QString& ext) {
    static const QSet<QString> never{QStringLiteral("svg"), QStringLiteral("svgz"), QStringLiteral("pdf"),
                                     QStringLiteral("eps"), QStringLiteral("ai")};
    if (ext.isEmpty() || never.contains(ext)) return false;
    // The name is made up and matched by extension only, so no file is opened.
    const QMimeType type =
        QMimeDatabase().mimeTypeForFile(QStringLiteral("x.") + ext, QMimeDatabase::MatchExtension);
    return type.isValid() && type.name().startsWith(QLatin1String("image/"));
}

}  // namespace

// Built once, on first use: a fixed core list, plus the extensions MediaKind knows that pass
// takenByType().
const QSet<QString>& ImageEncoder::exts() {
    static const QSet<QString> set = [] {
        QSet<QString> s{QStringLiteral("jpg"),  QStringLiteral("jpeg"), QStringLiteral("png"),
                        QStringLiteral("heic"), QStringLiteral("heif"), QStringLiteral("avif"),
                        QStringLiteral("webp"), QStringLiteral("tif"),  QStringLiteral("tiff"),
                        QStringLiteral("bmp"),  QStringLiteral("gif")};
        for (const QString& ext : MediaKind::pictureExtensions())
            if (takenByType(ext)) s.insert(ext);
        return s;
    }();
    return set;
}

bool ImageEncoder::handles(const QString& path) const {
    const QString ext = extensionOf(path);
    // Wider than exts(): an extension missing from the set is still handled if the MIME database
    // calls it an image.
    return exts().contains(ext) || takenByType(ext);
}

QString ImageEncoder::outputExtension(const QString& source, const ShrinkOptions& options) const {
    // Uses the same targetFormat() as encode(), so that the extension of the result agrees with
    // its contents.
    return MediaSettings::ext(targetFormat(source, options.media));
}

QCoro::Task<QString> ImageEncoder::encode(QString source, QString result, ShrinkOptions options,
                                          std::shared_ptr<StopFlag>) const {
    const MediaSettings::Values values = options.media;
    // The worker gets its own copies of the paths and values and touches nothing of the encoder
    // object.
    auto work = [source, result, values] {
        encodeImage(source, result, targetFormat(source, values), values);
    };
    QCoro::Task<void> running = Blocking::run(std::move(work));
    co_await std::move(running);
    co_return result;
}

QString ImageEncoder::describe(const QString& output, const ShrinkOptions& options) const {
    const MediaSettings::Values& v = options.media;
    const QString e = QFileInfo(output).suffix().toUpper();
    const bool lossless = v.lossless ? e != QLatin1String("AVIF") : e == QLatin1String("PNG");
    // The format is read from the result's extension, so a substituted one shows as what it
    // became. An AVIF at quality 0.8, limited to 2048 and stripped, reads "AVIF · quality 80 · max
    // 2048 px · metadata removed".
    QStringList parts{e == QLatin1String("JXL") ? QStringLiteral("JPEG XL") : e};
    parts << (lossless ? QStringLiteral("lossless")
                       : QStringLiteral("quality ") + QString::number(qualityNumber(v.quality)));
    if (v.maxSide > 0) parts << QStringLiteral("max ") + QString::number(v.maxSide) + QStringLiteral(" px");
    parts << (v.keepMetadata ? QStringLiteral("metadata kept") : QStringLiteral("metadata removed"));
    return parts.join(QStringLiteral(" · "));
}

// Settles "keep" and "auto" into a real format. "Keep" falls back when a tool is missing, JPEG XL
// to AVIF and WebP to JPEG, and types such as BMP, GIF or TIFF become JPEG. "Auto" gives AVIF for
// lossy work. For lossless work it prefers JPEG XL; without cjxl a JPEG becomes AVIF, and other
// sources WebP or, without cwebp, PNG.
MediaSettings::ImageFormat ImageEncoder::targetFormat(const QString& source, const MediaSettings::Values& v) {
    const QString ext = extensionOf(source);
    switch (v.imageFormat) {
        case Format::keep:
            if (ext == QLatin1String("heic") || ext == QLatin1String("heif")) return Format::heic;
            if (ext == QLatin1String("avif")) return Format::avif;
            if (ext == QLatin1String("jxl")) return hasTool("cjxl") ? Format::jxl : Format::avif;
            if (ext == QLatin1String("png")) return Format::png;
            if (ext == QLatin1String("webp")) return hasTool("cwebp") ? Format::webp : Format::jpeg;
            return Format::jpeg;
        case Format::autoFormat:
            if (!v.lossless) return Format::avif;
            if (hasTool("cjxl")) return Format::jxl;
            if (ext == QLatin1String("jpg") || ext == QLatin1String("jpeg")) return Format::avif;
            if (hasTool("cwebp")) return Format::webp;
            return Format::png;
        default:
            // A format named outright is not replaced here: if its tool is missing, the encoding
            // throws.
            return v.imageFormat;
    }
}

int ImageEncoder::qualityNumber(double quality) {
    // 0.85 gives 85. The clamp turns 0 into 1 and 1.5 into 100, so a tool never gets a number
    // outside 1 to 100.
    return int(std::clamp(std::lround(quality * 100.0), 1L, 100L));
}

void ImageEncoder::encodeImage(const QString& source, const QString& out, MediaSettings::ImageFormat format,
                               const MediaSettings::Values& v) {
    if (format == Format::jxl) cjxl();  // a missing cjxl fails before anything is read
    // The header supplies the page count and the size, so these refusals come before the picture
    // is decoded and before any result is written.
    const ImagePixels::Header header = ImagePixels::header(source);
    // Only the first frame would be written.
    if (header.pages > 1) throw ShrinkSkip(QStringLiteral("Animated or multi-page picture: left as it is"));
    // Before cjxl reads the file itself, too.
    ImagePixels::checkPixelLimit(header);
    // Whatever a decoder would make of the missing part is no picture to keep, nor to call
    // lossless.
    if (ImagePixels::damaged(source, header))
        throw ShrinkSkip(QStringLiteral("The picture is damaged: left as it is"));
    // False is no failure: it means that this file has to be decoded, and the steps below then
    // produce the JPEG XL.
    if (format == Format::jxl && encodeJXLDirect(source, out, v, header)) return;

    ImagePixels::Picture picture = ImagePixels::decode(source, header, v.maxSide);
    ImagePixels::prepareMetadata(picture.get(), v.keepMetadata);
    // Some sources come out of the decoder without their EXIF, and it is then read from the file
    // itself. This has to follow prepareMetadata() and precede the saving, as the savers take the
    // metadata from the picture.
    if (v.keepMetadata && ImagePixels::exifData(picture.get()).isEmpty()) {
        const QByteArray own = exifOfFile(source);
        if (!own.isEmpty()) ImagePixels::setExifData(picture.get(), own);
    }
    const int q = qualityNumber(v.quality);
    // Decides which check is made at the end. PNG counts as lossless whatever the settings say;
    // AVIF, HEIC and JPEG never do, even with the lossless choice on.
    const bool lossless =
        format == Format::png || ((format == Format::jxl || format == Format::webp) && v.lossless);
    switch (format) {
        case Format::jxl: {
            const QString tool = cjxl();
            Temporaries temps;
            const QString png = temps.add(beside(out, QStringLiteral("png")));
            ImagePixels::save(picture.get(), png, Saver::png, q);
            QStringList args{QStringLiteral("--quiet"), QStringLiteral("-e"), QStringLiteral("7")};
            args << (v.lossless ? QStringList{QStringLiteral("-d"), QStringLiteral("0")}
                                : QStringList{QStringLiteral("-q"), QString::number(q)});
            Tools::run(tool, args << png << out);
            // cjxl takes no EXIF from a PNG: the picture's own goes into a box of the result.
            if (v.keepMetadata) addExifBox(out, exifBlob(ImagePixels::exifData(picture.get())));
            break;
        }
        case Format::webp:
            encodeWebP(picture, out, v, q);
            break;
        case Format::png:
            ImagePixels::save(picture.get(), out, Saver::png, q);
            break;
        case Format::heic:
            ImagePixels::save(picture.get(), out, Saver::heic, q);
            break;
        case Format::avif:
            ImagePixels::save(picture.get(), out, Saver::avif, q);
            break;
        case Format::jpeg:
        // targetFormat() never returns these two; they stand here to complete the switch.
        case Format::autoFormat:
        case Format::keep:
            ImagePixels::save(picture.get(), out, Saver::jpeg, q);
            break;
    }
    if (lossless) {
        // The digest is of the picture in memory, after scaling, because that is what was handed
        // to the encoder. The source's own pixels would differ as soon as a maximum side applied.
        checkPixels(ImagePixels::digest(picture.get()), out);
    } else if (!ImagePixels::decodesAt(out, ImagePixels::width(picture.get()),
                                       ImagePixels::height(picture.get()))) {
        throw CoreError(kCantCheck);
    }
}

std::optional<QByteArray> ImageEncoder::exifBlob(const QByteArray& vipsExif) {
    if (vipsExif.isEmpty()) return std::nullopt;
    // Lets ImagePixels write a JPEG carrying this EXIF and takes the block back out of it, without
    // the "Exif" prefix. cwebp's and cjxl's results both get the block in this form.
    return exifFromJpeg(ImagePixels::jpegWithExif(vipsExif));
}

// Walks the JPEG's segments, each a 0xFF, a marker byte and a two-byte length that counts itself.
// With FF E1 00 10 at offset 2 the length is 16, the segment ends at 20, and the TIFF data is
// bytes 12 to 19, after the six bytes of "Exif" and two zeros. The next segment starts at 20.
std::optional<QByteArray> ImageEncoder::exifFromJpeg(const QByteArray& jpeg) {
    const auto byte = [&jpeg](qsizetype i) { return quint8(jpeg[i]); };
    qsizetype at = 2;
    while (jpeg.size() - at >= 5) {
        if (byte(at) != 0xFF) break;
        const quint8 marker = byte(at + 1);
        // The scan data starts here, and it is not made of segments with a length.
        if (marker == 0xDA) break;
        const qsizetype length = qsizetype(byte(at + 2)) << 8 | byte(at + 3);
        // A length reaching past the end of the data is cut to what is there.
        const qsizetype end = std::min(jpeg.size(), at + 2 + length);
        if (marker == 0xE1 && length >= 8 && jpeg.size() >= at + 10 &&
            jpeg.mid(at + 4, 6) == QByteArray("Exif\0\0", 6))
            return jpeg.mid(at + 10, end - (at + 10));
        // Moves on by at least 2 even for a length of 0, so the loop always ends.
        at += length + 2;
    }
    return std::nullopt;
}

QByteArray ImageEncoder::exifOfFile(const QString& path) {
    // The tags of the file's first image that say nothing about how its pixels are stored.
    static const std::set<std::string> kept{"Make",        "Model",         "Software",         "DateTime",
                                            "Artist",      "Copyright",     "ImageDescription", "XResolution",
                                            "YResolution", "ResolutionUnit"};
    try {
        const PictureExif::FileLog named(path);
        auto image = Exiv2::ImageFactory::open(QFile::encodeName(path).toStdString());
        if (!image.get()) return QByteArray();
        image->readMetadata();
        Exiv2::ExifData facts;
        for (const Exiv2::Exifdatum& d : image->exifData()) {
            const std::string group = d.groupName();
            // Camera and GPS facts are taken whole, the main image's only by name. Sizes, strip
            // offsets and orientation are not in the list, since they describe the stored pixels
            // of the source and would be false for the result.
            if (group == "Photo" || group == "GPSInfo" || (group == "Image" && kept.count(d.tagName())))
                facts.add(d);
        }
        if (facts.empty()) return QByteArray();
        Exiv2::Blob blob;
        Exiv2::ExifParser::encode(blob, Exiv2::littleEndian, facts);
        if (blob.empty()) return QByteArray();
        // The prefix is the one that starts EXIF in a JPEG segment, the form that exifFromJpeg()
        // looks for.
        return QByteArray("Exif\0\0", 6) +
               QByteArray(reinterpret_cast<const char*>(blob.data()), qsizetype(blob.size()));
    } catch (const std::exception&) {
        // Unreadable metadata does not fail the encoding; the picture just goes without it.
        return QByteArray();
    }
}

QByteArray ImageEncoder::withExifBox(const QByteArray& jxl, const QByteArray& tiff) {
    static const QByteArray signature("\0\0\0\x0cJXL \x0d\x0a\x87\x0a", 12);
    // The four zero bytes are the offset to the TIFF header, which follows at once. A TIFF block
    // of 100 bytes makes a box of 112.
    const QByteArray exif = box("Exif", QByteArray(4, '\0') + tiff);
    // A bare codestream begins with FF 0A and has no boxes. It is wrapped whole as "jxlc", after
    // the signature and the file type that a container must begin with.
    if (jxl.startsWith("\xff\x0a"))
        return signature + box("ftyp", QByteArray("jxl \0\0\0\0jxl ", 12)) + exif + box("jxlc", jxl);
    // Neither a codestream nor a container: returned untouched.
    if (!jxl.startsWith(signature)) return jxl;
    // A container: the box goes after "ftyp", unless one holds EXIF already.
    qsizetype at = signature.size();
    qsizetype afterType = -1;
    while (at + 8 <= jxl.size()) {
        const quint32 size = qFromBigEndian<quint32>(jxl.constData() + at);
        const QByteArray type = jxl.mid(at + 4, 4);
        // A "brob" box holds a compressed box and names its real type in the first four bytes of
        // its payload, so EXIF inside one is found as well.
        if (type == "Exif" || (type == "brob" && jxl.mid(at + 8, 4) == "Exif")) return jxl;
        // Sizes 0 and 1 have special meanings in this format and stop the walk too. If "ftyp" was
        // passed before that, the box can still be inserted.
        if (size < 8 || qsizetype(size) > jxl.size() - at) break;  // no walk over an odd box
        at += size;
        if (type == "ftyp") afterType = at;
    }
    // Without a file type box there is no known place for the new one.
    if (afterType < 0) return jxl;
    return jxl.left(afterType) + exif + jxl.mid(afterType);
}
