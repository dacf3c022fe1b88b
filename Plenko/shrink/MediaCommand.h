// How the audio and video encoders hand the user's media to ffmpeg and ffprobe: the input only
// through the file protocol and only to the demuxers of the formats they take (a ".mp4" that is
// really a playlist naming other files or addresses is refused, not followed), paths always as
// "file:" URLs so that no name is read as another protocol or an option. Any thread.
#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

class StopFlag;

namespace MediaCommand {

// The demuxers the media encoders read: "mov,matroska,avi,mpegts,asf,flv,wav,aiff,caf,flac,mp3,ogg".
QString demuxers();

// "-protocol_whitelist", "file", "-format_whitelist", demuxers(), "-i", "file:" + path.
QStringList input(const QString& path);

// The same without "-i", for ffprobe, which takes the input last.
QStringList probeInput(const QString& path);

// "file:" + path.
QString file(const QString& path);

// ffmpeg's and ffprobe's full paths, or CoreError "ffmpeg not found. Install it with: ...".
QString ffmpeg();
std::optional<QString> ffprobe();

// ffprobe's JSON answer for `entries` of the streams `select` ("v:0", "a:0") of the file; an
// empty object when ffprobe is missing or fails. Blocking.
QByteArray probe(const QString& path, const QString& select, const QString& entries);

// The first stream object of probe()'s answer, as JSON text; empty when there is none. Blocking.
QByteArray firstStream(const QString& path, const QString& select, const QString& entries);

// The container's duration in seconds; 0 when unknown. Blocking.
double duration(const QString& path);

// One stream of a file as ffprobe lists it.
struct Track {
    int index = 0;                 // the stream's number in the file
    QString type;                  // "video", "audio", "subtitle", "attachment", "data", ...
    QString codec;                 // ffprobe's codec_name; empty when unknown
    bool attachedPicture = false;  // a cover picture, not a moving one
    bool isDefault = false;
    bool forced = false;
    QString language;
    QString title;

    bool operator==(const Track&) const = default;
};

// Every stream of the file in order, or none when ffprobe is missing, fails or lists nothing.
// Blocking.
std::optional<QList<Track>> tracks(const QString& path);

// The streams of ffprobe's JSON answer (stream=index,codec_type,codec_name with dispositions
// and tags); none when the answer is no such list.
std::optional<QList<Track>> parseTracks(const QByteArray& json);

// How many of `tracks` are of `type` (cover pictures count as video).
qsizetype countOf(const QList<Track>& tracks, const QString& type);

// ffmpeg's "-progress" report, read while it runs: the time it has written so far from its
// latest "out_time_us=" line; none before the first one (or when it is "N/A").
std::optional<double> progressSeconds(const QByteArray& report);

// Runs ffmpeg with `arguments` (stoppable, as Tools::runCancellable), its "-progress" report
// in a file `report` (removed after), and the share of `seconds` written so far on `stop`
// (StopFlag::setProgress, at most 0.99 until it ends). Nothing is reported when `seconds` is
// not positive.
QCoro::Task<void> runWithProgress(QString ffmpeg, QStringList arguments, std::shared_ptr<StopFlag> stop,
                                  QString report, double seconds);

// A double in its shortest decimal text with at least one digit after the point: 5 gives "5.0".
QString seconds(double value);

}  // namespace MediaCommand
