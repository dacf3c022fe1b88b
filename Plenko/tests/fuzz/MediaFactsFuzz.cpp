// Media facts: ffprobe's JSON, the media cache's stored records, and a file's own bytes read
// as a picture's facts, a thumbnail and audio artwork. Any input gives facts or none; a broken
// file never crashes or hangs the reader (the crash and hang inputs of exiv2's video parser
// are in the corpus). The file is offered under a picture's and an audio file's name, since
// the readers choose by name and by first bytes.
#include <unistd.h>

#include <QFile>
#include <QString>
#include <cstdint>
#include <cstdlib>

#include "MediaMeta.h"
#include "PictureExif.h"
#include "ThumbStore.h"

namespace {

QString writeInput(const char* ext, const uint8_t* data, size_t size) {
    const QString path =
        QStringLiteral("/tmp/plenko-media-fuzz-%1.%2").arg(::getpid()).arg(QLatin1String(ext));
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) ||
        f.write(reinterpret_cast<const char*>(data), qint64(size)) != qint64(size))
        std::abort();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    (void)MediaMeta::fromProbe(bytes);
    const QString text = QString::fromUtf8(bytes);
    (void)MediaCache::decode(text);
    (void)MediaCache::decodePixels(text);

    const QString picture = writeInput("jpg", data, size);
    (void)MediaMeta::readImage(picture);
    (void)ThumbStore::imageIOThumbnail(picture, 64);
    try {
        if (auto image = PictureExif::open(picture); image.get()) image->readMetadata();
    } catch (const std::exception&) {
    }
    QFile::remove(picture);
    const QString audio = writeInput("m4a", data, size);
    (void)ThumbStore::audioArtwork(audio, 64);
    QFile::remove(audio);
    return 0;
}
