// What the compare sheet knows about each of its two files: the size on disk, the pixel size
// as shown (after the picture's orientation or the video's rotation), a short format name (the
// codec after it for videos), a video's duration and, for pictures, the whole picture decoded
// upright for the panes to draw. Pictures are read with libvips, videos with ffprobe; a file
// that cannot be read still gives facts (size 0 when even that fails). An immutable value.
#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QImage>
#include <QString>
#include <QtGlobal>
#include <optional>

struct MediaInfo {
    // Pictures are decoded at full size but never beyond this on their longer side.
    static constexpr int maxDecodedSide = 8192;

    qint64 size = 0;  // bytes; 0 when unreadable
    int width = 0;    // pixels as shown; 0 when unknown
    int height = 0;
    QString format;                  // "JPG", "JPEG XL", "MOV · HEVC", ...
    std::optional<double> duration;  // seconds, videos only
    QImage image;                    // pictures only: null when absent

    // The facts line: format, width×height, then for a duration above 0 "12.3s" and the
    // average bit rate in whole kbps, joined with " · ".
    QString detail() const;

    // Reads the file (off the GUI thread); never throws.
    static QCoro::Task<MediaInfo> load(QString path, bool video);

    // What load() does, blocking.
    static MediaInfo read(const QString& path, bool video);

    // The first part of every format: the extension in capitals, "JXL" as "JPEG XL".
    static QString formatOf(const QString& path);

    // Adds what ffprobe's JSON answer (first video stream with width, height, codec_tag_string
    // and its rotation; the container's duration) says to `info`.
    static void addVideoFacts(MediaInfo& info, const QByteArray& json);

    // The codec name of a track's four-character code as ffprobe writes it (its
    // codec_tag_string: "hvc1" gives "HEVC"); empty when the code is not one of the six the
    // sheet names.
    static QString codecName(const QString& fourCC);
};
