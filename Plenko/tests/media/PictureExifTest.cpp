// exiv2's messages about a file: to the log, with the file they concern.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QImage>
#include <QMutex>
#include <QtEndian>
#include <functional>
#include <optional>

#include "ImageEncoder.h"
#include "MediaFixtures.h"
#include "MediaMeta.h"
#include "PictureExif.h"
#include "TestMain.h"
#include "ThumbStore.h"

namespace {

using fixtures::addExif;
using fixtures::scene;
using fixtures::writeImage;

// `jpeg` with an XMP packet that names one property twice, which exiv2's XMP parser refuses,
// after its start marker.
QByteArray withBrokenXmp(const QByteArray& jpeg) {
    const QByteArray xmp = QByteArrayLiteral(
        "http://ns.adobe.com/xap/1.0/\0"
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
        "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description rdf:about=\"\" "
        "xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmp:Rating=\"1\"><xmp:Rating>2</xmp:Rating>"
        "</rdf:Description></rdf:RDF></x:xmpmeta>");
    QByteArray segment("\xff\xe1", 2);
    uchar length[2];
    qToBigEndian(quint16(xmp.size() + 2), length);
    segment.append(reinterpret_cast<const char*>(length), 2);
    segment.append(xmp);
    return jpeg.left(2) + segment + jpeg.mid(2);
}

struct LogLine {
    QString category;
    QString text;
};

QMutex g_linesLock;
QList<LogLine> g_lines;

void keepLine(QtMsgType, const QMessageLogContext& context, const QString& text) {
    QMutexLocker l(&g_linesLock);
    g_lines.append({QString::fromUtf8(context.category), text});
}

// Standard error, sent to a file of its own for the life of the object.
class CapturedStderr {
  public:
    explicit CapturedStderr(const QString& file) : m_file(file) {
        std::fflush(stderr);
        m_saved = ::dup(2);
        const int fd =
            ::open(QFile::encodeName(file).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(fd, 2);
        ::close(fd);
    }
    ~CapturedStderr() { restore(); }
    QByteArray text() {
        restore();
        return TestEnv::readFile(m_file);
    }

  private:
    void restore() {
        if (m_saved < 0) return;
        std::fflush(stderr);
        ::dup2(m_saved, 2);
        ::close(m_saved);
        m_saved = -1;
    }
    QString m_file;
    int m_saved = -1;
};

// exiv2 wrote "Warning: Failed to decode XMP metadata." and "Error: XMP Toolkit error 203:
// Duplicate property or field node" to standard error for such a photo, naming no file. Each
// reader of a picture's metadata sends them to the log with the file, and reads the rest.
TEST(PictureExif, BrokenXmpGoesToTheLogWithTheFileNotToStderr) {
    const QString dir = TestEnv::freshDir(QStringLiteral("xmp"));
    // A 640x480 photo with the camera's name and a 160x120 EXIF thumbnail.
    const QString plain = dir + QStringLiteral("/plain.jpg");
    ASSERT_TRUE(writeImage(plain, scene(3)));
    ASSERT_TRUE(
        addExif(plain, scene(3, 160, 120), 0, {{"Exif.Image.Make", QStringLiteral("PlenkoCam"), {}}}));
    const QString photo =
        TestEnv::writeFile(dir + QStringLiteral("/broken xmp.jpg"), withBrokenXmp(TestEnv::readFile(plain)));
    const struct {
        const char* reader;
        std::function<bool()> readsTheRest;
    } cases[] = {
        {"MediaMeta::readImage", [&] { return MediaMeta::readImage(photo).width == 640; }},
        {"ImageEncoder::exifOfFile", [&] { return ImageEncoder::exifOfFile(photo).contains("PlenkoCam"); }},
        {"the EXIF thumbnail",
         [&] {
             const std::optional<QImage> thumb = ThumbStore::imageIOThumbnail(photo, 256);
             return thumb && thumb->size() == QSize(160, 120);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reader);
        {
            QMutexLocker l(&g_linesLock);
            g_lines.clear();
        }
        const QtMessageHandler previous = qInstallMessageHandler(keepLine);
        bool read = false;
        QByteArray written;
        {
            CapturedStderr captured(dir + QStringLiteral("/stderr.txt"));
            read = c.readsTheRest();
            written = captured.text();
        }
        qInstallMessageHandler(previous);

        EXPECT_TRUE(read);
        EXPECT_EQ(written, QByteArray());
        QMutexLocker l(&g_linesLock);
        QStringList exiv;
        for (const LogLine& line : g_lines)
            if (line.category == QLatin1String("dev.corvane.app.exiv2")) exiv.append(line.text);
        ASSERT_FALSE(exiv.isEmpty());
        for (const QString& line : exiv)
            EXPECT_TRUE(line.startsWith(photo + QStringLiteral(": "))) << line.toStdString();
        EXPECT_TRUE(exiv.join(QLatin1Char('\n')).contains(QLatin1String("XMP")))
            << exiv.join(QLatin1Char('\n')).toStdString();
    }
}

// exiv2's messages while FileLog scopes nest name the innermost scope's file, then the outer's
// again once the inner ends, and no file once both have.
TEST(PictureExif, NestedFileLogsNameTheOuterFileAgainOnceTheInnerEnds) {
    {
        QMutexLocker l(&g_linesLock);
        g_lines.clear();
    }
    const QtMessageHandler previous = qInstallMessageHandler(keepLine);
    const auto warn = [](const char* text) { Exiv2::LogMsg(Exiv2::LogMsg::warn).os() << text; };
    {
        const PictureExif::FileLog outer(QStringLiteral("/photos/outer.jpg"));
        warn("first");
        {
            const PictureExif::FileLog inner(QStringLiteral("/photos/inner.jpg"));
            warn("second");
        }
        warn("third");
    }
    warn("fourth");
    qInstallMessageHandler(previous);

    QMutexLocker l(&g_linesLock);
    QStringList exiv;
    for (const LogLine& line : g_lines)
        if (line.category == QLatin1String("dev.corvane.app.exiv2")) exiv.append(line.text);
    EXPECT_EQ(exiv, (QStringList{QStringLiteral("/photos/outer.jpg: first"),
                                 QStringLiteral("/photos/inner.jpg: second"),
                                 QStringLiteral("/photos/outer.jpg: third"), QStringLiteral("fourth")}));
}

}  // namespace
