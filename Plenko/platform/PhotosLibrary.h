// The application's one door to the user's photo library. The rest of the application never
// holds a library object: it names an item by its Photos path ("photos://" + the asset's local
// identifier + "/" + its original file name with "/" written "_") or by the path of its
// original inside a ".photoslibrary/originals/" folder, and asks this bridge for what it needs:
// access, the asset behind a path, a player item, a local file to preview, deletion (the items
// go to the library's Recently Deleted) and shrinking in place.
//
// PhotosLibrary is the interface (tests give it a fake); shared() is the application's
// library. Linux has no system photo library: Plenko's own folder library (photolib) stands
// in for it, and shared() is a FolderPhotosLibrary over it (defined with that library, in
// Plenko/media/FolderPhotosLibrary.cpp).
#pragma once

#include <QCoroTask>
#include <QImage>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include "CoreError.h"
#include "PhotosAccess.h"
#include "ShrinkState.h"
#include "StopFlag.h"
#include "photolib/Records.h"

// A failure as the library reports it: an error domain and code beside the user's message.
// The code 3072 in the photos or the general domain means the user declined (cancelled()).
class PhotosError : public CoreError {
  public:
    enum class Domain { photos, general };
    static constexpr int userCancelledCode = 3072;
    static constexpr int networkAccessRequiredCode = 3164;

    PhotosError(Domain domain, int code, const QString& message)
        : CoreError(message), m_domain(domain), m_code(code) {}

    Domain domain() const { return m_domain; }
    int code() const { return m_code; }

  private:
    Domain m_domain;
    int m_code;
};

// An item to delete: its path and the size the caller knows (bytes).
struct PhotosItem {
    QString path;
    qint64 size = 0;

    bool operator==(const PhotosItem&) const = default;
};

// The trash-log entry of a deleted item (its source is "photos"): "original" is the asset's
// Photos path, "path" the path that was asked for, "size" the given size or, when that is below
// 1 and the path is a file, its size on disk (0 when unreadable).
struct PhotosTrashEntry {
    QString original;
    QString path;
    qint64 size = 0;

    bool operator==(const PhotosTrashEntry&) const = default;
};

// What remove() did: the entries of the deleted items and the paths it found no asset for,
// each in the order asked.
struct PhotosDeletion {
    QList<PhotosTrashEntry> entries;
    QStringList missing;
};

// What shrink() hands the engine with a result that replaced an item: the original's local
// identifier (the engine deletes that asset after the run) and its Photos path.
struct PhotosShrinkRecord {
    QString photoOriginal;
    QString original;

    bool operator==(const PhotosShrinkRecord&) const = default;
};

struct PhotosShrinkResult {
    ShrinkState state;
    std::optional<PhotosShrinkRecord> record;  // only with a done state
};

// How shrink() makes the smaller copy of an exported original, and what the user's settings
// allow: the shrink engine fills it in with its encoder and options.
struct PhotosEncoding {
    // The extension of the copy made from the file `exported`.
    std::function<QString(const QString& exported)> extension;
    // Makes the copy of `exported` at `out` and gives the path it wrote; throws on a failure
    // ("Stopped" when stopped).
    std::function<QCoro::Task<QString>(QString exported, QString out)> encode;
    bool convertRaw = false;  // RAW photos are converted, not skipped
    bool download = false;    // originals only in the cloud are fetched
};

class PhotosLibrary {
  public:
    virtual ~PhotosLibrary() = default;

    // The application's library, created on first use on the GUI thread, kept until exit.
    static PhotosLibrary& shared();

    // The local identifier ("UUID/L0/001") an item's path names, or none. A "photos://" path
    // gives its first three slash-separated parts (empty parts kept; fewer than three give
    // none) when the first is a UUID of 36 characters in either case, letters as they stand.
    // A path containing ".photoslibrary/originals/" gives the stem of its last component (up
    // to the extension's dot, then up to the first "_") when that is a UUID, upper-cased, with
    // "/L0/001". Anything else gives none. Pure; any thread.
    static std::optional<QString> localID(const QString& path);

