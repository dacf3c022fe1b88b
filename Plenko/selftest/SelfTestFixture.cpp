/*
 * Builds a tree of sample files below a given root: copies, a hard link, back-dated files, package
 * folders and related photos. The bytes come from filler, from a drawn picture or from another
 * fixture file, and reach the disk through writeNew. That refuses a name that exists, so
 * buildFixture needs a root without an earlier fixture. Modes and dates are set after the bytes,
 * since writing would move the dates. A step that fails throws CoreError and leaves the files made
 * so far in place.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vips/vips.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLinearGradient>
#include <QPainter>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <exiv2/exiv2.hpp>

#include "CoreError.h"
#include "SelfTest.h"
#include "VipsBridge.h"

namespace {

// Takes the error as a value, because closing a descriptor or building the text may change errno.
[[noreturn]] void fail(const QString& path, int error) {
    throw CoreError(path + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(error)));
}

void makeFolders(const QString& folder) {
    // mkpath also succeeds for a folder that exists. With errno at 0 the text would read like a
    // success, so EACCES stands in.
    if (!QDir().mkpath(folder)) fail(folder, errno ? errno : EACCES);
}

// Writes a new file in one piece; never through a link or over a name that exists.
void writeNew(const QString& path, const QByteArray& bytes, mode_t mode = 0644) {
    makeFolders(QFileInfo(path).path());
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) fail(path, errno);
    qint64 done = 0;
    // write may take fewer bytes than asked, so the loop goes on from done; empty input skips it
    // and leaves an empty file.
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A return of 0 sets no errno, so EIO stands in; the value is saved before close can
            // overwrite it.
            const int error = n < 0 ? errno : EIO;
            ::close(fd);
            fail(path, error);
        }
        done += n;
    }
    // Some file systems report a failed write only at close.
    if (::close(fd) != 0) fail(path, errno);
}

// Reads a fixture file without moving its access time (which stands for its last use).
QByteArray readQuietly(const QString& path, struct stat& st) {
    const QByteArray local = QFile::encodeName(path);
    int fd = ::open(local.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOATIME);
    // Linux grants O_NOATIME only to the file's owner or a privileged process and answers EPERM
    // otherwise.
    if (fd < 0 && errno == EPERM) fd = ::open(local.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) fail(path, errno);
    if (::fstat(fd, &st) != 0) {
        const int error = errno;
        ::close(fd);
        fail(path, error);
    }
    QByteArray bytes(qsizetype(st.st_size), Qt::Uninitialized);
    qint64 done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += n;
    }
    ::close(fd);
    // If the file gave fewer bytes than fstat announced, the uninitialised tail is cut off.
    bytes.truncate(done);
    return bytes;
}

void setTimes(const QString& path, const timespec& accessed, const timespec& modified) {
    const timespec times[2] = {accessed, modified};
    if (::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW) != 0)
        fail(path, errno);
}

// A copy as the file manager makes it: the same bytes, permissions and dates.
void copyFile(const QString& from, const QString& to) {
    struct stat st {};
    const QByteArray bytes = readQuietly(from, st);
    writeNew(to, bytes, st.st_mode & 07777);
    // The umask narrows the mode given to open: 0755 under a umask of 077 becomes 0700. chmod sets
    // the exact bits.
    if (::chmod(QFile::encodeName(to).constData(), st.st_mode & 07777) != 0) fail(to, errno);
    setTimes(to, st.st_atim, st.st_mtim);
}

// Back-dates a file by `days`. The creation date cannot be set on Linux; the last-used reader
// takes an access time later than the modification time (and not at the file's birth, which
// is now), so the access time is one second after it.
void age(const QString& path, double days) {
    const double when = double(std::time(nullptr)) - days * 86400;
    const timespec modified{time_t(when), 0};
    const timespec accessed{time_t(when) + 1, 0};
    setTimes(path, accessed, modified);
}

QByteArray encodeJpeg(const QImage& image, double quality) {
    VipsImage* v = VipsBridge::fromQImage(image.convertToFormat(QImage::Format_RGB888));
    if (!v) throw CoreError(QStringLiteral("jpeg"));
    void* buffer = nullptr;
    size_t length = 0;
    // 0.95 becomes 95, and a quality of 0 is raised to 1.
    const int q = qBound(1, int(std::lround(quality * 100)), 100);
    // strip leaves metadata out, so the EXIF block of a tagged photo comes from withCameraTags
    // alone.
    const int failed = vips_jpegsave_buffer(v, &buffer, &length, "Q", q, "strip", TRUE, nullptr);
    g_object_unref(v);
    if (failed != 0) {
        vips_error_clear();
        throw CoreError(QStringLiteral("jpeg finalize"));
    }
    QByteArray bytes(static_cast<const char*>(buffer), qsizetype(length));
    g_free(buffer);
    return bytes;
}

// The camera's date and maker in the JPEG's EXIF block.
QByteArray withCameraTags(const QByteArray& jpeg) {
    try {
        auto image = Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte*>(jpeg.constData()),
                                               long(jpeg.size()));
        image->readMetadata();
        Exiv2::ExifData& exif = image->exifData();
        exif["Exif.Photo.DateTimeOriginal"] = std::string("2024:05:01 10:20:30");
        exif["Exif.Image.Make"] = std::string("Apple");
        exif["Exif.Image.Model"] = std::string("iPhone 15 Pro");
        image->writeMetadata();
        Exiv2::BasicIo& io = image->io();
        // writeMetadata changes the image's own in-memory stream, which must be read back from its
        // beginning.
        io.seek(0, Exiv2::BasicIo::beg);
        const Exiv2::DataBuf data = io.read(long(io.size()));
        return QByteArray(reinterpret_cast<const char*>(data.pData_), qsizetype(data.size_));
    } catch (const std::exception&) {
        throw CoreError(QStringLiteral("jpeg finalize"));
    }
}

}  // namespace

// Repeatable pseudo-random bytes: the same seed and count give the same content, which lets two
// files differ or match on purpose. The multiplier is odd, so a non-zero seed gives a non-zero
// state; seed 0 would stay at 0 and yield only zero bytes.
QByteArray SelfTest::filler(qint64 count, quint8 seed) {
    QByteArray bytes(qsizetype(count), Qt::Uninitialized);
    quint32 state = quint32(seed) * 0x9E3779B1u;
    for (qint64 i = 0; i < count; ++i) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        bytes[qsizetype(i)] = char(state & 0xFF);
    }
    return bytes;
}

QImage SelfTest::picture(int w, int h, int variant) {
    QImage image(w, h, QImage::Format_RGBA8888_Premultiplied);
    if (image.isNull()) return image;
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // The drawing's origin is the bottom-left corner, y growing upwards.
    p.translate(0, h);
    p.scale(1, -1);
    p.setPen(Qt::NoPen);
    if (variant == 0) {
        // With y growing upwards, stop 0 is the bottom edge: orange below, purple above.
        QLinearGradient sky(0, 0, 0, h);
        sky.setColorAt(0, QColor::fromRgbF(1, 0.5f, 0.1f));
        sky.setColorAt(1, QColor::fromRgbF(0.3f, 0.1f, 0.5f));
        p.fillRect(QRectF(0, 0, w, h), sky);
        p.setBrush(QColor::fromRgbF(1, 0.9f, 0.3f));
        // Both sides use w, which keeps the disc round: at 2400 x 1600 it is 720 across and starts
        // at height 480, clear of the dark band that ends at 400.
        p.drawEllipse(QRectF(0.35 * w, 0.3 * h, 0.3 * w, 0.3 * w));
        p.fillRect(QRectF(0, 0, w, 0.25 * h), QColor::fromRgbF(0.05f, 0.05f, 0.1f));
    } else {
        p.fillRect(QRectF(0, 0, w, h), QColor::fromRgbF(0.85f, 0.95f, 1));
        for (int i = 0; i < 12; ++i) {
            for (int k = 0; k < 4; ++k) {
                // Even columns fill rows 0, 2, 4 and 6, odd ones 1, 3, 5 and 7, which makes a
                // checkerboard; green rises from 0.3 to 0.65.
                const int row = 2 * k + i % 2;
                const double g = 0.3 + 0.1 * k + 0.05 * (i % 2);
                p.fillRect(QRectF(w * i / 12.0, h * row / 8.0, w / 12.0, h / 8.0),
                           QColor::fromRgbF(0.1f, float(g), 0.6f));
            }
        }
    }
    p.end();
    return image;
}

void SelfTest::jpeg(const QString& path, int w, int h, int variant, double quality, bool camera) {
    makeFolders(QFileInfo(path).path());
    const QImage image = picture(w, h, variant);
    if (image.isNull()) throw CoreError(QStringLiteral("CGContext"));
    QByteArray bytes = encodeJpeg(image, quality);
    if (camera) bytes = withCameraTags(bytes);
    writeNew(path, bytes);
}

void SelfTest::buildFixture(const QString& root) {
    const auto at = [&root](const char* rel) { return root + QLatin1Char('/') + QString::fromUtf8(rel); };
    const auto write = [&at](const char* rel, qint64 count, quint8 seed) {
        writeNew(at(rel), filler(count, seed));
        return at(rel);
    };
    age(write("Downloads/Setup-2.0.dmg", 20000000, 2), 400);
    // The link shares the inode, and so the 400-day dates; allocatedSize counts such a pair once.
    if (::link(QFile::encodeName(at("Downloads/Setup-2.0.dmg")).constData(),
               QFile::encodeName(at("Downloads/Setup-link.dmg")).constData()) != 0)
        fail(at("Downloads/Setup-link.dmg"), errno);
    age(write("Docs/notes.pdf", 3000000, 3), 500);
    makeFolders(at("Old"));
    // Copied after the original was aged, so both copies start 500 days old; only the one in Old
    // is then moved to 400.
    copyFile(at("Docs/notes.pdf"), at("Old/notes copy.pdf"));
    age(at("Old/notes copy.pdf"), 400);
    copyFile(at("Docs/notes.pdf"), at("Downloads/notes (1).pdf"));
    age(write("proj/node_modules/pkg/big.js", 5000000, 4), 400);
    write("recent/keep.bin", 2000000, 5);
    write("skipme/x.bin", 200000, 6);
    makeFolders(at("Photos/small"));
    // The three p1 files show the same drawing at different sizes and qualities, all with camera
    // tags; p2 uses the other drawing and has none.
    jpeg(at("Photos/p1.jpg"), 2400, 1600, 0, 0.95, true);
    jpeg(at("Photos/export/p1-export.jpg"), 2400, 1600, 0, 0.6, true);
    jpeg(at("Photos/small/p1-small.jpg"), 800, 533, 0, 0.5, true);
    const QString tool = write("proj/node_modules/.bin-cache/tool", 300000, 9);
    // The mode has to be set before the copy below, which takes it over.
    if (::chmod(QFile::encodeName(tool).constData(), 0755) != 0) fail(tool, errno);
    makeFolders(at("proj2/node_modules/.bin-cache"));
    copyFile(tool, at("proj2/node_modules/.bin-cache/tool"));
    jpeg(at("Photos/p2.jpg"), 2400, 1600, 1, 0.95, false);
    age(at("Photos/p2.jpg"), 900);
}
