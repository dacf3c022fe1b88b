// The housekeeping groups: what the Clean Up page offers beside the core's suggestions. It
// finds on disk, not through the index, the caches of applications, browsers and developer
// tools, application logs, leftovers of applications that are gone, and the items already in
// the Trash; sizes each item by what removing it frees; keeps the last list of each group;
// and empties the Trash, the only place Plenko deletes for good.
//
// AppState owns the one instance; the clean-up plan (CleanupPlan) reads its entries through a
// pointer, so what it derives follows the latest refresh. Which groups are safe is the plan's
// decision, not this model's.
//
// Folders: the home folder and the XDG cache (C), config (G), data (D) and state (S) folders,
// read once when the model is made (Places). Names that are not valid UTF-8 are never listed.
//
// GUI thread: entries, loading and emptyingTrash are read and written there; the static finds
// run anywhere (refresh runs them on the blocking queue) and touch only the file system.
#pragma once

#include <QtQml/qqmlregistration.h>

#include <QCoroTask>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

class Activity;
class Notices;

class Maintenance : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The housekeeping groups belong to AppState")
    Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)
    Q_PROPERTY(bool emptyingTrash READ emptyingTrash NOTIFY emptyingTrashChanged)

  public:
    // In this order, which is also the order of allGroups().
    enum class Group { caches, browsers, developer, logs, savedState, leftovers, trash };
    Q_ENUM(Group)

    static const QList<Group>& allGroups();
    static QString rawValue(Group group);  // "caches", ..., "savedState", ..., "trash"
    static std::optional<Group> fromRawValue(const QString& raw);

    // One item of a group.
    struct Entry {
        QString path;                    // absolute
        QString name;                    // shown for it
        qint64 size = 0;                 // what removing it frees: freedBy()
        std::optional<double> modified;  // seconds since 1970; none when unreadable
        std::optional<QString> note;     // set for leftovers
        bool operator==(const Entry&) const = default;
    };
    using Entries = QMap<Group, QList<Entry>>;

    // The folders the groups live in. An XDG variable counts only when it is an absolute path
    // that is neither the home folder nor above it; otherwise its default below home is used.
    struct Places {
        QString home;                // $HOME
        QString cache;               // C: $XDG_CACHE_HOME, ~/.cache
        QString config;              // G: $XDG_CONFIG_HOME, ~/.config
        QString data;                // D: $XDG_DATA_HOME, ~/.local/share
        QString state;               // S: $XDG_STATE_HOME, ~/.local/state
        QStringList dataDirs;        // $XDG_DATA_DIRS, /usr/local/share:/usr/share
        QStringList systemFlatpaks;  // folders holding system-wide Flatpak applications
        // Go's module cache, as the go command finds it: $GOMODCACHE, else the first folder of
        // $GOPATH (default ~/go) + "/pkg/mod", each also read from Go's own settings file
        // (`go env -w`); empty leaves it out.
        QString goModules;
        // The caches the application itself uses (OwnCaches), never listed; C/Plenko always
        // counts as one.
        QStringList own;

        static Places fromEnvironment();
    };

    // A row of the browser and developer cache tables.
    struct NamedPath {
        QString name;
        QString path;
        bool operator==(const NamedPath&) const = default;
    };

    // Deletes the item at a path for good; true when it is gone.
    using Remover = std::function<bool(const QString& path)>;

    explicit Maintenance(QObject* parent = nullptr);
    // `places` replaces the folders read from the environment.
    explicit Maintenance(Places places, QObject* parent = nullptr);

    const Places& places() const { return m_places; }

    // The last list of each group, largest first; a group has no key before its first list.
    const Entries& entries() const { return m_entries; }
    // Replaces every list at once (the built-in self-test).
    void setEntries(Entries entries);
    bool loading() const { return m_loading; }
    bool emptyingTrash() const { return m_emptyingTrash; }

    // The sum of the group's sizes; 0 without a list.
    qint64 total(Group group) const;
    // total() by raw value, for QML; 0 for an unknown name.
    Q_INVOKABLE qint64 totalOf(const QString& group) const;

    // Recomputes every group on the blocking queue, storing each list as soon as it is done.
    // Returns at once, changing nothing, while a refresh runs.
    QCoro::Task<void> refresh();

    // Deletes the items of the `trash` group for good, reporting a job in `activity` and a
    // toast in `notices`. Only items directly in the home trash's "files" folder are deleted; others
    // count as failed. Returns at once without a trash list, with an empty one, or while the
    // Trash is being emptied.
    QCoro::Task<void> emptyTrash(Activity& activity, Notices& notices);

    // The remover emptyTrash uses (removeForGood unless a test sets another).
    void setRemover(Remover remover) { m_remover = std::move(remover); }

    // --- the finds: any thread, blocking, touching only the file system

    static QList<NamedPath> browserCaches(const Places& places);
    static QList<NamedPath> developerCaches(const Places& places);

    // The group computed afresh, in listing order (refresh sorts it).
    static QList<Entry> find(Group group, const Places& places);
    // Settings and data of applications that are no longer installed, modified 7 days ago or
    // earlier (or of unknown date).
    static QList<Entry> leftovers(const Places& places);
    // Lower-case ids of what is installed: desktop-file ids, Flatpak ids, D-Bus service names
    // and GSettings schema ids of the data folders.
    static QSet<QString> installedIDs(const Places& places);
    // Whether `<name>.desktop` exists in an applications folder or a Flatpak has that id.
    static bool systemKnows(const QString& name, const Places& places);
    // At least three dot-separated parts, none empty, every character a letter or number of
    // any script, ".", "-" or "_".
    static bool looksLikeBundleID(const QString& name);
    // The folder's entries as absolute paths in listing order, without ".DS_Store",
    // ".localized" and names that are not valid UTF-8; empty when it cannot be listed.
    static QStringList children(const QString& folder);
    // The bytes the item takes on disk: a file's blocks, a folder's files summed over every
    // depth (its folders' own blocks count 0, each file counted once however many links it
    // has inside the item), 0 for a link or what cannot be read. Links are never followed.
    static qint64 allocated(const QString& path);
    // What removing the item frees: allocated(), but a file with hard links outside the item
    // counts 0, since they keep its bytes (one whose links all lie inside counts once).
    static qint64 freedBy(const QString& path);
    // The item as an entry: its date, `name` or its last path component, freedBy() as its size.
    static Entry entry(const QString& path, const std::optional<QString>& name = std::nullopt,
                       const std::optional<QString>& note = std::nullopt);

    // Deletes a file or folder tree for good without following links, making the user's own
    // read-only folders writable on the way; true when nothing is left at the path.
    static bool removeForGood(const QString& path);
    // Removes what the trash at `trashFolder` keeps about its item `name`: the .trashinfo
    // file and the item's line in "directorysizes".
    static void forgetTrashItem(const QString& trashFolder, const QString& name);

  signals:
    void entriesChanged();
    void loadingChanged();
    void emptyingTrashChanged();

  private:
    void store(Group group, QList<Entry> list);
    void setLoading(bool on);
    void setEmptyingTrash(bool on);

    static QCoro::Task<void> refreshGroup(QPointer<Maintenance> self, Group group, Places places);
    static QCoro::Task<void> emptyTask(QPointer<Maintenance> self, Activity* activity,
                                       QPointer<Notices> notices);

    Places m_places;
    Entries m_entries;
    bool m_loading = false;
    bool m_emptyingTrash = false;
    Remover m_remover;
};
