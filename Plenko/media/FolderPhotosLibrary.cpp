/*
 * Serves a photo library kept in a folder: it looks up items, hands out thumbnails and preview
 * copies, deletes items and adds smaller copies. Library calls pass through withLibrary(), which
 * opens the database on demand and lets one caller at a time use it. Lookups are remembered under
 * a second lock, and a deletion clears that memory. Methods that look up or change items check
 * access() first, and deletions also wait for a confirmation. Slow copies, decodes and batches are
 * handed to Blocking::run and awaited.
 */
#include "FolderPhotosLibrary.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QUuid>
#include <cstdio>

#include "Blocking.h"
#include "Defaults.h"
#include "Fmt.h"
#include "OwnFiles.h"
#include "PrivateTemp.h"
#include "ThumbStore.h"
#include "photolib/Library.h"

namespace {

// A path with this prefix names an item by its identifier, not a file on disk, so file checks must
// be kept away from it.
const QString kPhotosScheme = QStringLiteral("photos://");
const QString kNeedsAccess = QStringLiteral("Allow Photos access to preview, delete and shrink these");

QString photosPath(const QString& id, const QString& name) {
    return kPhotosScheme + id + QLatin1Char('/') + QString(name).replace(QLatin1Char('/'), QLatin1Char('_'));
}

QString lastComponent(const QString& path) {
    return path.section(QLatin1Char('/'), -1);
}

// The extension of a file name with its dot, or "" (a leading dot starts no extension).
QString dotExtension(const QString& name) {
    // Only the last dot counts: "a.tar.gz" gives ".gz". A name ending in a dot, such as "scan.",
    // gives "".
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot <= 0 || dot == name.size() - 1 ? QString() : name.mid(dot);
}

// The library's failure as the bridge reports it: the cloud case as the "network access
// required" error, the rest with the library's own words.
[[noreturn]] void rethrow(const photolib::Error& e) {
    // shrink() recognises the cloud case by this code and reports it as skipped instead of failed,
    // so the code must survive the translation.
    if (e.code() == photolib::Error::Code::networkAccessRequired)
        throw PhotosError(PhotosError::Domain::photos, PhotosError::networkAccessRequiredCode, e.message());
    throw CoreError(e.message());
}

// Removes a work folder at every exit.
class WorkFolder {
  public:
    // An absent path stands for a folder that could not be made; the destructor then removes
    // nothing.
    explicit WorkFolder(std::optional<QString> path) : m_path(std::move(path)) {}
    ~WorkFolder() {
        if (m_path) QDir(*m_path).removeRecursively();
    }
    // A copy would remove the folder while the other object still uses it.
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;
    const std::optional<QString>& path() const { return m_path; }

  private:
    std::optional<QString> m_path;
};

// Moves `from` onto `to` in one step, replacing what is there, so a reader sees the old file
// or the whole new one, never none.
void replaceWith(const QString& from, const QString& to) {
    // A rename is atomic only within one file system, so callers place the partial file in the
    // same folder as its target.
    if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0) {
        // Read before the removal below, which may overwrite errno.
        const QString reason = QString::fromLocal8Bit(strerror(errno));
        QFile::remove(from);
        throw CoreError(QStringLiteral("Cannot keep the preview file: ") + reason);
    }
}

}  // namespace

// The library's database is SQLite's alone while it is open: kept before it opens, let go after
// it closes.
struct FolderPhotosLibrary::Open {
    QString root;
    // The member order matters: members are destroyed in reverse, so the library closes before
    // this hold on its database is let go.
    OwnFiles::Held database;
    std::unique_ptr<photolib::Library> library;
};

FolderPhotosLibrary::FolderPhotosLibrary(Defaults& defaults)
    : m_defaults(defaults),
      m_previews(QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) +
                 QStringLiteral("/Plenko/previews")) {
    QDir().mkpath(m_previews);
}

// Defined in this file because Open is complete only here, and destroying the object needs its
// full type.
FolderPhotosLibrary::~FolderPhotosLibrary() = default;

