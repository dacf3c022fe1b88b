// What kind of media a path is, from its name alone, and a readable local file for any path the
// application shows. Every decision on a path's media kind goes through here: the thumbnail
// store picks its makers by it, the thumbnail view decides what plays on hover, and the file
// grid shows pictures only for pictures and videos. No test opens the file: the lower-cased
// extension (the text after the last dot of the last path component) decides, through fixed
// lists first and otherwise through the shared MIME database's type for that extension, so a
// missing file is classified like an existing one. The tests are pure and any thread.
#pragma once

#include <QCoroTask>
#include <QSet>
#include <QString>
#include <optional>

class PhotosLibrary;

namespace MediaKind {

// The lower-cased extension of the last path component; empty when it has no dot.
QString extension(const QString& path);

// A video: a listed extension, else a type that is a video.
bool isVideo(const QString& path);

// A still or camera RAW picture: a listed extension, else a type that is an image.
bool isPicture(const QString& path);

// Audio: a listed extension, else a type that is audio and not also a video.
bool isAudio(const QString& path);

// The listed extensions of isPicture(), lower-cased, camera RAW ones among them.
const QSet<QString>& pictureExtensions();

// A camera RAW picture: a listed extension, else a type that is a RAW image.
bool isRaw(const QString& path);

// Whether the extension is one that may hold several frames (gif, webp, png, apng); a still PNG
// counts too. No type fallback.
bool isAnimated(const QString& path);

// Whether a thumbnail of the path plays on hover: a video or an animated extension.
bool isMotion(const QString& path);

// A path that can be opened for reading: the path itself when it is a readable file; for an
// unreadable Photos item ("photos://" or inside a ".photoslibrary/" folder) the local copy
// `library` exports for it; otherwise none. An export failure gives none and is not reported.
QCoro::Task<std::optional<QString>> readableFile(QString path, PhotosLibrary& library);

// readableFile() through the application's photo library.
QCoro::Task<std::optional<QString>> readableFile(QString path);

}  // namespace MediaKind
