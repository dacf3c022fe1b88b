// What the permissions panel shows: one card per kind of access Plenko depends on or may use,
// each with its status, the pill's labels, the explanation, the folder labels and the buttons
// that fix it, all read from the Permissions model and rebuilt whenever it changes. The panel
// checks nothing itself; its buttons ask the model to re-check or request access. On Linux the
// settings panes the model names have no target, except the desktop's network settings, so
// only that button opens anything outside Plenko. GUI thread only.
#pragma once

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>

#include "Permissions.h"

class PermissionCards : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(Permissions* permissions READ permissions WRITE setPermissions NOTIFY permissionsChanged)
    // Each card: id, icon, title, status (Permissions::Status), text, okLabel, badLabel,
    // pillText, pillTone, caption (may be ""), folders ([{name, path, ok}], card "folders" only) and buttons
    // ([{action, text}]). Shares `changed`.
    Q_PROPERTY(QVariantList cards READ cards NOTIFY changed)

  public:
    explicit PermissionCards(QObject* parent = nullptr);

    Permissions* permissions() const { return m_permissions; }
    void setPermissions(Permissions* permissions);

    QVariantList cards() const;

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
    void changed();

  private:
    QPointer<Permissions> m_permissions;
};