// Asks the defaults on every call, so a changed setting takes effect with the next library use.
// Cleaning the path makes "/a//b/" and "/a/b" the same text, which withLibrary() relies on when it
// compares roots.
QString FolderPhotosLibrary::root() const {
    if (const std::optional<QString> chosen = m_defaults.string(QStringLiteral("photosLibrary"));
        chosen && !chosen->isEmpty())
        return QDir::cleanPath(*chosen);
    return QStandardPaths::writableLocation(QStandardPaths::PicturesLocation) +
           QStringLiteral("/Photos Library.photoslibrary");
}

// Turns a stored name into one safe to append to a folder path: control characters are dropped,
// slashes become underscores, and an empty name, "." or ".." becomes "_".
QString FolderPhotosLibrary::fileComponent(const QString& name) {
    QString clean;
    for (const QChar c : name)
        if (c.unicode() >= 0x20 && c.unicode() != 0x7f) clean.append(c);
    clean.replace(QLatin1Char('/'), QLatin1Char('_'));
    if (clean.isEmpty() || clean == QLatin1String(".") || clean == QLatin1String(".."))
        return QStringLiteral("_");
    // Common Linux file systems limit a name to 255 bytes, not characters, so the UTF-8 form is
    // measured: 200 letters of two bytes each make 400 bytes and are cut to 127.
    while (clean.toUtf8().size() > 255) {
        clean.chop(1);
        // Removing the second half of a surrogate pair would leave the first half alone, which is
        // not valid text, so that goes too.
        if (!clean.isEmpty() && clean.back().isHighSurrogate()) clean.chop(1);
    }
    return clean;
}

// Runs the work on the open library, holding the lock until the work returns, so library calls
// from several threads follow one another. The work receives null when the root has no database
// and must test for it.
template <class F>
auto FolderPhotosLibrary::withLibrary(F work) {
    QMutexLocker locker(&m_libraryLock);
    const QString where = root();
    // Reopens when the chosen root has changed, and also when the folder has vanished under an
    // open library.
    if (!m_open || m_open->root != where || !QFileInfo::exists(where)) {
        // Closes the old library first. If opening the new one throws, nothing stays open and the
        // next call tries again.
        m_open.reset();
        const QString database = where + QStringLiteral("/database/photos.sqlite");
        if (QFileInfo::exists(database)) {
            try {
                // Braced initialisers run from left to right, so the hold on the database is in
                // place before the library opens it.
                m_open.reset(new Open{where, OwnFiles::Held(database), photolib::Library::open(where)});
            } catch (const photolib::Error& e) {
                rethrow(e);
            }
        }
    }
    return work(m_open ? m_open->library.get() : nullptr);
}

// --- access

PhotosAccess FolderPhotosLibrary::access() const {
    // An existing folder that cannot be both read and written overrides the stored answer. A
    // folder that does not exist is not counted as restricted.
    const QFileInfo folder(root());
    if (folder.exists() && !(folder.isReadable() && folder.isWritable())) return PhotosAccess::restricted;
    const QString stored = m_defaults.string(QStringLiteral("photosAccess")).value_or(QString());
    if (stored == QLatin1String("authorized")) return PhotosAccess::authorized;
    if (stored == QLatin1String("denied")) return PhotosAccess::denied;
    return PhotosAccess::notDetermined;
}

QCoro::Task<PhotosAccess> FolderPhotosLibrary::requestAccess() {
    // Asks only while no answer is stored; without a confirmer the undecided state is returned as
    // it is.
    if (access() != PhotosAccess::notDetermined || !m_confirmer) co_return access();
    QCoro::Task<bool> asked =
        m_confirmer->confirm(QStringLiteral("Allow Plenko to change your photo library?"),
                             QStringLiteral("Allow"), QStringLiteral("Don't Allow"));
    const bool allowed = co_await std::move(asked);
    m_defaults.set(QStringLiteral("photosAccess"),
                   allowed ? QStringLiteral("authorized") : QStringLiteral("denied"));
    // Evaluated again instead of trusting the answer: a folder that is not writable still gives
    // restricted after a yes.
    co_return access();
}

QUrl FolderPhotosLibrary::appURL() const {
    return QUrl::fromLocalFile(root());
}

// --- lookups

void FolderPhotosLibrary::resetCache() {
    QMutexLocker locker(&m_cacheLock);
    m_assets.clear();
}

