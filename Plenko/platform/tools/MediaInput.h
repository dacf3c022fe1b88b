// How a user's media file is handed to ffmpeg or ffprobe, by every part that reads one (video
// stills and hover proxies, media facts, the sound of the embedding model, the shrink
// encoders): only through the file protocol, only to the demuxers of the formats that part
// takes, and named as a "file:" URL so that no name is read as another protocol or an option.
// A file that holds something else (a ".mp4" that is really an HLS playlist naming other local
// files or addresses) is then refused, never followed. Any thread.
#pragma once

#include <QString>
#include <QStringList>

namespace MediaInput {

// The demuxers the shrink encoders read:
// "mov,matroska,avi,mpegts,asf,flv,wav,aiff,caf,flac,mp3,ogg".
QString encoderDemuxers();

// The demuxers the readers of stills, media facts and sound take: encoderDemuxers() and those
// of the other video and audio files Plenko shows (MPEG program streams, MXF, DV, raw AAC).
QString readerDemuxers();

// "-protocol_whitelist", "file", "-format_whitelist", `demuxers`.
QStringList whitelist(const QString& demuxers);

// "file:" + the absolute form of `path`.
QString file(const QString& path);

// whitelist(readerDemuxers()) followed by "-i" and file(path): the input of an ffmpeg reader.
QStringList readerInput(const QString& path);

// The same without "-i", for ffprobe, which takes its input last.
QStringList readerProbeInput(const QString& path);

}  // namespace MediaInput
