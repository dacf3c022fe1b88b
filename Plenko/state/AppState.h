// The one observable model of the application. It owns every long-lived service (the job
// list, the model runners, the photo analyser and finder, the shrink engines and their
// settings, the maintenance, optimizer and permission models), holds all window-level state
// (the page, the scan progress, the alert, the toast, pending confirmations, the Quick Look
// selection) and the scan settings, and it is where a scan is started and followed
// (AppStateScan.cpp), Quick Look is driven (AppStateQuickLook.cpp), items go to the Trash and
// back (AppStateTrash.cpp), rules are added (AppStateRules.cpp) and items are handed to the
// shrink queues (AppStateShrink.cpp).
//
// Publication: every observable field has a signal that is emitted only when an assignment
// changes the value (pendingTrash and pendingArchive have no equality and always emit).
// Assigning `revision` always reloads the lifetime savings; assigning any scan setting always
// writes all eight to the settings store. Services that reach back hold it weakly.
//
// GUI thread only: every method runs there; blocking work runs in tasks off it that come back
// to write.
#pragma once

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUuid>
#include <QVariant>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "Activity.h"
#include "BatchNames.h"
#include "Page.h"
#include "RulePreview.h"
#include "ScanProgress.h"
#include "Toast.h"
#include "TrashRequest.h"

class Core;
class Defaults;
class DocSettings;
class EmbedRunner;
class ExtrasInstaller;
class IlvoRunner;
class KeepAwake;
class Maintenance;
class MediaSettings;
class Optimizer;
class Permissions;
class PhotosLibrary;
class ShrinkEncoder;
class ShrinkEngine;
class SimilarFinder;
class Trash;
class VisualAnalyzer;
class AppState;
struct QuickLookTask;
enum class ShrinkKind;

// What the post-scan chain starts; by default AppState's own runners. The chain itself (which
// step runs when, and its settings) is AppState's.
class PostScanPasses {
  public:
    virtual ~PostScanPasses() = default;
    // Photo analysis; `then` runs when its pass is over.
    virtual void startVisual(AppState& state, std::function<void()> then);
    // Whether the meaning index may run now: its automatic setting is on and the text tower
    // of the embedding model is installed.
    virtual bool embedCanIndex(AppState& state);
    // The meaning index; `then` runs when it is done or cannot run.
    virtual void startEmbed(AppState& state, std::function<void()> then);
    // The Ilvo decision model over the whole list.
    virtual void startIlvo(AppState& state);
};