// Both sides are resolved to canonical paths, so a symbolic link into the library is recognised. A
// file that does not exist resolves to an empty path and is not the library's own. The slash after
// "originals" keeps out a sibling such as "originals2".
bool FolderPhotosLibrary::isOwn(const QString& path) const {
    if (path.startsWith(kPhotosScheme)) return true;
    const QString library = QFileInfo(root()).canonicalFilePath();
    const QString real = QFileInfo(path).canonicalFilePath();
    return !library.isEmpty() && !real.isEmpty() && real.startsWith(library + QStringLiteral("/originals/"));
}

// Goes to the database and remembers the result, including a miss. The library lock is released
// before the cache lock is taken; keeping them apart means the two cannot deadlock here.
std::optional<photolib::Asset> FolderPhotosLibrary::fetch(const QString& id) {
    std::optional<photolib::Asset> found =
        withLibrary([&](photolib::Library* library) { return library ? library->asset(id) : std::nullopt; });
    QMutexLocker locker(&m_cacheLock);
    m_assets.insert(id, found);
    return found;
}

// Without access nothing is returned, not even a remembered item. Passing fresh skips the cache
// for the read but still updates it.
std::optional<photolib::Asset> FolderPhotosLibrary::asset(const QString& path, bool fresh) {
    if (!granted(access())) return std::nullopt;
    const std::optional<QString> id = localID(path);
    if (!id || !isOwn(path)) return std::nullopt;
    if (!fresh) {
        QMutexLocker locker(&m_cacheLock);
        // A hit may hold no asset: that is a remembered miss, and it spares another query.
        if (const auto hit = m_assets.constFind(*id); hit != m_assets.constEnd()) return *hit;
    }
    return fetch(*id);
}

QCoro::Task<std::optional<QUrl>> FolderPhotosLibrary::playerItem(QString path) {
    const std::optional<photolib::Asset> a = asset(path, false);
    if (!a || a->mediaType != photolib::MediaType::video) co_return std::nullopt;
    std::optional<photolib::Resource> chosen;
    // The edited video comes before the original. There is no break, so of several edited versions
    // the last one listed is used.
    for (const photolib::Resource& r : a->resources)
        if (r.type == photolib::ResourceType::fullSizeVideo) chosen = r;
    if (!chosen) chosen = originalResource(*a);
    if (!chosen) co_return std::nullopt;
    const std::optional<QString> file = resourceFile(*chosen);
    // The library can name a path whose file is not there, so the player gets a URL only for an
    // existing file.
    if (!file || !QFileInfo(*file).isFile()) co_return std::nullopt;
    co_return QUrl::fromLocalFile(*file);
}

// A library error is turned into no path here, so thumbnail() and playerItem() give no result
// instead of throwing.
std::optional<QString> FolderPhotosLibrary::resourceFile(const photolib::Resource& resource) {
    return withLibrary([&](photolib::Library* library) -> std::optional<QString> {
        if (!library) return std::nullopt;
        try {
            return library->filePath(resource);
        } catch (const photolib::Error&) {
            return std::nullopt;
        }
    });
}

QCoro::Task<void> FolderPhotosLibrary::write(photolib::Resource resource, QString destination, bool network) {
    // The lambda copies the resource and destination, so the work does not depend on this
    // coroutine's variables.
    QCoro::Task<void> copying = Blocking::run([this, resource, destination, network] {
        withLibrary([&](photolib::Library* library) {
            if (!library) throw CoreError(QStringLiteral("Photos has no file for this item"));
            try {
                library->write(resource, destination, network);
            } catch (const photolib::Error& e) {
                // Translated inside the work, so awaiting callers handle only the bridge's own
                // error types.
                rethrow(e);
            }
        });
    });
    co_await std::move(copying);
}

// --- previews

void FolderPhotosLibrary::prunePreviews() {
    {
        QMutexLocker locker(&m_cacheLock);
        // The flag is set under the lock before the work starts, so simultaneous callers cause a
        // single pass, and the lock is not held while files are removed.
        if (m_prunedPreviews) return;
        m_prunedPreviews = true;
    }
    // Previews not modified for 86400 seconds, one day, are removed. Partial files left by an
    // interrupted copy are in the same folder and go the same way.
    const QDateTime cutoff = QDateTime::currentDateTimeUtc().addSecs(-86400);
    const QFileInfoList entries =
        QDir(m_previews).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries) {
        const QDateTime modified = entry.lastModified();
        if (modified.isValid() && modified < cutoff) QFile::remove(entry.filePath());
    }
}

