/*
 * Composes argument lists: the whitelist options come first, then the input as file() names it.
 */
#include "MediaInput.h"

#include <QFileInfo>

namespace MediaInput {

QString encoderDemuxers() {
    return QStringLiteral("mov,matroska,avi,mpegts,asf,flv,wav,aiff,caf,flac,mp3,ogg");
}

QString readerDemuxers() {
    return encoderDemuxers() + QStringLiteral(",mpeg,mxf,dv,aac");
}

QStringList whitelist(const QString& demuxers) {
    return {QStringLiteral("-protocol_whitelist"), QStringLiteral("file"),
            QStringLiteral("-format_whitelist"), demuxers};
}

QString file(const QString& path) {
    // Made absolute here, so a child started in another folder still opens the same file.
    return QStringLiteral("file:") + QFileInfo(path).absoluteFilePath();
}

QStringList readerInput(const QString& path) {
    // ffmpeg applies options to the input that follows them, so these precede "-i".
    return whitelist(readerDemuxers()) + QStringList{QStringLiteral("-i"), file(path)};
}

QStringList readerProbeInput(const QString& path) {
    return whitelist(readerDemuxers()) + QStringList{file(path)};
}

}  // namespace MediaInput
