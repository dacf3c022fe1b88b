/*
 * Builds the command lines for ffmpeg and ffprobe, reads stream facts out of ffprobe's JSON, and
 * runs ffmpeg while turning its report file into a progress share. duration(), tracks() and
 * firstStream() all go through probe(), which turns a failure into empty bytes, so each of them
 * falls back to its own "unknown" value. runWithProgress() has progressSeconds() read the report
 * while ffmpeg is still writing it.
 */
#include "MediaCommand.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <array>
#include <charconv>

#include "CoreError.h"
#include "MediaInput.h"
#include "StopFlag.h"
#include "Tools.h"

namespace MediaCommand {

QString demuxers() {
    return MediaInput::encoderDemuxers();
}

QStringList probeInput(const QString& path) {
    return {QStringLiteral("-protocol_whitelist"), QStringLiteral("file"),
            QStringLiteral("-format_whitelist"), demuxers(), file(path)};
}

// ffmpeg applies input options to the next "-i" only, so both whitelists must stand before it, and
// a command with several inputs needs this whole list for each.
QStringList input(const QString& path) {
    return {QStringLiteral("-protocol_whitelist"),
            QStringLiteral("file"),
            QStringLiteral("-format_whitelist"),
            demuxers(),
            QStringLiteral("-i"),
            file(path)};
}

QString file(const QString& path) {
    return QStringLiteral("file:") + path;
}

// Throws where ffprobe() returns none: without ffmpeg there is nothing to run, while a missing
// ffprobe only leaves facts unknown.
QString ffmpeg() {
    const std::optional<QString> tool = Tools::find(QStringLiteral("ffmpeg"));
    if (!tool)
        throw CoreError(
            Tools::missingText(QStringLiteral("ffmpeg"), QStringLiteral("ffmpeg"), QStringLiteral("ffmpeg")));
    return *tool;
}

std::optional<QString> ffprobe() {
    return Tools::find(QStringLiteral("ffprobe"));
}

// An empty `select` leaves out "-select_streams", so the answer covers all streams. Empty bytes
// parse to a null JSON document whose object is empty, which lets callers look up keys without
// checking for failure first.
QByteArray probe(const QString& path, const QString& select, const QString& entries) {
    const std::optional<QString> tool = ffprobe();
    if (!tool) return QByteArray();
    QStringList args{QStringLiteral("-v"), QStringLiteral("error")};
    if (!select.isEmpty()) args << QStringLiteral("-select_streams") << select;
    args << QStringLiteral("-show_entries") << entries << QStringLiteral("-of") << QStringLiteral("json")
         << probeInput(path);
    try {
        return Tools::output(*tool, args);
    } catch (const CoreError&) {
        return QByteArray();
    }
}

QByteArray firstStream(const QString& path, const QString& select, const QString& entries) {
    const QJsonDocument doc = QJsonDocument::fromJson(probe(path, select, entries));
    const QJsonArray streams = doc.object().value(QLatin1String("streams")).toArray();
    if (streams.isEmpty() || !streams.first().isObject()) return QByteArray();
    return QJsonDocument(streams.first().toObject()).toJson(QJsonDocument::Compact);
}

double duration(const QString& path) {
    const QJsonDocument doc =
        QJsonDocument::fromJson(probe(path, QString(), QStringLiteral("format=duration")));
    bool ok = false;
    const double d = doc.object()
                         .value(QLatin1String("format"))
                         .toObject()
                         .value(QLatin1String("duration"))
                         .toString()
                         .toDouble(&ok);
    return ok ? d : 0;
}

std::optional<QList<Track>> parseTracks(const QByteArray& json) {
    const QJsonDocument doc = QJsonDocument::fromJson(json);
    const QJsonValue listed = doc.object().value(QLatin1String("streams"));
    if (!listed.isArray() || listed.toArray().isEmpty()) return std::nullopt;
    QList<Track> out;
    for (const QJsonValue& value : listed.toArray()) {
        const QJsonObject s = value.toObject();
        const QJsonObject disposition = s.value(QLatin1String("disposition")).toObject();
        const QJsonObject tags = s.value(QLatin1String("tags")).toObject();
        const auto flag = [&disposition](const char* key) {
            return disposition.value(QLatin1String(key)).toInt() != 0;
        };
        Track t;
        t.index = s.value(QLatin1String("index")).toInt(-1);
        // One entry without a usable index discards the whole list, so a caller never gets a list
        // with a stream silently left out. Missing tags or a missing codec only leave empty
        // strings.
        if (t.index < 0) return std::nullopt;
        t.type = s.value(QLatin1String("codec_type")).toString();
        t.codec = s.value(QLatin1String("codec_name")).toString();
        t.attachedPicture = flag("attached_pic");
        t.isDefault = flag("default");
        t.forced = flag("forced");
        t.language = tags.value(QLatin1String("language")).toString();
        t.title = tags.value(QLatin1String("title")).toString();
        out.append(t);
    }
    return out;
}

std::optional<QList<Track>> tracks(const QString& path) {
    return parseTracks(probe(path, QString(),
                             QStringLiteral("stream=index,codec_type,codec_name:"
                                            "stream_disposition=default,forced,attached_pic:"
                                            "stream_tags=language,title")));
}

qsizetype countOf(const QList<Track>& tracks, const QString& type) {
    return std::count_if(tracks.begin(), tracks.end(), [&type](const Track& t) { return t.type == type; });
}

// Searches from the end, so the newest readable time wins. A value that is not a number, or is
// negative, is passed over for an earlier line. The 12 is the length of "out_time_us=":
// "out_time_us=2500000" gives 2.5.
std::optional<double> progressSeconds(const QByteArray& report) {
    const QList<QByteArray> lines = report.split('\n');
    for (auto line = lines.crbegin(); line != lines.crend(); ++line) {
        if (!line->startsWith("out_time_us=")) continue;
        bool ok = false;
        const qint64 us = line->mid(12).trimmed().toLongLong(&ok);
        if (ok && us >= 0) return double(us) / 1e6;
    }
    return std::nullopt;
}

QCoro::Task<void> runWithProgress(QString ffmpeg, QStringList arguments, std::shared_ptr<StopFlag> stop,
                                  QString report, double seconds) {
    // Gone however the run ends.
    struct Removed {
        QString path;
        ~Removed() { QFile::remove(path); }
    } removed{report};
    Tools::Stoppable how;
    // Without a flag or a positive length there is no share to compute, so ffmpeg runs unwatched.
    // The lambda holds its own copies, which keeps the flag alive as long as the watch exists.
    if (stop && seconds > 0)
        how.watch = [stop, report, seconds](pid_t) {
            QFile f(report);
            if (!f.open(QIODevice::ReadOnly)) return;
            // ffmpeg appends a block of lines twice a second: the end holds the latest.
            f.seek(std::max<qint64>(0, f.size() - 4096));
            if (const std::optional<double> at = progressSeconds(f.readAll()))
                stop->setProgress(std::min(0.99, *at / seconds));
        };
    QStringList args{QStringLiteral("-progress"), file(report)};
    args += arguments;
    QCoro::Task<void> running =
        Tools::runCancellable(std::move(ffmpeg), std::move(args), stop, std::move(how));
    co_await std::move(running);
}

QString seconds(double value) {
    std::array<char, 64> buffer{};
    // to_chars ignores the locale, so the decimal sign is a point everywhere, and gives the
    // shortest text that reads back as the same double.
    const auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    QString text = error == std::errc() ? QString::fromLatin1(buffer.data(), int(end - buffer.data()))
                                        : QString::number(value);
    // Only a plain whole number gets ".0". An exponent form such as "1e+05" for 100000 is left
    // alone, and the "n" test does the same for "inf" and "nan".
    if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e')) &&
        !text.contains(QLatin1Char('n')))
        text += QStringLiteral(".0");
    return text;
}

}  // namespace MediaCommand