// Chooses the edited version, then the original, then whatever resource is listed first. No
// resources gives none.
std::optional<photolib::Resource> FolderPhotosLibrary::currentRendition(const photolib::Asset& asset) {
    const bool video = asset.mediaType == photolib::MediaType::video;
    const photolib::ResourceType first =
        video ? photolib::ResourceType::fullSizeVideo : photolib::ResourceType::fullSizePhoto;
    const photolib::ResourceType second =
        video ? photolib::ResourceType::video : photolib::ResourceType::photo;
    // The wanted type is the outer loop, so preference beats list order: a list of photo,
    // fullSizePhoto gives fullSizePhoto.
    for (const photolib::ResourceType wanted : {first, second}) {
        for (const photolib::Resource& r : asset.resources)
            if (r.type == wanted) return r;
    }
    if (asset.resources.isEmpty()) return std::nullopt;
    return asset.resources.front();
}

QCoro::Task<std::optional<QImage>> FolderPhotosLibrary::thumbnail(QString path, int px) {
    const std::optional<photolib::Asset> a = asset(path, false);
    if (!a) co_return std::nullopt;
    const std::optional<photolib::Resource> chosen = currentRendition(*a);
    if (!chosen) co_return std::nullopt;
    const std::optional<QString> found = resourceFile(*chosen);
    if (!found) co_return std::nullopt;
    const QString file = *found;
    // Video stills are already a coroutine and are awaited directly; the image decode is a plain
    // call, so it goes through Blocking::run.
    if (a->mediaType == photolib::MediaType::video) {
        QCoro::Task<std::optional<QImage>> still = ThumbStore::videoStill(file, px);
        co_return co_await std::move(still);
    }
    QCoro::Task<std::optional<QImage>> picture =
        Blocking::run([file, px] { return ThumbStore::imageIOThumbnail(file, px); });
    co_return co_await std::move(picture);
}

// Gives a file outside the library that a viewer may open. Known items are exported in their
// current rendition, other readable files are copied, and an existing copy is reused. Both ways
// write a partial file first and rename it once complete.
QCoro::Task<QUrl> FolderPhotosLibrary::previewFile(QString path) {
    prunePreviews();
    const std::optional<photolib::Asset> a = asset(path, false);
    if (a) {
        const std::optional<photolib::Resource> chosen = currentRendition(*a);
        if (!chosen) throw CoreError(QStringLiteral("Photos has no file for this item"));
        // One file per rendition: the name carries the identifier, the resource type and the
        // modification time, so an edit gives a new name.
        const QString ext = dotExtension(fileComponent(chosen->originalFilename));
        // Identifier "AB/L0", type value 3, modification second 1700000000 and ".jpg" give
        // "AB_L0-3-1700000000.jpg".
        const QString name = QString(a->id).replace(QLatin1Char('/'), QLatin1Char('_')) + QLatin1Char('-') +
                             QString::number(int(chosen->type)) + QLatin1Char('-') +
                             QString::number(a->modified.toSecsSinceEpoch()) + ext;
        const QString destination = m_previews + QLatin1Char('/') + name;
        // Its existence is enough to trust its content, because this name only appears through the
        // rename of a finished file.
        if (QFileInfo::exists(destination)) co_return QUrl::fromLocalFile(destination);
        // A random name keeps two simultaneous exports of the same item from writing into one
        // file.
        const QString part = m_previews + QLatin1Char('/') +
                             QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + ext;
        QCoro::Task<void> exporting = write(*chosen, part, true);
        co_await std::move(exporting);
        replaceWith(part, destination);
        co_return QUrl::fromLocalFile(destination);
    }
    // Such a path cannot be opened as a file, so it must end here before the file checks below.
    if (path.startsWith(kPhotosScheme)) {
        throw CoreError(granted(access()) ? QStringLiteral("This item is no longer in your photo library")
                                          : kNeedsAccess);
    }
    const QFileInfo file(path);
    if (!file.isFile() || !file.isReadable()) throw CoreError(kNeedsAccess);
    // A file the library does not know is copied under a name of its own: same-named files
    // from different folders, or a changed file, never share a copy.
    const QByteArray key = QFile::encodeName(file.absoluteFilePath()) + '\n' +
                           QByteArray::number(file.lastModified().toMSecsSinceEpoch()) + '\n' +
                           QByteArray::number(file.size());
    // The first 32 hex digits, 128 bits of the hash, keep the name short. A change of path, time
    // in milliseconds or size changes the key and so the name.
    const QString digest =
        QString::fromLatin1(QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex().left(32));
    const QString destination = m_previews + QLatin1Char('/') + digest + dotExtension(file.fileName());
    if (QFileInfo::exists(destination)) co_return QUrl::fromLocalFile(destination);
    const QString part =
        destination + QStringLiteral(".") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    QCoro::Task<bool> copying = Blocking::run([path, part] { return QFile::copy(path, part); });
    const bool copied = co_await std::move(copying);
    if (!copied) throw CoreError(QStringLiteral("Cannot copy ") + path + QStringLiteral(" for its preview"));
    replaceWith(part, destination);
    co_return QUrl::fromLocalFile(destination);
}