    // Whether `error` means that the user declined (code 3072 in the photos or the general
    // domain), so that the caller stays silent.
    static bool cancelled(const std::exception& error);

    static bool granted(PhotosAccess access) { return photosGranted(access); }

    // The current read-write authorisation.
    virtual PhotosAccess access() const = 0;

    // Asks the user for read-write access when it is not determined yet; gives the answer.
    virtual QCoro::Task<PhotosAccess> requestAccess() = 0;

    // Empties the path-to-asset cache, so that later lookups see the library afresh.
    virtual void resetCache() = 0;

    // A readable local file for the item at `path`, exported from the library when needed (it
    // may first have to fetch the full file). Throws CoreError with the user's reason: "This
    // item is no longer in your photo library", "Photos has no file for this item", "Allow
    // Photos access to preview, delete and shrink these", or the library's own.
    virtual QCoro::Task<QUrl> previewFile(QString path) = 0;

    // The library's picture of the item at `path`, at most px pixels on its longest side; none
    // when it has none (a library without pictures of its own, such as the one of a build
    // without a library, answers none for every item).
    virtual QCoro::Task<std::optional<QImage>> thumbnail(QString path, int px);

    // Deletes the items that name an asset, all in one change of the library (which may ask
    // the user to confirm); items without an asset, and every item while access is not
    // granted, are reported missing. With no asset found nothing is changed. Throws the
    // library's PhotosError when the change fails or the user declines.
    virtual QCoro::Task<PhotosDeletion> remove(QList<PhotosItem> items) = 0;

    // Deletes the assets with these local identifiers in one change; gives how many were
    // found (0: nothing changed, nothing asked). Throws as remove(items) does.
    virtual QCoro::Task<qint64> removeIDs(QStringList ids) = 0;

    // What to open where the user has to go on in the library's own viewer; empty when there
    // is none.
    virtual QUrl appURL() const = 0;

    // The asset `path` names, or none (also without access, whatever is cached). Lookups,
    // misses included, are remembered until resetCache() or a deletion; `fresh` looks again
    // and remembers the new answer. May block on the library's database; any thread.
    virtual std::optional<photolib::Asset> asset(const QString& path, bool fresh) = 0;

    // The file to play for a video item (its current rendition), or none.
    virtual QCoro::Task<std::optional<QUrl>> playerItem(QString path) = 0;

    // The asset's unedited original: its first resource of the asset's own type (video for
    // a video, else photo), else its first resource, else none.
    static std::optional<photolib::Resource> originalResource(const photolib::Asset& asset);

    // Writes the resource's bytes to `destination` (a name that does not exist yet). Bytes
    // that are not on this computer need `network`; without it this throws PhotosError
    // (photos, 3164). Other failures throw CoreError.
    virtual QCoro::Task<void> write(photolib::Resource resource, QString destination, bool network) = 0;

    // Why the asset must not be shrunk in place, or none: the first of the eight rules that
    // holds (shared, synced, Live Photo, burst, edited, not a photo or video, RAW + JPEG
    // pair, RAW without conversion).
    static std::optional<QString> skipReason(const photolib::Asset& asset, bool convertRaw);

    // Shrinks the item `path` names (queued with `size` bytes) into a new asset with the
    // original's date, place, flags, name and albums; the original stays until the engine
    // deletes it. `encoding` makes the smaller file. Never throws: every failure is a skipped
    // or failed state.
    virtual QCoro::Task<PhotosShrinkResult> shrink(QString path, qint64 size, PhotosEncoding encoding,
                                                   std::shared_ptr<StopFlag> stop) = 0;
};

// What a change of the library's authorisation asks for: `library` forgets the paths it
// looked up, and every thumbnail is made again. GUI thread.
void photosAccessChanged(PhotosLibrary& library);
