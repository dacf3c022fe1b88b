/*
 * Asks the file manager over D-Bus to select the given files and falls back to opening the first
 * file's folder. show() filters the paths and sends the call; the reply handler then either
 * reports success or goes to openParent(). Without a bus connection the fallback runs at once, so
 * revealed() is emitted before show() returns.
 */
#include "Reveal.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QFileInfo>

namespace {

const QString kService = QStringLiteral("org.freedesktop.FileManager1");
const QString kPath = QStringLiteral("/org/freedesktop/FileManager1");

QDBusConnection connectionFor(const QString& name) {
    return name.isEmpty() ? QDBusConnection::sessionBus() : QDBusConnection(name);
}

}  // namespace

Reveal& Reveal::system() {
    static Reveal* instance = new Reveal();
    return *instance;
}

Reveal::Reveal(const QString& busAddress, FolderOpener openFolder, QObject* parent)
    : QObject(parent), m_openFolder(std::move(openFolder)) {
    if (!m_openFolder) m_openFolder = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    if (!busAddress.isEmpty()) {
        // Qt keeps connections by name for the whole process, so the object's address in
        // hexadecimal keeps two live instances apart. The destructor closes the connection by this
        // name.
        m_connectionName = QStringLiteral("plenko-reveal-%1").arg(quintptr(this), 0, 16);
        QDBusConnection::connectToBus(busAddress, m_connectionName);
    }
}

Reveal::~Reveal() {
    if (!m_connectionName.isEmpty()) QDBusConnection::disconnectFromBus(m_connectionName);
}

void Reveal::show(const QStringList& paths) {
    QStringList wanted;
    QStringList uris;
    for (const QString& p : paths) {
        if (p.isEmpty()) continue;
        wanted.append(p);
        uris.append(QUrl::fromLocalFile(p).toString(QUrl::FullyEncoded));
    }
    if (wanted.isEmpty()) return;

    const QDBusConnection bus = connectionFor(m_connectionName);
    if (!bus.isConnected()) {
        openParent(wanted);
        return;
    }
    // The interface has the same name as the service, so kService is passed for both.
    QDBusMessage call =
        QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("ShowItems"));
    call << uris << QString();
    // Asked without waiting: a file manager started by D-Bus activation may take a while.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    // The list is captured by value because the reply arrives after show() has returned.
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, wanted](QDBusPendingCallWatcher* w) {
        const QDBusPendingReply<> reply = *w;
        w->deleteLater();
        if (reply.isError()) {
            openParent(wanted);
        } else {
            emit revealed(wanted, true, true);
        }
    });
}

void Reveal::openParent(const QStringList& paths) {
    // Needs a non-empty list, which show() ensures. For "/home/a/x.png" the folder is "/home/a";
    // later paths do not affect it.
    const QString folder = QFileInfo(paths.front()).absolutePath();
    const bool opened = m_openFolder(QUrl::fromLocalFile(folder));
    emit revealed(paths, false, opened);
}