// --- deleting

QCoro::Task<void> FolderPhotosLibrary::confirmDeletion(qint64 n) {
    // Starts as a refusal: without a confirmer nothing is deleted. A refusal is thrown, so no code
    // after the awaited question runs in the callers.
    bool confirmed = false;
    if (m_confirmer) {
        QCoro::Task<bool> asked =
            m_confirmer->confirm(QStringLiteral("Delete ") + Fmt::count(n, QStringLiteral("item")) +
                                     QStringLiteral(" from your photo library?"),
                                 QStringLiteral("Delete"), QStringLiteral("Cancel"));
        confirmed = co_await std::move(asked);
    }
    if (!confirmed)
        throw PhotosError(PhotosError::Domain::photos, PhotosError::userCancelledCode,
                          QStringLiteral("The deletion was not confirmed"));
}

// Asks first, then removes the whole list in one batch. The count returned is the number of
// identifiers passed in, so callers give it identifiers they have just looked up.
QCoro::Task<qint64> FolderPhotosLibrary::deleteAssets(QStringList ids) {
    QCoro::Task<void> asking = confirmDeletion(ids.size());
    co_await std::move(asking);
    QCoro::Task<void> change = Blocking::run([this, ids] {
        withLibrary([&](photolib::Library* library) {
            if (!library) throw CoreError(QStringLiteral("The photo library is gone"));
            photolib::ChangeBatch batch;
            for (const QString& id : ids) batch.remove(id);
            try {
                library->perform(batch);
            } catch (const photolib::Error& e) {
                rethrow(e);
            }
        });
    });
    co_await std::move(change);
    // Remembered assets could otherwise still name deleted items. A failed batch throws before
    // this point and leaves the cache alone.
    resetCache();
    co_return ids.size();
}

QCoro::Task<PhotosDeletion> FolderPhotosLibrary::remove(QList<PhotosItem> items) {
    PhotosDeletion out;
    QStringList ids;
    const bool allowed = granted(access());
    for (const PhotosItem& item : items) {
        const std::optional<QString> id = localID(item.path);
        // A fresh lookup, remembered (misses too) for the pages that ask next.
        const std::optional<photolib::Asset> found =
            allowed && id && isOwn(item.path) ? fetch(*id) : std::nullopt;
        if (!found) {
            out.missing.append(item.path);
            continue;
        }
        const std::optional<photolib::Resource> original = originalResource(*found);
        // Prefers the stored file name, since the last part of the path may differ from it.
        const QString name = original && !original->originalFilename.isEmpty() ? original->originalFilename
                                                                               : lastComponent(item.path);
        qint64 size = item.size;
        if (size < 1 && !item.path.startsWith(kPhotosScheme)) size = QFileInfo(item.path).size();
        out.entries.append(PhotosTrashEntry{photosPath(found->id, name), item.path, size});
        // Two paths can lead to the same item: both get an entry, but the item is counted once in
        // the question and removed once.
        if (!ids.contains(found->id)) ids.append(found->id);
    }
    // Nothing matched, so no question is put to the user.
    if (ids.isEmpty()) co_return out;
    // The entries are returned only after this succeeds; a refusal or a library error leaves by
    // exception.
    QCoro::Task<qint64> deleting = deleteAssets(ids);
    co_await std::move(deleting);
    co_return out;
}

