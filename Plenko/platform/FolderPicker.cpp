/*
 * Sends an OpenFile call to the desktop portal for each pick() and turns the Response signal that
 * comes later into picked() or cancelled(). The call's own reply is used just to notice an error,
 * which leads to dialogNeeded(), as does a bus that is not connected. A PortalResponse listens
 * from before the call is sent, keeps the start folder for that fallback, and goes once it has
 * handled the signal or the call has failed.
 */
#include "FolderPicker.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QRandomGenerator>
#include <QUrl>
#include <QVariantMap>

namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kChooser = QStringLiteral("org.freedesktop.portal.FileChooser");
const QString kRequest = QStringLiteral("org.freedesktop.portal.Request");

// Receives the one Response signal of a portal request and hands it to the picker.
class PortalResponse final : public QObject {
    Q_OBJECT
  public:
    PortalResponse(FolderPicker* picker, QString startFolder)
        : QObject(picker), m_picker(picker), m_startFolder(std::move(startFolder)) {}

    QString startFolder() const { return m_startFolder; }

  public slots:
    void response(uint code, const QVariantMap& results) {
        // 0: confirmed; 1: cancelled by the user; 2: ended some other way.
        if (code != 0) {
            emit m_picker->cancelled();
        } else {
            QStringList paths;
            for (const QString& uri : results.value(QStringLiteral("uris")).toStringList()) {
                const QUrl url(uri);
                if (url.isLocalFile()) paths.append(url.toLocalFile());
            }
            // A confirmed choice that leaves no local path counts as cancelled, so picked() never
            // carries an empty list.
            if (paths.isEmpty())
                emit m_picker->cancelled();
            else
                emit m_picker->picked(paths);
        }
        // Deferred because this slot is still running on the object.
        deleteLater();
    }

  private:
    FolderPicker* m_picker;
    QString m_startFolder;
};

}  // namespace

FolderPicker& FolderPicker::system() {
    static auto* picker = new PortalFolderPicker();
    return *picker;
}

PortalFolderPicker::PortalFolderPicker(const QString& busAddress, QObject* parent) : FolderPicker(parent) {
    if (!busAddress.isEmpty()) {
        // Qt finds connections by name, so the object's address keeps two living pickers from
        // sharing one.
        m_connectionName = QStringLiteral("plenko-folder-picker-%1").arg(quintptr(this));
        QDBusConnection::connectToBus(busAddress, m_connectionName);
    }
}

PortalFolderPicker::~PortalFolderPicker() {
    if (!m_connectionName.isEmpty()) QDBusConnection::disconnectFromBus(m_connectionName);
}

void PortalFolderPicker::pick(const QString& startFolder) {
    QDBusConnection bus =
        m_connectionName.isEmpty() ? QDBusConnection::sessionBus() : QDBusConnection(m_connectionName);
    if (!bus.isConnected()) {
        emit dialogNeeded(startFolder);
        return;
    }
    // The request's object path is known before the call from our token, so the answer cannot
    // arrive before we listen for it.
    const QString token = QStringLiteral("plenko%1").arg(QRandomGenerator::global()->generate());
    // The portal builds request paths from the caller's unique bus name: ":1.42" loses its colon
    // and turns into "1_42".
    QString sender = bus.baseService().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    const QString handle = QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
    auto* answer = new PortalResponse(this, startFolder);
    bus.connect(kService, handle, kRequest, QStringLiteral("Response"), answer,
                SLOT(response(uint, QVariantMap)));

    QByteArray folder = startFolder.toUtf8();
    folder.append('\0');  // the portal takes a NUL-terminated byte string
    // The token must be the one in `handle` above, or the Response would arrive on a path that
    // nothing listens to.
    const QVariantMap options{{QStringLiteral("handle_token"), token},
                              {QStringLiteral("directory"), true},
                              {QStringLiteral("multiple"), true},
                              {QStringLiteral("current_folder"), folder}};
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kChooser, QStringLiteral("OpenFile"));
    call << QString() << QStringLiteral("Add Folders") << options;
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, answer, watcher] {
        watcher->deleteLater();
        // Success means just that the request was taken; the user's choice still comes through
        // `answer`.
        if (!watcher->isError()) return;
        // No portal on this bus: the view's own dialog takes over.
        const QString start = answer->startFolder();
        // After a failed call the listener has nothing to wait for; the start folder is copied out
        // before it goes.
        delete answer;
        emit dialogNeeded(start);
    });
}

#include "FolderPicker.moc"
