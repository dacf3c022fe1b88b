// The main window's side of the application state: what the window shows and what its
// controls do, for MainWindow.qml to lay out. It keeps no state of its own beyond its links:
// the page, the scan, the alert, the toast and the pending confirmations all live in AppState.
//
// - Sidebar: rows from SidebarModel; a selection of an empty or the current page changes
//   nothing; while History shows, no row is selected; the footer's History button opens it.
// - Toolbar: the scan button is Stop Scan while a scan runs, else Scan, with its help text.
// - Footer: the automatic-proxy and Full Disk Access warnings follow the permission model
//   (properties "proxyRisk" and "fullDisk" once it has them); both open Plenko's own
//   Settings › Permissions.
// - Sheets: the trash sheet while a request is pending and no other sheet hosts it, with a
//   TrashConfirmModel for that request; the archive confirmation while an archive request
//   is pending.
// - Start: start() reopens the windows named by the user default "openWindow" and runs the
//   daily update check unless onboarding shows.
//
// One per main window; GUI thread only.
#pragma once

#include <QtQml/qqmlregistration.h>

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

#include "Page.h"
#include "TrashRequest.h"

class AppState;
class Core;
class Defaults;
class TrashConfirmModel;
class SidebarModel;
class ToastController;
class DelayClock;
class UpdateChecker;

class ContentModel final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("One is made for each main window")
    Q_PROPERTY(QString windowTitle READ windowTitle NOTIFY pageChanged)
    Q_PROPERTY(QString pageIcon READ pageIcon NOTIFY pageChanged)
    // The current page's raw value; the selected sidebar row's, or empty while History shows.
    Q_PROPERTY(QString page READ page NOTIFY pageChanged)
    Q_PROPERTY(QString selectedRow READ selectedRow NOTIFY pageChanged)
    Q_PROPERTY(bool historyShown READ historyShown NOTIFY pageChanged)
    Q_PROPERTY(QObject* sidebar READ sidebar CONSTANT)
    Q_PROPERTY(QObject* toast READ toast CONSTANT)
    // The scan button; all follow the scan progress (and the roots for the help text).
    Q_PROPERTY(bool scanning READ scanning NOTIFY scanButtonChanged)
    Q_PROPERTY(QString scanButtonTitle READ scanButtonTitle NOTIFY scanButtonChanged)
    Q_PROPERTY(QString scanButtonIcon READ scanButtonIcon NOTIFY scanButtonChanged)
    Q_PROPERTY(QString scanHelp READ scanHelp NOTIFY scanButtonChanged)
    Q_PROPERTY(bool proxyWarning READ proxyWarning NOTIFY permissionsChanged)
    Q_PROPERTY(bool fullDiskWarning READ fullDiskWarning NOTIFY permissionsChanged)
    Q_PROPERTY(bool trashSheetShown READ trashSheetShown NOTIFY trashSheetChanged)
    Q_PROPERTY(QObject* trashConfirm READ trashConfirm NOTIFY trashSheetChanged)
    Q_PROPERTY(bool archiveShown READ archiveShown NOTIFY archiveChanged)
    Q_PROPERTY(QString archiveTitle READ archiveTitle NOTIFY archiveChanged)
    Q_PROPERTY(QString archiveMessage READ archiveMessage NOTIFY archiveChanged)

  public:
    // What the window reaches beyond the state; each must outlive the model. Empty functions
    // do nothing; a null update checker skips the check.
    struct Links {
        Defaults* defaults = nullptr;
        DelayClock* clock = nullptr;  // null: the system clock
        UpdateChecker* updates = nullptr;
        // The windows reopened from "openWindow" so far this launch (shared by every main
        // window); null: this window's own.
        QSet<QString>* reopened = nullptr;
        std::function<void(const QString& id)> openWindow;  // "about", "doc", "settings"
        std::function<void(const QString& batch)> undo;
        // Carries out a confirmed trash request; empty: confirming moves nothing.
        std::function<QCoro::Task<void>(TrashRequest)> performTrash;
        Core* core = nullptr;  // the trash sheet's protected check; null: Core::shared()
        std::function<void(const ArchiveRequest&)> archive;
        // The permission model whose risks the footer warns of; null: no warning.
        QObject* permissions = nullptr;
    };

    ContentModel(AppState* state, Links links, QObject* parent = nullptr);
    ~ContentModel() override;

    QString windowTitle() const;
    QString pageIcon() const;
    QString page() const;
    QString selectedRow() const;
    bool historyShown() const;
    QObject* sidebar() const;
    QObject* toast() const;
    ToastController* toastController() const { return m_toast.get(); }

    bool scanning() const;
    QString scanButtonTitle() const;
    QString scanButtonIcon() const;
    QString scanHelp() const;

    bool proxyWarning() const;
    bool fullDiskWarning() const;

    bool trashSheetShown() const;
    // The sheet's model for the pending request while the sheet shows, else null.
    QObject* trashConfirm() const;
    bool archiveShown() const;
    QString archiveTitle() const;
    QString archiveMessage() const;

    // The sidebar's selection: an empty id, an unknown one or the current page changes nothing.
    Q_INVOKABLE void select(const QString& pageId);
    Q_INVOKABLE void showHistory();
    // Stop Scan cancels the running scan, Scan scans the saved roots.
    Q_INVOKABLE void pressScanButton();
    // The two warnings' actions: Plenko's Settings › Permissions in place of the system's panes.
    Q_INVOKABLE void openNetworkSettings();
    Q_INVOKABLE void openFullDiskSettings();
    // The trash sheet closed: the request is dropped.
    Q_INVOKABLE void dismissTrashSheet();
    Q_INVOKABLE void confirmArchive();
    Q_INVOKABLE void dismissArchive();
    // The start task; returns at once, the update check goes on in the background.
    Q_INVOKABLE void start();

    // The pieces of an "openWindow" value, in order: split at every ",", empty pieces dropped,
    // nothing trimmed; only the ids of windows the start task opens ("about", "doc") are kept,
    // never "main", and an id already in `reopened` (opened once this launch) is skipped.
    // Each kept id is added to `reopened`.
    static QStringList windowsToReopen(const QString& setting, QSet<QString>& reopened);

    // The archive's extension: "tar.xz", "7z", "tar.zst".
    static QString archiveExtension(ArchiveFormat format);

  signals:
    void pageChanged();
    void scanButtonChanged();
    void permissionsChanged();
    void trashSheetChanged();
    void archiveChanged();

  private:
    static QCoro::Task<void> startTask(QPointer<ContentModel> self);
    void watchPermissions();
    void updateTrashSheet();
    QVariant permission(const char* name) const;

    QPointer<AppState> m_state;
    Links m_links;
    std::unique_ptr<SidebarModel> m_sidebar;
    std::unique_ptr<ToastController> m_toast;
    QSet<QString> m_ownReopened;
    QPointer<TrashConfirmModel> m_trashConfirm;
};
