// The Data tab's storage overview: how much the application's own derived data takes (the
// thumbnail cache, the core's four per-file result tables, the downloaded models, the index
// file) and clearing it. Numbers come from the core ("cache_stats"), the thumbnail store and
// folder walks off the GUI thread; clears go through "cache_purge" with a toast and a new
// revision, or the thumbnail store. At most one clear started here runs at a time. The Ilvo
// model is removed through its runner, without a toast or a new revision. GUI thread.
#pragma once

#include <QtQml/qqmlregistration.h>

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <functional>
#include <optional>

class IndexRevision;
class Notices;
class Core;
class IlvoRunner;

class CachesModel final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("CachesModel is made by the application")
    // All share `changed`.
    Q_PROPERTY(bool hasStats READ hasStats NOTIFY changed)
    // The core rows: [{title, caption, what, detail, canClear}], empty without statistics.
    Q_PROPERTY(QVariantList rows READ rows NOTIFY changed)
    Q_PROPERTY(QString previewsDetail READ previewsDetail NOTIFY changed)
    Q_PROPERTY(QString staleText READ staleText NOTIFY changed)
    Q_PROPERTY(bool canRemoveStale READ canRemoveStale NOTIFY changed)
    Q_PROPERTY(QString indexText READ indexText NOTIFY changed)
    Q_PROPERTY(QString modelsText READ modelsText NOTIFY changed)
    Q_PROPERTY(bool modelInstalled READ modelInstalled NOTIFY changed)
    // The Ilvo runner installs, loads or answers: the model cannot be removed now.
    Q_PROPERTY(bool modelBusy READ modelBusy NOTIFY changed)
    Q_PROPERTY(bool working READ working NOTIFY changed)

  public:
    struct Entry {
        qint64 rows = 0;
        qint64 bytes = 0;
        qint64 stale = 0;
    };
    // The core's tables in the order shown, as "cache_stats" names them.
    struct Stats {
        Entry vision, media, ilvo, hash;
    };

    struct Deps {
        Core* core = nullptr;                 // Core::shared()
        std::function<void()> clearPreviews;  // ThumbStore::shared().clear()
        QStringList previewFolders;           // the thumbnail store's two folders
        QString indexPath;                    // the index file opened
        IlvoRunner* ilvo = nullptr;           // the runner; its folders() are the models'
    };

    // `revision` (followed, and raised by a purge) and `notices` (a purge's toast or alert)
    // must outlive the model.
    CachesModel(IndexRevision* revision, Notices* notices, Deps deps, QObject* parent = nullptr);

    bool hasStats() const { return m_stats.has_value(); }
    QVariantList rows() const;
    QString previewsDetail() const;
    QString staleText() const;
    bool canRemoveStale() const;
    QString indexText() const;
    QString modelsText() const;
    bool modelInstalled() const;
    bool modelBusy() const;
    bool working() const { return m_working; }

    qint64 previewBytes() const { return m_previewBytes; }
    qint64 indexBytes() const { return m_indexBytes; }
    qint64 modelBytes() const { return m_modelBytes; }

    // Reads every number again; returns at once.
    Q_INVOKABLE void refresh();
    // "previews", one table ("vision", "media", "ilvo", "hash"), "stale" or "all" (which also
    // empties the previews); each followed by a refresh.
    Q_INVOKABLE void clear(const QString& what);
    // Uninstalls the Ilvo model (its answers stay), then refreshes.
    Q_INVOKABLE void removeModel();

    // The allocated bytes (blocks of 512) of everything below `folder`, never through a
    // symbolic link, each file counted once however many names it has; 0 for what cannot be
    // read. Blocking.
    static qint64 du(const QString& folder);
    // The index file's bytes with its "-wal" and "-shm" files, which lie beside the file's real
    // path when `path` is reached through a link; a missing one adds 0. Blocking.
    static qint64 indexSize(const QString& path);

  signals:
    void changed();
    // A refresh has stored its numbers.
    void refreshed();

  private:
    static QCoro::Task<void> refreshTask(QPointer<CachesModel> self);
    static QCoro::Task<void> clearTask(QPointer<CachesModel> self, QString what);
    // One "cache_purge" with its toast (or alert) and the revision step.
    static QCoro::Task<void> purge(QPointer<CachesModel> self, QString what);

    QPointer<IndexRevision> m_revision;
    QPointer<Notices> m_notices;
    Deps m_deps;
    std::optional<Stats> m_stats;
    qint64 m_previewBytes = 0;
    qint64 m_indexBytes = 0;
    qint64 m_modelBytes = 0;
    bool m_working = false;
    // The latest refresh: one started earlier and answered later stores nothing.
    quint64 m_refreshes = 0;
};
