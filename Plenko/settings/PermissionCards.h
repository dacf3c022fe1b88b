// What the permissions panel shows: one card per kind of access Plenko depends on or may use,
// each with its status, the pill's labels, the explanation, the folder labels and the buttons
// that fix it, all read from the Permissions model and rebuilt whenever it changes. The panel
// checks nothing itself; its buttons ask the model to re-check or request access. On Linux the
// settings panes the model names have no target, except the desktop's network settings, so
// only that button opens anything outside Plenko. Given the application state, it also reads
// what the last scans skipped (again at every revision): a place of the home a scan was refused
// turns the file-access card to "Not granted" and names the place, as no sandbox stands in the
// way outside one and the card would otherwise say nothing is needed. GUI thread only.
#pragma once

#include <QtQml/qqmlregistration.h>

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include "Permissions.h"
#include "Rule.h"

class AppState;
class Core;

class PermissionCards : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(Permissions* permissions READ permissions WRITE setPermissions NOTIFY permissionsChanged)
    // Where the skipped list is read from; none: no list, the cards follow the model alone.
    Q_PROPERTY(AppState* appState READ appState WRITE setAppState NOTIFY appStateChanged)
    Q_MOC_INCLUDE("AppState.h")
    // Each card: id, icon, title, status (Permissions::Status), text, okLabel, badLabel,
    // pillText, pillTone, caption (may be ""), folders ([{name, path, ok}], card "folders" only) and buttons
    // ([{action, text}]). Shares `changed`.
    Q_PROPERTY(QVariantList cards READ cards NOTIFY changed)

  public:
    explicit PermissionCards(QObject* parent = nullptr);

    Permissions* permissions() const { return m_permissions; }
    void setPermissions(Permissions* permissions);

    AppState* appState() const;
    void setAppState(AppState* state);

    QVariantList cards() const;

    // The places of the home (`home` itself included) that `skipped` says a scan was refused
    // access to, in the list's order.
    static QStringList refusedInHome(const QList<SkippedItem>& skipped, const QString& home);
    // The file-access card's caption naming `places` (paths as shown); "" for none.
    static QString refusedCaption(const QStringList& places);

    // Runs a card button's action ("requestFolders", "requestPhotos", "openNetworkSettings")
    // or "refresh" (Check Again); unknown actions do nothing.
    Q_INVOKABLE void trigger(const QString& action);

    // The combined status of the protected folders: granted with the sandbox's access or when
    // every folder is granted or not needed, denied when one is denied, unknown otherwise.
    static Permissions::Status folderStatus(Permissions::Status fullDisk,
                                            const QList<Permissions::Folder>& folders);

    // The pill's text and its colour ("secondary", "green" or "orange") for a status.
    static QString pillText(int status, const QString& okLabel = QStringLiteral("Granted"),
                            const QString& badLabel = QStringLiteral("Not granted"));
    static QString pillTone(int status);

  signals:
    void permissionsChanged();
    void appStateChanged();
    void changed();

  private:
    void reload();
    void setRefused(QStringList refused);
    static QCoro::Task<void> load(QPointer<PermissionCards> self, Core* core);

    QPointer<Permissions> m_permissions;
    QPointer<AppState> m_state;
    QStringList m_refused;  // absolute paths, from the last load
};
