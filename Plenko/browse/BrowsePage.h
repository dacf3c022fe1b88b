// The Browse page's model: its stored state (scope, layout, filters, search text, rows,
// selection), the loads it runs against the core ("roots", "folder", "files") and the meaning
// search, which change reloads what, the debounce of file loads, the dropping of stale
// replies by generation, the merge of name hits with meaning hits, and the two item lists the
// page shows (`folderItems` for the folder drill-down, `items` for whatever the scope shows),
// rebuilt whenever one of their inputs changes.
//
// Newest wins: a folder load applies only while no later folder load has started; a file or
// meaning load only while no later file-list task has started. The generation of file loads
// moves on as soon as a file-list task starts (before its debounce), so that the reply of an
// older load arriving during a newer debounce is dropped instead of showing stale rows.
//
// GUI thread only; the core requests and the embedding run where their owners put them.
#pragma once

#include <QtQml/qqmlregistration.h>

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

#include "BrowseSources.h"
#include "BrowserItem.h"
#include "DelayClock.h"
#include "FileItem.h"

class AppState;
class Defaults;
class EmbedRunner;

class BrowsePage : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by BrowseViewModel")
    Q_PROPERTY(QString scope READ scopeName WRITE setScopeName NOTIFY scopeChanged)
    Q_PROPERTY(QString mode READ modeName WRITE setModeName NOTIFY modeChanged)
    Q_PROPERTY(double tileSize READ tileSize WRITE setTileSize NOTIFY tileSizeChanged)
    Q_PROPERTY(bool tipDismissed READ tipDismissed WRITE setTipDismissed NOTIFY tipDismissedChanged)
    Q_PROPERTY(QString path READ pathText NOTIFY pathChanged)
    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY queryChanged)
    Q_PROPERTY(QString findScope READ findScopeName WRITE setFindScopeName NOTIFY findScopeChanged)
    Q_PROPERTY(QStringList kinds READ kinds WRITE setKinds NOTIFY kindsChanged)
    Q_PROPERTY(int minSizeMB READ minSizeMB WRITE setMinSizeMB NOTIFY minSizeMBChanged)
    Q_PROPERTY(int idleDays READ idleDays WRITE setIdleDays NOTIFY idleDaysChanged)
    Q_PROPERTY(bool dupesOnly READ dupesOnly WRITE setDupesOnly NOTIFY dupesOnlyChanged)
    Q_PROPERTY(qint64 total READ total NOTIFY totalChanged)
    Q_PROPERTY(qint64 limit READ limit WRITE setLimit NOTIFY limitChanged)
    Q_PROPERTY(bool loadingFiles READ loadingFiles NOTIFY loadingFilesChanged)
    Q_PROPERTY(bool loadingFolder READ loadingFolder NOTIFY loadingFolderChanged)
    Q_PROPERTY(qint64 loadingBytes READ loadingBytes NOTIFY loadingBytesChanged)
    Q_PROPERTY(QStringList selection READ selection WRITE setSelection NOTIFY selectionChanged)
    // Derived; each shares the signals of its sources.
    Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)
    Q_PROPERTY(bool heavyLoad READ heavyLoad NOTIFY loadingChanged)

  public:
    enum class Scope { folders, files };
    enum class Mode { map, list, grid };
    enum class FindScope { contents, names };

    // What the page is built over; the state, runner, sources, clock and settings must outlive
    // it. Empty members take the application's own: the state's core, a search through
    // `embed` (none without it), DelayClock::system() and Defaults::standard().
    struct Deps {
        AppState* state = nullptr;
        // The meaning-index runner the page searches by meaning through.
        EmbedRunner* embed = nullptr;
        BrowseCore* core = nullptr;
        MeaningSearch* search = nullptr;
        DelayClock* clock = nullptr;
        Defaults* defaults = nullptr;
    };

    explicit BrowsePage(Deps deps, QObject* parent = nullptr);
    ~BrowsePage() override;

    // The page is shown: the index task (roots, pending focus, the largest root, its folder)
    // and the file-list task run, and from now on index changes and focus requests are
    // followed.
    void show();
    // The page's view is going away (a view being replaced lives on for a moment): index
    // changes and focus requests are no longer followed, so a pending focus waits for the
    // page that replaces it.
    void hide();

    // Opens a folder by absolute path (the breadcrumbs, a double-click in the map): the
    // listing empties and a folder load always follows, also for the folder already shown.
    Q_INVOKABLE void go(const QString& path);

    // --- stored state
    Scope scope() const { return m_scope; }
    // Going back to the folders clears the search, which the folder list does not follow.
    void setScope(Scope scope);
    QString scopeName() const;
    void setScopeName(const QString& name);
    Mode mode() const { return m_mode; }
    void setMode(Mode mode);
    QString modeName() const;
    void setModeName(const QString& name);
    double tileSize() const { return m_tileSize; }
    void setTileSize(double size);
    bool tipDismissed() const { return m_tipDismissed; }
    void setTipDismissed(bool dismissed);

    const std::optional<QString>& path() const { return m_path; }
    QString pathText() const { return m_path.value_or(QString()); }
    const std::optional<FolderListing>& listing() const { return m_listing; }
    const QList<FolderItem>& roots() const { return m_roots; }
    // Whether the roots have been read (or set) at least once: until then none is known, and
    // the index is not known to be empty either.
    bool rootsRead() const { return m_rootsRead; }

    QString query() const { return m_query; }
    void setQuery(const QString& query);
    FindScope findScope() const { return m_findScope; }
    void setFindScope(FindScope scope);
    QString findScopeName() const;
    void setFindScopeName(const QString& name);
    QStringList kinds() const { return m_kinds; }
    void setKinds(const QStringList& kinds);
    int minSizeMB() const { return m_minSizeMB; }
    void setMinSizeMB(int mb);
    int idleDays() const { return m_idleDays; }
    void setIdleDays(int days);
    bool dupesOnly() const { return m_dupesOnly; }
    void setDupesOnly(bool on);

    const QList<FileItem>& files() const { return m_files; }
    const QSet<QString>& nameMatches() const { return m_nameMatches; }
    qint64 total() const { return m_total; }
    qint64 limit() const { return m_limit; }
    void setLimit(qint64 limit);  // "Show More" raises it by 1000
    bool loadingFiles() const { return m_loadingFiles; }
    bool loadingFolder() const { return m_loadingFolder; }
    qint64 loadingBytes() const { return m_loadingBytes; }
    QStringList selection() const { return m_selection; }
    void setSelection(const QStringList& paths);

    // --- derived
    // A search goes by meaning: find scope contents and the text tower installed.
    bool contentsOn() const;
    bool loading() const { return m_scope == Scope::files ? m_loadingFiles : m_loadingFolder; }
    bool heavyLoad() const { return m_scope == Scope::files ? m_minSizeMB > 9 : m_loadingBytes > 9'999'999; }
    // Query, kinds, size, idle days, copies-only and contentsOn joined by "|".
    QString filterKey() const;
    const QList<BrowserItem>& folderItems() const { return m_folderItems; }
    const QList<BrowserItem>& items() const { return m_items; }

  signals:
    void scopeChanged();
    void modeChanged();
    void tileSizeChanged();
    void tipDismissedChanged();
    void pathChanged();
    void listingChanged();
    void rootsChanged();
    void queryChanged();
    void findScopeChanged();
    void kindsChanged();
    void minSizeMBChanged();
    void idleDaysChanged();
    void dupesOnlyChanged();
    void filesChanged();
    void totalChanged();
    void limitChanged();
    void loadingFilesChanged();
    void loadingFolderChanged();
    void loadingBytesChanged();
    void loadingChanged();
    void selectionChanged();
    void itemsChanged();

  private:
    void setPath(const std::optional<QString>& path);
    void setListing(const std::optional<FolderListing>& listing);
    void setRoots(const QList<FolderItem>& roots);
    void setFiles(const QList<FileItem>& files, const QSet<QString>& nameMatches);
    void setTotal(qint64 total);
    void setLoadingFiles(bool on);
    void setLoadingFolder(bool on);
    void setLoadingBytes(qint64 bytes);
    void pruneSelection();

    // The reaction to a change of the filter key: a fresh page of rows, shown as loading.
    void filterChanged();
    // Restarts the file-list task: the one pending debounce is dropped first.
    void restartFileList();
    void applyFocus();
    void rebuildItems();

    static QCoro::Task<void> indexTask(QPointer<BrowsePage> self);
    static QCoro::Task<void> loadFolder(QPointer<BrowsePage> self);
    static QCoro::Task<void> loadFiles(QPointer<BrowsePage> self);
    static QCoro::Task<void> loadContents(QPointer<BrowsePage> self);
    static QCoro::Task<QList<FileItem>> nameHits(QPointer<BrowsePage> self, nlohmann::json request);
    static QCoro::Task<QList<FileItem>> meaningHits(MeaningSearch* search, QString text, QStringList kinds,
                                                    std::optional<qint64> minSize, qint64 limit);

    QPointer<AppState> m_state;
    std::unique_ptr<BrowseCore> m_ownCore;
    std::unique_ptr<MeaningSearch> m_ownSearch;
    BrowseCore* m_core;
    MeaningSearch* m_search;
    DelayClock& m_clock;
    Defaults& m_defaults;
    bool m_shown = false;
    QString m_lastFilterKey;

    Scope m_scope = Scope::folders;
    Mode m_mode = Mode::map;
    double m_tileSize = 150;
    bool m_tipDismissed = false;
    std::optional<QString> m_path;
    std::optional<FolderListing> m_listing;
    QList<FolderItem> m_roots;
    bool m_rootsRead = false;
    QString m_query;
    FindScope m_findScope = FindScope::contents;
    QStringList m_kinds;
    int m_minSizeMB = 0;
    int m_idleDays = 0;
    bool m_dupesOnly = false;
    QList<FileItem> m_files;
    QSet<QString> m_nameMatches;
    qint64 m_total = 0;
    qint64 m_limit = 500;
    bool m_loadingFiles = false;
    bool m_loadingFolder = false;
    qint64 m_loadingBytes = 0;
    quint64 m_folderGen = 0;
    quint64 m_fileGen = 0;
    QStringList m_selection;
    std::optional<DelayClock::Ticket> m_debounce;  // the file-list task's sleep

    QList<BrowserItem> m_folderItems;
    QList<BrowserItem> m_items;
};
