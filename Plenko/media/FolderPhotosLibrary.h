// The photo library the application uses on Linux: Plenko's own folder library (photolib) at
// the System Photo Library's place, "<XDG Pictures>/Photos Library.photoslibrary" unless the
// setting "photosLibrary" names another folder. A missing folder is an empty library.
//
// Access is the stored decision "photosAccess" ("authorized" or "denied"; absent: not asked
// yet), read afresh each time, and restricted when the folder exists but cannot be read and
// written. Questions to the user (consent, each deletion) go through a PhotosConfirmer; without
// one nothing is asked and a deletion counts as declined.
//
// Only files under the system library's own "originals/" folder (by their real path) map to
// its assets: a copy of a library elsewhere is never changed. Lookups go through a cache from
// local identifier to asset that also remembers misses; one lock guards it and the pruning
// flag, and it is never held across database or file work.
#pragma once

#include <QHash>
#include <QMutex>
#include <memory>

#include "PhotosLibrary.h"

class Defaults;
namespace photolib {
class Library;
}

// Asks the user a yes-or-no question for the photo library (the shell shows it as an alert).
class PhotosConfirmer {
  public:
    virtual ~PhotosConfirmer() = default;
    // True when the user pressed `accept`.
    virtual QCoro::Task<bool> confirm(QString question, QString accept, QString decline) = 0;
};

class FolderPhotosLibrary final : public PhotosLibrary {
  public:
    // `defaults` must outlive the library. Creates the previews folder,
    // $XDG_CACHE_HOME/Plenko/previews (a failure is ignored).
    explicit FolderPhotosLibrary(Defaults& defaults);
    ~FolderPhotosLibrary() override;

    // Borrowed; must outlive the library or be replaced first. GUI thread.
    void setConfirmer(PhotosConfirmer* confirmer) { m_confirmer = confirmer; }

    // The System Photo Library's folder, read afresh.
    QString root() const;
    const QString& previewsFolder() const { return m_previews; }

    // An original file name made safe as one path component: NUL and control characters
    // dropped, "", "." and ".." written "_", at most 255 bytes (cut at a character).
    static QString fileComponent(const QString& name);

    PhotosAccess access() const override;
    QCoro::Task<PhotosAccess> requestAccess() override;
    void resetCache() override;
    QCoro::Task<QUrl> previewFile(QString path) override;
    // The current rendition's picture: a video's still, else the image thumbnail; bytes only
    // in the cloud are read as a download would.
    QCoro::Task<std::optional<QImage>> thumbnail(QString path, int px) override;
    QCoro::Task<PhotosDeletion> remove(QList<PhotosItem> items) override;
    QCoro::Task<qint64> removeIDs(QStringList ids) override;
    QUrl appURL() const override;
    std::optional<photolib::Asset> asset(const QString& path, bool fresh) override;
    QCoro::Task<std::optional<QUrl>> playerItem(QString path) override;
    QCoro::Task<void> write(photolib::Resource resource, QString destination, bool network) override;
    QCoro::Task<PhotosShrinkResult> shrink(QString path, qint64 size, PhotosEncoding encoding,
                                           std::shared_ptr<StopFlag> stop) override;

  private:
    struct Open;
    // Runs `work` with the open library (null when there is none) under m_libraryLock.
    template <class F>
    auto withLibrary(F work);
    // The asset with this id, fetched afresh (none without a library); stored in the cache.
    std::optional<photolib::Asset> fetch(const QString& id);
    // Whether `path` may name an asset of the system library: a Photos path, or a file whose
    // real path lies under the library's own "originals/".
    bool isOwn(const QString& path) const;
    // Asks the deletion question for `n` items; throws PhotosError (photos, 3072) when declined.
    QCoro::Task<void> confirmDeletion(qint64 n);
    // Deletes the assets in one batch, empties the cache; gives how many.
    QCoro::Task<qint64> deleteAssets(QStringList ids);
    void prunePreviews();
    // The resource a preview or thumbnail shows: the current rendition (full size), else the
    // original, else the first; none without resources.
    static std::optional<photolib::Resource> currentRendition(const photolib::Asset& asset);
    // The file of a resource in the open library, or none when there is no library or its
    // record names a place outside it.
    std::optional<QString> resourceFile(const photolib::Resource& resource);

    Defaults& m_defaults;
    PhotosConfirmer* m_confirmer = nullptr;
    const QString m_previews;

    QMutex m_cacheLock;
    QHash<QString, std::optional<photolib::Asset>> m_assets;  // guarded by m_cacheLock
    bool m_prunedPreviews = false;                            // guarded by m_cacheLock

    QMutex m_libraryLock;
    std::unique_ptr<Open> m_open;  // guarded by m_libraryLock
};
