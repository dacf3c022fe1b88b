/*
 * Takes logind inhibitor locks without blocking and tracks each by its token. begin() puts the
 * token in m_waiting, and onAnswer() moves it to m_locks if a valid descriptor came back. end()
 * removes it from both, so a job may end before or after logind answers.
 */
#include "KeepAwake.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace {

const QString kService = QStringLiteral("org.freedesktop.login1");
const QString kPath = QStringLiteral("/org/freedesktop/login1");
const QString kInterface = QStringLiteral("org.freedesktop.login1.Manager");

QDBusConnection connectionFor(const QString& name) {
    return name.isEmpty() ? QDBusConnection::systemBus() : QDBusConnection(name);
}

}  // namespace

KeepAwake& KeepAwake::system() {
    static LogindKeepAwake* instance = new LogindKeepAwake();
    return *instance;
}

LogindKeepAwake::LogindKeepAwake(const QString& busAddress, QObject* parent) : QObject(parent) {
    if (!busAddress.isEmpty()) {
        m_connectionName = QStringLiteral("plenko-keepawake-%1").arg(quintptr(this), 0, 16);
        QDBusConnection::connectToBus(busAddress, m_connectionName);
    }
    // Looked up once here; begin() goes by this value and sends no call when it is false.
    m_connected = connectionFor(m_connectionName).isConnected();
}

LogindKeepAwake::~LogindKeepAwake() {
    m_locks.clear();
    if (!m_connectionName.isEmpty()) QDBusConnection::disconnectFromBus(m_connectionName);
}

KeepAwake::Token LogindKeepAwake::begin(const QString& reason) {
    // Counted up before use, so the first token is 1, and a token is given out even without a bus.
    const Token token = ++m_next;
    if (!m_connected) return token;
    QDBusMessage call =
        QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Inhibit"));
    call << QStringLiteral("sleep:idle") << QStringLiteral("Plenko") << reason << QStringLiteral("block");
    // Asked without waiting: the GUI thread never blocks on logind.
    auto* watcher = new QDBusPendingCallWatcher(connectionFor(m_connectionName).asyncCall(call), this);
    m_waiting.insert(token);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, token](QDBusPendingCallWatcher* w) {
        QDBusPendingReply<QDBusUnixFileDescriptor> reply = *w;
        // An error reply becomes an invalid descriptor, so a refused request also leaves m_waiting
        // and is reported through answered().
        onAnswer(token, reply.isValid() ? reply.value() : QDBusUnixFileDescriptor());
        w->deleteLater();
    });
    return token;
}

void LogindKeepAwake::onAnswer(Token token, const QDBusUnixFileDescriptor& fd) {
    // A job that ended before logind answered lets the lock go at once (fd goes out of scope).
    const bool wanted = m_waiting.remove(token);
    const bool locked = wanted && fd.isValid();
    // The stored copy keeps the descriptor open after the reply is gone.
    if (locked) m_locks.insert(token, fd);
    emit answered(token, locked);
}

void LogindKeepAwake::end(Token token) {
    // Removing an absent token does nothing, so a second end() is harmless.
    m_waiting.remove(token);
    m_locks.remove(token);
}
