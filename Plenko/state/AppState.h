// The one observable model of the application. It holds the window-level state (the page, the
// revision, the alert, the toast, pending confirmations, the focus of the folder map, the
// lifetime savings, onboarding) and four parts of its own: the scan settings (ScanSettings),
// the scan and its post-scan chain (ScanRun), the Trash and undo (TrashActions) and Quick Look
// (QuickLookState). The job list and the long-lived services are built and owned by the
// composition root (Plenko/app/AppRoot.h), which hands the state what it uses. Rules are added
// here (AppStateRules.cpp) and items handed to the shrink queues (AppStateShrink.cpp).
//
// Publication: every observable field has a signal that is emitted only when an assignment
// changes the value (pendingTrash and pendingArchive have no equality and always emit).
// Assigning `revision` always reloads the lifetime savings. Services that reach back hold it
// weakly.
//
// GUI thread only: every method runs there; blocking work runs in tasks off it that come back
// to write.
#pragma once

#include <QtQml/qqmlregistration.h>

#include <QCoroTask>
#include <QDir>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "Activity.h"
#include "IndexRevision.h"
#include "Notices.h"
#include "Page.h"
#include "QuickLookState.h"
#include "RulePreview.h"
#include "ScanRun.h"
#include "ScanSettings.h"
#include "Toast.h"
#include "TrashActions.h"
#include "TrashRequest.h"

class Core;
class Defaults;
class PhotosLibrary;
class Trash;