class AppState : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString page READ pageName WRITE setPageName NOTIFY pageChanged)
    Q_PROPERTY(qint64 revision READ revision WRITE setRevision NOTIFY revisionChanged)
    Q_PROPERTY(QString error READ errorText NOTIFY errorChanged)
    Q_PROPERTY(bool hasError READ hasError NOTIFY errorChanged)
    Q_PROPERTY(QString toastText READ toastText NOTIFY toastChanged)
    Q_PROPERTY(QString toastUndoBatch READ toastUndoBatch NOTIFY toastChanged)
    Q_PROPERTY(bool hasToast READ hasToast NOTIFY toastChanged)
    Q_PROPERTY(bool trashSheetHosted READ trashSheetHosted WRITE setTrashSheetHosted NOTIFY trashSheetHostedChanged)
    Q_PROPERTY(QVariant lifetimeSaved READ lifetimeSavedVariant NOTIFY lifetimeSavedChanged)
    Q_PROPERTY(bool showOnboarding READ showOnboarding WRITE setShowOnboarding NOTIFY showOnboardingChanged)
    Q_PROPERTY(Activity* activity READ activity CONSTANT)
    Q_PROPERTY(QStringList roots READ roots WRITE setRoots NOTIFY rootsChanged)
    Q_PROPERTY(bool includeHidden READ includeHidden WRITE setIncludeHidden NOTIFY includeHiddenChanged)
    Q_PROPERTY(bool oneFilesystem READ oneFilesystem WRITE setOneFilesystem NOTIFY oneFilesystemChanged)
    Q_PROPERTY(bool readLastUsed READ readLastUsed WRITE setReadLastUsed NOTIFY readLastUsedChanged)
    Q_PROPERTY(bool findDupes READ findDupes WRITE setFindDupes NOTIFY findDupesChanged)
    Q_PROPERTY(qint64 dupMinKB READ dupMinKB WRITE setDupMinKB NOTIFY dupMinKBChanged)
    Q_PROPERTY(bool ilvoAuto READ ilvoAuto WRITE setIlvoAuto NOTIFY ilvoAutoChanged)
    Q_PROPERTY(bool visionAuto READ visionAuto WRITE setVisionAuto NOTIFY visionAutoChanged)

  public:
    // What the state is built over. Every member left empty takes the application's own:
    // Core::shared(), Defaults::standard(), KeepAwake::system(), cv_scan_cancel,
    // Core::supportDir, the runners as post-scan passes, SelfTest::run,
    // GemmaEmbedEngine::smokeAndExit, the photo library's resetCache(), 250 ms,
    // Trash::system(), PhotosLibrary::shared(), QDesktopServices::openUrl, the meaning-index
    // runner's query vector, the engines' own encoders. Tests fill some in; what they give
    // must outlive the state (and its tasks).
    struct Deps {
        Core* core = nullptr;
        Defaults* defaults = nullptr;
        KeepAwake* keepAwake = nullptr;
        std::function<void()> cancelScan;
        std::function<QString()> supportDir;
        std::shared_ptr<PostScanPasses> passes;
        std::function<void(AppState&, const QString&)> selfTest;
        std::function<void(const QString&)> embedSmoke;
        std::function<void()> resetPhotosCache;
        std::chrono::milliseconds pollInterval{250};
        Trash* trash = nullptr;
        PhotosLibrary* photos = nullptr;
        std::function<void(const QUrl&)> openURL;
        std::function<QCoro::Task<std::vector<float>>(QString)> embedQuery;
        std::function<std::vector<std::unique_ptr<ShrinkEncoder>>(ShrinkKind)> shrinkEncoders;
    };

    // Builds everything in the start-up order: window state, services, the settings, the core
    // open (its failure becomes `error`), the first progress read, the retired-model clean-up,
    // the wiring, the launch switches, onboarding and the first savings load.
    explicit AppState(Deps deps, QObject* parent = nullptr);
    explicit AppState(QObject* parent = nullptr);
    ~AppState() override;

    // --- window state
    Page page() const { return m_page; }
    void setPage(Page page);
    QString pageName() const { return Pages::rawValue(m_page); }
    void setPageName(const QString& name);  // unknown names are ignored

    const std::optional<ScanProgress>& progress() const { return m_progress; }
    void setProgress(const std::optional<ScanProgress>& progress);

    qint64 revision() const { return m_revision; }
    void setRevision(qint64 revision);

    const std::optional<QString>& error() const { return m_error; }
    void setError(const std::optional<QString>& error);
    QString errorText() const { return m_error.value_or(QString()); }
    bool hasError() const { return m_error.has_value(); }
    Q_INVOKABLE void clearError() { setError(std::nullopt); }

    const std::optional<Toast>& toast() const { return m_toast; }
    void setToast(const std::optional<Toast>& toast);
    QString toastText() const { return m_toast ? m_toast->text : QString(); }
    QString toastUndoBatch() const { return m_toast ? m_toast->undoBatch.value_or(QString()) : QString(); }
    bool hasToast() const { return m_toast.has_value(); }
    Q_INVOKABLE void clearToast() { setToast(std::nullopt); }

    const std::optional<TrashRequest>& pendingTrash() const { return m_pendingTrash; }
    void setPendingTrash(const std::optional<TrashRequest>& request);
    const std::optional<ArchiveRequest>& pendingArchive() const { return m_pendingArchive; }
    void setPendingArchive(const std::optional<ArchiveRequest>& request);

    bool trashSheetHosted() const { return m_trashSheetHosted; }
    void setTrashSheetHosted(bool hosted);

    const std::optional<QUrl>& quickLookURL() const { return m_quickLookURL; }
    void setQuickLookURL(const std::optional<QUrl>& url);
    const QList<QUrl>& quickLookItems() const { return m_quickLookItems; }
    void setQuickLookItems(const QList<QUrl>& items);

    const std::optional<QString>& focusPath() const { return m_focusPath; }
    void setFocusPath(const std::optional<QString>& path);
    const std::optional<QStringList>& focusKinds() const { return m_focusKinds; }
    void setFocusKinds(const std::optional<QStringList>& kinds);

    // The job of the running scan; none between scans.
    const std::optional<QUuid>& scanJob() const { return m_scanJob; }

    const std::optional<qint64>& lifetimeSaved() const { return m_lifetimeSaved; }
    QVariant lifetimeSavedVariant() const;
    bool showOnboarding() const { return m_showOnboarding; }
    void setShowOnboarding(bool show);

    // --- services (constant)
    Activity* activity() const { return m_activity.get(); }
    IlvoRunner* ilvo() const { return m_ilvo.get(); }
    EmbedRunner* embed() const { return m_embed.get(); }
    SimilarFinder* similar() const { return m_similar.get(); }
    VisualAnalyzer* visual() const { return m_visual.get(); }
    ExtrasInstaller* extras() const { return m_extras.get(); }
    Maintenance* maintenance() const { return m_maintenance.get(); }
    Optimizer* optimizer() const { return m_optimizer.get(); }
    Permissions* permissions() const { return m_permissions.get(); }
    MediaSettings* mediaSettings() const { return m_mediaSettings.get(); }
    DocSettings* docSettings() const { return m_docSettings.get(); }
    ShrinkEngine* shrinkMedia() const { return m_shrinkMedia.get(); }
    ShrinkEngine* shrinkDocs() const { return m_shrinkDocs.get(); }

    // --- scan settings; every assignment writes all eight to the settings store
    QStringList roots() const { return m_roots; }
    void setRoots(const QStringList& roots);
    bool includeHidden() const { return m_includeHidden; }
    void setIncludeHidden(bool on);
    bool oneFilesystem() const { return m_oneFilesystem; }
    void setOneFilesystem(bool on);
    bool readLastUsed() const { return m_readLastUsed; }
    void setReadLastUsed(bool on);
    bool findDupes() const { return m_findDupes; }
    void setFindDupes(bool on);
    qint64 dupMinKB() const { return m_dupMinKB; }
    void setDupMinKB(qint64 kb);
    bool ilvoAuto() const { return m_ilvoAuto; }
    void setIlvoAuto(bool on);
    bool visionAuto() const { return m_visionAuto; }
    void setVisionAuto(bool on);

    // --- actions
    // Starts a scan of `roots` (none: the configured roots) and follows it to its end: the
    // alert when nothing is left to scan, a toast when the core refuses, else a keep-awake job
    // whose Stop cancels the scan, and the poll loop.
    void scan(const std::optional<QStringList>& roots = std::nullopt);
    Q_INVOKABLE void scanNow() { scan(); }

    // Reloads `lifetimeSaved` from the savings summary in a task; returns at once. The last
    // answer to arrive wins; a failed load changes nothing.
    void refreshSaved();

    // --- Quick Look (AppStateQuickLook.cpp). The preview is open while quickLookURL is set.
    // Opens it on `current` (none: the first path) over `paths`, or closes it when it is open.
    // Photo-library items are exported first: the preview opens on the one item, then gets
    // the first 60 paths of the list.
    void toggleQuickLook(const QStringList& paths, const std::optional<QString>& current = std::nullopt);
    // Moves an open preview to `path` (the list's selection follows the keyboard); nothing
    // while it is closed.
    void quickLookFollow(const QString& path);

    // --- the Trash (AppStateTrash.cpp). None of them throws: every outcome is reported in
    // the job list, the toast and the alert.
    // Moves the request's files to the Trash one after another off the GUI thread and records
    // them as one batch; Photos-library items are deleted from the library after the files.
    QCoro::Task<void> performTrash(TrashRequest request);
    // Deletes Photos-library items (they go to the library's Recently Deleted).
    QCoro::Task<void> deleteFromPhotos(QList<TrashItem> items);
    // Puts back every file of the batch that is still in the Trash, never over anything.
    QCoro::Task<void> undo(QString batch);

    // --- rules (AppStateRules.cpp)
    // Adds a glob rule; a refusal is shown in the alert. Never throws.
    QCoro::Task<void> addRule(QString kind, QString pattern, std::optional<QString> note = std::nullopt);
    // Embeds the description and adds the meaning rule with its vector; throws CoreError or
    // the embedding's error.
    QCoro::Task<void> addSemanticRule(QString kind, QString description, double strictness);
    // What a meaning rule would match, adding nothing; throws as addSemanticRule does.
    QCoro::Task<RulePreview> previewSemanticRule(QString description, double strictness);

    // --- the shrink hand-off (AppStateShrink.cpp); items are (path, size) pairs
    // Queues the items and shows the Shrink page that received them.
    void compress(const QList<TrashItem>& items);
    // Queues the items and says so in a toast; the page stays.
    void addToShrinker(const QList<TrashItem>& items);
    // Asks the main window to confirm archiving the folder, or explains in the alert why it
    // may not be archived.
    void requestArchive(const QString& path, qint64 size, DocSettings::ArchiveFormat format);
    // Opens the Browse page on the folder.
    void showInFolderMap(const QString& path);

    // The display form of a path: the home folder's path at its start becomes "~".
    static QString displayPath(const QString& path);

  signals:
    void pageChanged();
    void progressChanged();
    void revisionChanged();
    void errorChanged();
    void toastChanged();
    void pendingTrashChanged();
    void pendingArchiveChanged();
    void trashSheetHostedChanged();
    void quickLookURLChanged();
    void quickLookItemsChanged();
    void focusPathChanged();
    void focusKindsChanged();
    void scanJobChanged();
    void lifetimeSavedChanged();
    void showOnboardingChanged();
    void rootsChanged();
    void includeHiddenChanged();
    void oneFilesystemChanged();
    void readLastUsedChanged();
    void findDupesChanged();
    void dupMinKBChanged();
    void ilvoAutoChanged();
    void visionAutoChanged();

  private:
    void readSettings();
    void save();
    void removeMobileCLIPOnce();
    void setScanJob(const std::optional<QUuid>& job);
    void setLifetimeSaved(qint64 bytes);

    // The scan loop (AppStateScan.cpp).
    void poll();
    // One turn's work after the read: publish, update the job; true while the scan runs.
    bool pollTurn(const std::optional<ScanProgress>& record);
    void updateScanJob(const ScanProgress& record);
    void endScan(const ScanProgress& record);
    void postScanVisual();
    void postScanEmbed();
    void postScanIlvo();
    static QCoro::Task<void> pollLoop(QPointer<AppState> self, quint64 generation);
    static QCoro::Task<void> loadSaved(QPointer<AppState> self, Core* core);

    // Quick Look (AppStateQuickLook.cpp).
    static QCoro::Task<std::optional<QUrl>> quickLookFile(QPointer<AppState> self, std::shared_ptr<QuickLookTask> task,
                                                          QString path, bool quiet);
    static QCoro::Task<void> quickLookOpen(QPointer<AppState> self, std::shared_ptr<QuickLookTask> task, QString shown,
                                           QStringList list);
    static QCoro::Task<void> quickLookMove(QPointer<AppState> self, std::shared_ptr<QuickLookTask> task, QString path);

    // The Trash (AppStateTrash.cpp).
    static QCoro::Task<void> trashTask(QPointer<AppState> self, TrashRequest request);
    static QCoro::Task<void> photosTask(QPointer<AppState> self, QList<TrashItem> items);
    static QCoro::Task<void> undoTask(QPointer<AppState> self, QString batch);

    // Rules (AppStateRules.cpp).
    static QCoro::Task<void> addRuleTask(QPointer<AppState> self, Core* core, QString kind, QString pattern,
                                         std::optional<QString> note);

    // The shrink hand-off (AppStateShrink.cpp): how many jobs each queue gained.
    std::pair<qsizetype, qsizetype> queueForShrink(const QList<TrashItem>& items);

    Core* m_core;
    Defaults* m_defaults;
    std::function<void()> m_cancelScan;
    std::function<QString()> m_supportDir;
    std::shared_ptr<PostScanPasses> m_passes;
    std::function<void()> m_resetPhotosCache;
    std::chrono::milliseconds m_pollInterval;
    Trash* m_trash;
    PhotosLibrary* m_photos;
    std::function<void(const QUrl&)> m_openURL;
    std::function<QCoro::Task<std::vector<float>>(QString)> m_embedQuery;

    Page m_page = Page::home;
    std::optional<ScanProgress> m_progress;
    qint64 m_revision = 0;
    std::optional<QString> m_error;
    std::optional<Toast> m_toast;
    std::optional<TrashRequest> m_pendingTrash;
    std::optional<ArchiveRequest> m_pendingArchive;
    bool m_trashSheetHosted = false;
    std::optional<QUrl> m_quickLookURL;
    QList<QUrl> m_quickLookItems;
    std::shared_ptr<QuickLookTask> m_quickLookTask;  // the running Photos export, if any
    std::optional<QString> m_focusPath;
    std::optional<QStringList> m_focusKinds;

    std::unique_ptr<Activity> m_activity;
    std::unique_ptr<IlvoRunner> m_ilvo;
    std::unique_ptr<EmbedRunner> m_embed;
    std::unique_ptr<SimilarFinder> m_similar;
    std::unique_ptr<VisualAnalyzer> m_visual;
    std::unique_ptr<ExtrasInstaller> m_extras;
    std::unique_ptr<Maintenance> m_maintenance;
    std::unique_ptr<Optimizer> m_optimizer;
    std::unique_ptr<Permissions> m_permissions;
    std::unique_ptr<MediaSettings> m_mediaSettings;
    std::unique_ptr<DocSettings> m_docSettings;
    std::unique_ptr<ShrinkEngine> m_shrinkMedia;
    std::unique_ptr<ShrinkEngine> m_shrinkDocs;

    std::optional<QUuid> m_scanJob;
    std::optional<qint64> m_lifetimeSaved;
    bool m_showOnboarding = false;

    QStringList m_roots;
    bool m_includeHidden = true;
    bool m_oneFilesystem = true;
    bool m_readLastUsed = true;
    bool m_findDupes = true;
    qint64 m_dupMinKB = 4;
    bool m_ilvoAuto = false;
    bool m_visionAuto = true;

    // The running poll loop is the one whose generation is current; a new loop moves it on,
    // which ends the old one at its next turn.
    quint64 m_pollGeneration = 0;

    BatchNames m_batchNames;
};
