/*
 * Sorts paths into media kinds in two steps: a lookup of the extension in fixed sets, then, on a
 * miss, a look through the MIME types the database gives for that extension. The kinds build on
 * each other: RAW extensions are united into the pictures, audio gives way to video when the
 * database decides, and motion is video or animated. Apart from these tests, readableFile() does
 * touch the disk, and asks the photo library only when the path itself cannot be read.
 */
#include "MediaKind.h"

#include <QFileInfo>
#include <QHash>
#include <QMimeDatabase>
#include <QSet>
#include <QStringList>
#include <exception>

#include "PhotosLibrary.h"

namespace {

using Set = QSet<QString>;

Set setOf(std::initializer_list<const char*> names) {
    Set out;
    for (const char* name : names) out.insert(QString::fromLatin1(name));
    return out;
}

// pictures() takes this list in whole, so an extension added here counts as a picture too.
const Set& raws() {
    static const Set set = setOf({"raw", "dng", "cr2", "cr3", "crw", "nef", "nrw", "arw", "srf", "sr2",
                                  "raf", "orf", "rw2", "pef", "srw", "rwl", "dcr", "kdc", "mrw", "mef",
                                  "erf", "3fr", "fff", "iiq", "rwz", "mos", "x3f", "gpr", "cap"});
    return set;
}

const Set& pictures() {
    static const Set set = [] {
        Set s = setOf({"jpg",  "jpeg", "png", "gif",  "apng", "heic", "heif", "heics", "webp",
                       "avif", "jxl",  "tif", "tiff", "bmp",  "ico",  "icns", "jp2",   "j2k",
                       "jpf",  "tga",  "psd", "psb",  "exr",  "hdr",  "svg"});
        s.unite(raws());
        return s;
    }();
    return set;
}

const Set& videos() {
    static const Set set =
        setOf({"mov",  "qt",  "mp4", "m4v", "mkv", "avi", "webm", "wmv",  "flv", "mts", "m2ts", "mpg",
               "mpeg", "mpe", "3gp", "3g2", "vob", "ogv", "asf",  "divx", "f4v", "mxf", "mod",  "dv"});
    return set;
}

const Set& audios() {
    static const Set set = setOf({"mp3", "m4a", "aac", "wav", "wave", "flac", "aiff", "aif", "aifc", "caf",
                                  "ogg", "oga", "opus", "wma", "alac"});
    return set;
}

const Set& animated() {
    static const Set set = setOf({"gif", "webp", "png", "apng"});
    return set;
}

// The MIME type and its ancestors for a file name with this extension; empty when the database
// knows no type for it (it then answers the generic octet stream).
QStringList typeChain(const QString& ext) {
    if (ext.isEmpty()) return {};
    // The database is asked once per extension and thread: a grid of files asks for the same
    // few extensions over and over.
    thread_local QHash<QString, QStringList> chains;
    const auto found = chains.constFind(ext);
    // An empty chain is remembered as well, so an unknown extension costs one database query, not
    // one per file.
    if (found != chains.constEnd()) return *found;
    static const QMimeDatabase db;
    // Only the name is matched, so the made-up file "x.ext" need not exist.
    const QMimeType type = db.mimeTypeForFile(QStringLiteral("x.") + ext, QMimeDatabase::MatchExtension);
    QStringList chain;
    if (type.isValid() && !type.isDefault()) {
        // The ancestors leave out the type itself, so its own name is put in front; the callers
        // then test both in one pass.
        chain = type.allAncestors();
        chain.prepend(type.name());
    }
    // Clearing comes before the insert, so the newest entry stays; the dropped ones are simply
    // asked for again.
    if (chains.size() >= 1024) chains.clear();  // a bound for lists of odd extensions
    chains.insert(ext, chain);
    return chain;
}

bool anyStartsWith(const QStringList& chain, QLatin1String prefix) {
    for (const QString& name : chain)
        if (name.startsWith(prefix)) return true;
    return false;
}

// The MIME database files camera RAW formats under this parent type, so a maker's own type matches
// through its ancestors.
bool typeIsRaw(const QStringList& chain) {
    return chain.contains(QStringLiteral("image/x-dcraw"));
}

}  // namespace

namespace MediaKind {

QString extension(const QString& path) {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    // A dot before the last slash belongs to a folder: "a.b/c" has no extension. Without a slash
    // the index is -1 and a dot anywhere counts, so ".png" gives "png".
    if (dot < 0 || dot < slash) return QString();
    return path.mid(dot + 1).toLower();
}

bool isVideo(const QString& path) {
    const QString ext = extension(path);
    if (videos().contains(ext)) return true;
    return anyStartsWith(typeChain(ext), QLatin1String("video/"));
}

bool isRaw(const QString& path) {
    const QString ext = extension(path);
    if (raws().contains(ext)) return true;
    return typeIsRaw(typeChain(ext));
}

const QSet<QString>& pictureExtensions() {
    return pictures();
}

bool isPicture(const QString& path) {
    const QString ext = extension(path);
    if (pictures().contains(ext)) return true;
    const QStringList chain = typeChain(ext);
    return anyStartsWith(chain, QLatin1String("image/")) || typeIsRaw(chain);
}

bool isAudio(const QString& path) {
    const QString ext = extension(path);
    if (audios().contains(ext)) return true;
    const QStringList chain = typeChain(ext);
    // A type may descend from both audio and video; video wins here. A listed audio extension has
    // already returned above and is not put to this test.
    if (chain.isEmpty() || isVideo(path)) return false;
    return anyStartsWith(chain, QLatin1String("audio/"));
}

bool isAnimated(const QString& path) {
    return animated().contains(extension(path));
}

bool isMotion(const QString& path) {
    return isVideo(path) || isAnimated(path);
}

// The path is taken by value because the coroutine may outlive the caller's string; the library is
// held by reference and must live until the task ends.
QCoro::Task<std::optional<QString>> readableFile(QString path, PhotosLibrary& library) {
    const QFileInfo info(path);
    if (info.isFile() && info.isReadable()) co_return path;
    if (!path.contains(QLatin1String(".photoslibrary/")) && !path.startsWith(QLatin1String("photos://")))
        co_return std::nullopt;
    try {
        const QUrl url = co_await library.previewFile(path);
        // A URL that is not a local file cannot be opened by path, so it falls through to none.
        if (url.isLocalFile()) co_return url.toLocalFile();
    } catch (const std::exception&) {
        // Nothing to show; the caller stays silent.
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> readableFile(QString path) {
    return readableFile(std::move(path), PhotosLibrary::shared());
}

}  // namespace MediaKind