// Looks the identifiers up first, so the question and the returned count cover only items that
// still exist. Without access the result is 0 and nothing is asked.
QCoro::Task<qint64> FolderPhotosLibrary::removeIDs(QStringList ids) {
    QStringList found;
    if (granted(access())) {
        QCoro::Task<QList<photolib::Asset>> fetching = Blocking::run([this, ids] {
            return withLibrary([&](photolib::Library* library) {
                return library ? library->assets(ids) : QList<photolib::Asset>();
            });
        });
        const QList<photolib::Asset> assets = co_await std::move(fetching);
        for (const photolib::Asset& a : assets) found.append(a.id);
    }
    if (found.isEmpty()) co_return 0;
    QCoro::Task<qint64> deleting = deleteAssets(found);
    co_return co_await std::move(deleting);
}

// --- shrinking in place

QCoro::Task<PhotosShrinkResult> FolderPhotosLibrary::shrink(QString path, qint64 size,
                                                            PhotosEncoding encoding,
                                                            std::shared_ptr<StopFlag> stop) {
    using State = ShrinkState;
    // Builds the results that carry no record; only the success at the end has one.
    const auto ended = [](State state) { return PhotosShrinkResult{std::move(state), std::nullopt}; };
    const QString stopped = QStringLiteral("Stopped");

    // 1.-4.
    if (!granted(access())) co_return ended(State::skipped(kNeedsAccess));
    // A fresh lookup, because a remembered asset may predate a change and the new item is built
    // from these fields.
    const std::optional<photolib::Asset> original = asset(path, true);
    if (!original)
        co_return ended(
            State::skipped(QStringLiteral("Not in your System Photo Library, so Photos can't change it")));
    if (const std::optional<QString> reason = skipReason(*original, encoding.convertRaw))
        co_return ended(State::skipped(*reason));
    const std::optional<photolib::Resource> resource = originalResource(*original);
    if (!resource)
        co_return ended(State::skipped(QStringLiteral("Photos has no original file for this item")));

    // 5. The original is exported into a work folder of this call.
    const QString exportName = fileComponent(
        resource->originalFilename.isEmpty() ? lastComponent(path) : resource->originalFilename);
    // Lives in the coroutine across its awaits, so the export and the encoder's output are removed
    // at whichever return is taken, after the library has taken the new file.
    const WorkFolder work(PrivateTemp::createFolder(QStringLiteral("corvane-photos-")));
    const QString exported = work.path().value_or(QString()) + QLatin1Char('/') + exportName;
    std::optional<QString> exportFailure;
    bool onlyInCloud = false;
    try {
        // Checked before the write: with no folder, the path above would be just "/" and the name.
        if (!work.path()) throw CoreError(QStringLiteral("No private temporary folder can be made"));
        QCoro::Task<void> exporting = write(*resource, exported, encoding.download);
        co_await std::move(exporting);
    } catch (const PhotosError& e) {
        onlyInCloud = e.code() == PhotosError::networkAccessRequiredCode;
        exportFailure = e.message();
    } catch (const CoreError& e) {
        exportFailure = e.message();
    }
    if (onlyInCloud) {
        co_return ended(State::skipped(QStringLiteral(
            "Only in the cloud: turn on \u201cDownload originals to shrink\u201d in Shrink settings")));
    }
    if (exportFailure)
        co_return ended(
            State::failed(QStringLiteral("Photos couldn't hand over the original: ") + *exportFailure));
    // 6.
    if (stop->value()) co_return ended(State::skipped(stopped));

    // 7.-9.
    const QString ext = encoding.extension(exported);
    // The prefix and random part keep the output from landing on the exported original in the same
    // folder.
    const QString out = *work.path() + QStringLiteral("/out-") +
                        QUuid::createUuid().toString(QUuid::WithoutBraces) + QLatin1Char('.') + ext;
    QString written;
    std::optional<QString> encodeFailure;
    try {
        QCoro::Task<QString> encoded = encoding.encode(exported, out);
        // The encoder returns the path it wrote; the size checks and the import use that path, not
        // the requested one.
        written = co_await std::move(encoded);
    } catch (const std::exception& e) {
        encodeFailure = CoreError::describe(e);
    }
    // A stop can surface as an encoder error, so an error after a stop request is reported as
    // stopped, not failed.
    if (encodeFailure)
        co_return ended(stop->value() ? State::skipped(stopped) : State::failed(*encodeFailure));

    // 10.-12. Only a saving of more than 5 % is worth a new item.
    const QFileInfo before(exported);
    // Compares with the exported file itself; the caller's size serves only if the export cannot
    // be found.
    const qint64 beforeSize = before.exists() ? before.size() : size;
    const QFileInfo after(written);
    if (!after.isFile() || after.size() < 1)
        co_return ended(State::failed(QStringLiteral("Encoder produced no output")));
    const qint64 afterSize = after.size();
    // From 1000000 bytes, a result of 960000 is skipped and one of 940000 goes on. The floor of 1
    // byte keeps the limit above zero when the original size is 0.
    if (double(afterSize) > 0.95 * double(std::max<qint64>(beforeSize, 1))) {
        co_return ended(State::skipped(QStringLiteral("Already compact (") + Fmt::bytes(afterSize) +
                                       QStringLiteral(" as ") + ext.toUpper() + QLatin1Char(')')));
    }
    // The last look at the stop request before the library changes. Once the new item is added, a
    // later stop does not undo it.
    if (stop->value()) co_return ended(State::skipped(stopped));

    // 13.-16. The smaller file becomes a new item with the original's date, place, flags,
    // name and albums; the original stays.
    const QString stem = dotExtension(exportName).isEmpty()
                             ? exportName
                             : exportName.left(exportName.lastIndexOf(QLatin1Char('.')));
    // The extension comes from the file actually written: "IMG.1.PNG" encoded to a heic file
    // becomes "IMG.1.heic".
    const QString newName = stem + QLatin1Char('.') + after.suffix();
    QStringList newIDs;
    std::optional<QString> changeFailure;
    try {
        QCoro::Task<QStringList> adding = Blocking::run([this, original, written, newName] {
            return withLibrary([&](photolib::Library* library) {
                if (!library) throw CoreError(QStringLiteral("The photo library is gone"));
                photolib::NewAsset created;
                created.file = written;
                created.mediaType = original->mediaType == photolib::MediaType::video
                                        ? photolib::MediaType::video
                                        : photolib::MediaType::image;
                created.originalFilename = newName;
                created.created = original->created;
                created.location = original->location;
                created.favorite = original->favorite;
                created.hidden = original->hidden;
                // Albums that do not accept content are left out of the request. The list is read
                // under the same lock as the change, so no other call through withLibrary() comes
                // between.
                for (const photolib::Album& album : library->albumsOf(original->id))
                    if (album.acceptsContent) created.albums.append(album.id);
                photolib::ChangeBatch batch;
                batch.create(created);
                try {
                    return library->perform(batch);
                } catch (const photolib::Error& e) {
                    rethrow(e);
                }
            });
        });
        newIDs = co_await std::move(adding);
    } catch (const CoreError& e) {
        changeFailure = e.message();
    }
    // 17.-19.
    if (changeFailure)
        co_return ended(stop->value() ? State::skipped(stopped) : State::failed(*changeFailure));
    // Also guards the front() below, which needs at least one identifier.
    if (newIDs.isEmpty())
        co_return ended(State::failed(QStringLiteral("Photos didn't add the smaller copy")));
    // The state points to the new item, while the record names the original, which is still in the
    // library.
    co_return PhotosShrinkResult{State::done(photosPath(newIDs.front(), newName), afterSize),
                                 PhotosShrinkRecord{original->id, photosPath(original->id, exportName)}};
}

// The application's library and the reset after a change of its authorisation, declared with
// the interface in the platform folder: the folder library is what stands behind it here.
PhotosLibrary& PhotosLibrary::shared() {
    // Built on the first call, which C++ makes safe across threads, and kept until the program
    // ends.
    static FolderPhotosLibrary library(Defaults::standard());
    return library;
}

void photosAccessChanged(PhotosLibrary& library) {
    // Emptied before the epoch moves, so thumbnails asked for afterwards do not start from assets
    // remembered earlier.
    library.resetCache();
    ThumbStore::bumpEpoch();
}
