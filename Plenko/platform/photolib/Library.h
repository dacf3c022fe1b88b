// A folder photo library: a folder "<name>.photoslibrary" with the database
// "database/photos.sqlite", the originals under "originals/<H>/", the current renditions of
// edited assets under "renders/<H>/", bytes that are not on this machine under "cloud/<H>/",
// and deleted assets' files under "Recently Deleted/" (H is the first hex digit of the
// asset's UUID). Linux has no system photo library; this one gives the application's Photos
// road the library it expects, and tools/plenko-photos makes and inspects libraries.
//
// Every change is a ChangeBatch: its creations and deletions happen together or not at all.
// A batch runs in one SQLite transaction beside a file journal ("journal.json") that lists
// the file moves it makes; a batch cut short by a crash is rolled back when the library is
// next opened. Batches of several processes are serialised by flock(2) on ".lock".
//
// A Library object is used from one thread at a time; several objects (in several processes)
// may open the same folder.
#pragma once

#include <QList>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "photolib/Records.h"

struct sqlite3;

namespace photolib {

// One asset to add: its bytes are copied in from `file`.
struct NewAsset {
    QString file;  // an existing file whose bytes become the original
    MediaType mediaType = MediaType::image;
    QString originalFilename;  // empty: the last component of `file`
    std::optional<QDateTime> created;
    std::optional<Location> location;
    bool favorite = false;
    bool hidden = false;
    QStringList albums;  // album ids; albums that do not accept content are left out
    // What the command-line import can also set.
    int subtypes = 0;
    int sourceType = kSourceUserLibrary;
    QString burstID;
    bool representsBurst = false;
    bool cloudOnly = false;  // the original goes to "cloud/", not "originals/"
    QString edited;          // a file that becomes the current rendition ("renders/")
    QString alternate;       // a file that becomes the other half of a RAW + JPEG pair
    QString pairedVideo;     // a file that becomes a Live Photo's motion
};

// The changes of one batch: create() gives the id the new asset will have.
class ChangeBatch {
  public:
    QString create(NewAsset asset);
    void remove(const QString& id) { m_removals.append(id); }

    bool deletes() const { return !m_removals.isEmpty(); }
    const QStringList& removals() const { return m_removals; }
    const QList<std::pair<QString, NewAsset>>& creations() const { return m_creations; }

  private:
    QList<std::pair<QString, NewAsset>> m_creations;
    QStringList m_removals;
};

class Library {
  public:
    struct Options {
        // The time the library uses for deletion dates and the purge; now when empty.
        std::function<QDateTime()> clock;
        // Called after each file step of a batch with the number of steps done; throwing
        // from it fails the batch there (tests use it to cut a batch short).
        std::function<void(int)> afterFileStep;
    };

    // Deleted assets stay in Recently Deleted this long before opening purges them.
    static constexpr qint64 kKeepDeletedSeconds = 30 * 86400;

    // Makes a new, empty library at `root` (which must not exist, or be an empty folder).
    // Throws Error.
    static void create(const QString& root);

    // Opens the library at `root`: rolls back a batch a crash cut short, then purges the
    // assets deleted more than 30 days ago. Throws Error (notLibrary when there is none).
    static std::unique_ptr<Library> open(const QString& root, Options options = {});

    ~Library();
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    const QString& root() const { return m_root; }

    // The asset with this id when it is in the library and not deleted.
    std::optional<Asset> asset(const QString& id) const;
    // The live assets among `ids`, in the order of `ids`, each once.
    QList<Asset> assets(const QStringList& ids) const;
    // Every asset, deleted ones too, oldest addition first.
    QList<Asset> allAssets() const;

    QList<Album> albums() const;
    // The albums holding the asset, in album order.
    QList<Album> albumsOf(const QString& id) const;
    // The album titled `title`, made (accepting content) when there is none. Throws Error.
    Album album(const QString& title, bool acceptsContent = true);

    // The absolute path of a resource's file in the library. Throws Error (io) when the
    // record names a place outside the library (see inside()).
    QString filePath(const Resource& resource) const;

    // Copies the resource's bytes to `destination` (which must not exist). Bytes that live
    // in "cloud/" need `network`; without it this fails with networkAccessRequired. Throws
    // Error.
    void write(const Resource& resource, const QString& destination, bool network) const;

    // Carries out the batch: all of it, or (on a throw) nothing. Deleted assets' files move
    // to Recently Deleted. Returns the ids of the created assets in order. Throws Error;
    // notFound when an asset to delete is not in the library.
    QStringList perform(const ChangeBatch& batch);

    // Puts a deleted asset back. Throws Error (notFound when it is not in Recently Deleted).
    void recover(const QString& id);

    // Removes for good the deleted assets older than `age` seconds (0: all of them); gives
    // how many. Throws Error.
    int purge(qint64 age);

  private:
    Library(QString root, Options options);
    void openDatabase();
    QDateTime now() const;
    struct Step;
    // Runs the file steps and `writeRows` as one change (see the class comment).
    void transact(const QList<Step>& steps, const std::function<void()>& writeRows);
    void rollBackJournal();
    // The absolute path of `rel`, a path read from the database or the journal, when it lies
    // inside the library: relative, with no empty, "." or ".." component, and no symbolic
    // link among the folders on its way. None otherwise: this library never writes such a
    // path, and no file outside it may be moved or removed for one.
    std::optional<QString> inside(const QString& rel) const;
    QList<Asset> select(const QString& where, const QStringList& args) const;

    QString m_root;
    Options m_options;
    sqlite3* m_db = nullptr;
};

}  // namespace photolib