class AppState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("AppState is created once by the application")
    Q_PROPERTY(QString page READ pageName WRITE setPageName NOTIFY pageChanged)
    Q_PROPERTY(qint64 revision READ revision WRITE setRevision NOTIFY revisionChanged)
    Q_PROPERTY(QString error READ errorText NOTIFY errorChanged)
    Q_PROPERTY(bool hasError READ hasError NOTIFY errorChanged)
    Q_PROPERTY(QString errorTitle READ errorTitle NOTIFY errorChanged)
    Q_PROPERTY(QString toastText READ toastText NOTIFY toastChanged)
    Q_PROPERTY(QString toastUndoBatch READ toastUndoBatch NOTIFY toastChanged)
    Q_PROPERTY(bool hasToast READ hasToast NOTIFY toastChanged)
    Q_PROPERTY(
        bool trashSheetHosted READ trashSheetHosted WRITE setTrashSheetHosted NOTIFY trashSheetHostedChanged)
    Q_PROPERTY(QVariant lifetimeSaved READ lifetimeSavedVariant NOTIFY lifetimeSavedChanged)
    Q_PROPERTY(bool showOnboarding READ showOnboarding WRITE setShowOnboarding NOTIFY showOnboardingChanged)
    Q_PROPERTY(Activity* activity READ activity CONSTANT)
    Q_PROPERTY(ScanSettings* scanSettings READ scanSettings CONSTANT)
    Q_PROPERTY(ScanRun* scanRun READ scanRun CONSTANT)
    Q_PROPERTY(TrashActions* trashActions READ trashActions CONSTANT)
    Q_PROPERTY(QuickLookState* quickLook READ quickLook CONSTANT)
    // The item the preview window shows (empty: closed) and the items it steps through.
    Q_PROPERTY(QUrl quickLookURL READ quickLookURL WRITE setQuickLookURL NOTIFY quickLookURLChanged)
    Q_PROPERTY(QList<QUrl> quickLookItems READ quickLookItems NOTIFY quickLookItemsChanged)
    Q_PROPERTY(Permissions* permissions READ permissions CONSTANT)
    Q_PROPERTY(IndexRevision* indexRevision READ indexRevision CONSTANT)
    Q_PROPERTY(Notices* notices READ notices CONSTANT)
    Q_MOC_INCLUDE("Permissions.h")

  public:
    // What the state is built over; every reference must outlive the state (and its tasks).
    struct Parts {
        Core& core;
        Defaults& defaults;
        Activity& activity;
        Trash& trash;
        PhotosLibrary& photos;
        Permissions& permissions;
        // Runs once the core has opened (what a killed run left half done is settled there).
        std::function<void()> opened{};
        ScanRun::Links scan{};
        std::function<void(const QUrl&)> openURL{};
        // The vector of a meaning rule's description.
        std::function<QCoro::Task<std::vector<float>>(QString)> embedQuery{};
        // Hands items to the shrink queues; how many jobs the media and the document queue
        // gained.
        std::function<std::pair<qsizetype, qsizetype>(const QList<TrashItem>&)> queueForShrink{};
        // Whether a shrink queue takes a file: the shrink rules allow it and an encoder of
        // either queue handles it.
        std::function<bool(const QString&)> shrinkable{};
        // Whether a folder may be archived here.
        std::function<bool(const QString&)> canArchive{};
    };

    // Builds the window state with its initial values, the scan settings, the core open (its
    // failure becomes `error`), the first progress read, the Trash and Quick Look.
    explicit AppState(Parts parts, QObject* parent = nullptr);
    ~AppState() override;

    // --- window state
    Page page() const { return m_page; }
    void setPage(Page page);
    QString pageName() const { return Pages::rawValue(m_page); }
    void setPageName(const QString& name);  // unknown names are ignored

    qint64 revision() const { return m_indexRevision.value(); }
    void setRevision(qint64 revision);

    const std::optional<QString>& error() const { return m_notices.error(); }
    void setError(const std::optional<QString>& error);
    QString errorText() const { return error().value_or(QString()); }
    bool hasError() const { return error().has_value(); }
    // The alert's own title; empty for the general one.
    QString errorTitle() const { return m_notices.errorTitle().value_or(QString()); }
    Q_INVOKABLE void clearError() { setError(std::nullopt); }

    const std::optional<Toast>& toast() const { return m_notices.toast(); }
    void setToast(const std::optional<Toast>& toast);
    QString toastText() const { return toast() ? toast()->text : QString(); }
    QString toastUndoBatch() const { return toast() ? toast()->undoBatch.value_or(QString()) : QString(); }
    bool hasToast() const { return toast().has_value(); }
    Q_INVOKABLE void clearToast() { setToast(std::nullopt); }

    const std::optional<TrashRequest>& pendingTrash() const { return m_pendingTrash; }
    void setPendingTrash(const std::optional<TrashRequest>& request);
    const std::optional<ArchiveRequest>& pendingArchive() const { return m_pendingArchive; }
    void setPendingArchive(const std::optional<ArchiveRequest>& request);

    bool trashSheetHosted() const { return m_trashSheetHosted; }
    void setTrashSheetHosted(bool hosted);

    const std::optional<QString>& focusPath() const { return m_focusPath; }
    void setFocusPath(const std::optional<QString>& path);
    const std::optional<QStringList>& focusKinds() const { return m_focusKinds; }
    void setFocusKinds(const std::optional<QStringList>& kinds);

    const std::optional<qint64>& lifetimeSaved() const { return m_lifetimeSaved; }
    QVariant lifetimeSavedVariant() const;
    bool showOnboarding() const { return m_showOnboarding; }
    void setShowOnboarding(bool show);

    // --- the state's own parts (constant)
    ScanSettings* scanSettings() const { return m_scanSettings.get(); }
    ScanRun* scanRun() const { return m_scanRun.get(); }
    TrashActions* trashActions() const { return m_trashActions.get(); }
    QuickLookState* quickLook() const { return m_quickLook.get(); }
    QUrl quickLookURL() const;
    void setQuickLookURL(const QUrl& url);  // an empty URL closes the preview
    QList<QUrl> quickLookItems() const;

    // --- parts (constant)
    // The bridge to the core that this state and its pages send their requests through.
    Core* core() const { return m_core; }
    // The index revision and the alert and toast, for a model that uses only those.
    IndexRevision* indexRevision() const { return &m_indexRevision; }
    Notices* notices() const { return &m_notices; }
    Activity* activity() const { return &m_activity; }
    // The user defaults the state reads and writes.
    Defaults* defaults() const { return m_defaults; }
    // The permission model, for the views.
    Permissions* permissions() const;

    // --- actions
    // The launch switches ("startPage", "autoScan"), whether onboarding shows and the first
    // savings load; once, after the services are wired.
    void launch();
    // Reloads `lifetimeSaved` from the savings summary in a task; returns at once. The last
    // answer to arrive wins; a failed load changes nothing.
    void refreshSaved();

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
    // Whether the file at `path` would be queued: the shrink rules allow it and an encoder of
    // either queue takes it. False when the state was built without the queues.
    bool shrinkable(const QString& path) const;
    // Asks the main window to confirm archiving the folder, or explains in the alert why it
    // may not be archived.
    void requestArchive(const QString& path, qint64 size, ArchiveFormat format);
    // Opens the Browse page on the folder.
    void showInFolderMap(const QString& path);

  signals:
    void pageChanged();
    void quickLookURLChanged();
    void quickLookItemsChanged();
    void revisionChanged();
    void errorChanged();
    void toastChanged();
    void pendingTrashChanged();
    void pendingArchiveChanged();
    void trashSheetHostedChanged();
    void focusPathChanged();
    void focusKindsChanged();
    void lifetimeSavedChanged();
    void showOnboardingChanged();

  private:
    void setLifetimeSaved(qint64 bytes);

    static QCoro::Task<void> loadSaved(QPointer<AppState> self, Core* core);

    // Rules (AppStateRules.cpp).
    static QCoro::Task<void> addRuleTask(QPointer<AppState> self, Core* core, QString kind, QString pattern,
                                         std::optional<QString> note);

    Core* m_core;
    Defaults* m_defaults;
    Activity& m_activity;
    Permissions& m_permissions;
    std::function<QCoro::Task<std::vector<float>>(QString)> m_embedQuery;
    std::function<std::pair<qsizetype, qsizetype>(const QList<TrashItem>&)> m_queueForShrink;
    std::function<bool(const QString&)> m_shrinkable;
    std::function<bool(const QString&)> m_canArchive;

    Page m_page = Page::home;
    mutable IndexRevision m_indexRevision;
    mutable Notices m_notices;
    std::optional<TrashRequest> m_pendingTrash;
    std::optional<ArchiveRequest> m_pendingArchive;
    bool m_trashSheetHosted = false;
    std::optional<QString> m_focusPath;
    std::optional<QStringList> m_focusKinds;

    std::unique_ptr<ScanSettings> m_scanSettings;
    std::unique_ptr<ScanRun> m_scanRun;
    std::unique_ptr<TrashActions> m_trashActions;
    std::unique_ptr<QuickLookState> m_quickLook;

    std::optional<qint64> m_lifetimeSaved;
    bool m_showOnboarding = false;
};
