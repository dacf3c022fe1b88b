#include "SingleInstance.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QFile>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QRegularExpression>
#include <QThread>
#include <QTimer>
#include <cstdio>
#include <optional>

#include "UserRuntime.h"

namespace {

// A request is one line of JSON; anything longer is no request of ours.
constexpr qint64 kMaxRequestBytes = 4096;
// How long a peer may take to send its request before it is dropped.
constexpr int kRequestMs = 5000;
// A start's check (a connection attempt, then listening) takes well under a second when that
// start runs at all: SingleInstance::kStartWait is ample.
constexpr qint64 kStartLockMs = std::chrono::milliseconds(SingleInstance::kStartWait).count();
constexpr int kConnectMs = int(std::chrono::milliseconds(SingleInstance::kConnectWait).count());

QByteArray line(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

// Whether the process at the other end of the connected local socket `fd` runs as this user.
bool isOwnUser(qintptr fd) {
    struct ucred peer {};
    socklen_t size = sizeof(peer);
    if (::getsockopt(int(fd), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) return false;
    return peer.uid == ::geteuid();
}

// The lock that one start at a time holds while it looks for a running instance and, finding
// none, listens: a file descriptor, closed (and the lock released) with the object. The kernel
// releases it as well when the holder dies; a holder that is stopped keeps it, so it is waited
// for until `deadline` only, saying once that it waits.
class StartLock {
  public:
    enum class State { held, busy, failed };

    StartLock(const QString& path, const QDeadlineTimer& deadline)
        : m_fd(::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600)) {
        if (m_fd < 0) return;
        bool said = false;
        for (;;) {
            if (::flock(m_fd, LOCK_EX | LOCK_NB) == 0) {
                m_state = State::held;
                return;
            }
            const int error = errno;
            if (error == EINTR) continue;
            if (error != EWOULDBLOCK) break;
            if (deadline.hasExpired()) {
                m_state = State::busy;
                break;
            }
            if (!said) {
                std::fprintf(stderr,
                             "Plenko: another start of Plenko is checking whether Plenko runs; waiting for "
                             "it (at most %lld s).\n",
                             qint64(kStartLockMs / 1000));
                said = true;
            }
            QThread::msleep(20);
        }
        release();
    }
    ~StartLock() { release(); }
    StartLock(const StartLock&) = delete;
    StartLock& operator=(const StartLock&) = delete;

    State state() const { return m_state; }
    void release() {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = -1;
    }

  private:
    int m_fd;
    State m_state = State::failed;
};

// The folder of the instance sockets: below the user's runtime folder, whatever XDG_RUNTIME_DIR
// says, so that every start of the user meets there. A test names a folder of its own in
// PLENKO_INSTANCE_DIR, as its own user's session.
std::optional<QString> instanceFolder() {
    const QString chosen = qEnvironmentVariable("PLENKO_INSTANCE_DIR");
    if (!chosen.isEmpty())
        return UserRuntime::isPrivateFolder(chosen, ::geteuid(), true) ? std::optional(chosen) : std::nullopt;
    const std::optional<QString> runtime = UserRuntime::folder();
    if (!runtime) return std::nullopt;
    const QString folder = *runtime + QStringLiteral("/plenko");
    if (!UserRuntime::isPrivateFolder(folder, ::geteuid(), true)) return std::nullopt;
    return folder;
}

}  // namespace

SingleInstance::SingleInstance(QString name, QObject* parent) : QObject(parent) {
    if (const std::optional<QString> folder = instanceFolder()) m_path = *folder + QLatin1Char('/') + name;
}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::displayName() {
    const QString platform = QGuiApplication::platformName();
    QString display;
    if (platform.startsWith(QLatin1String("wayland"))) {
        display = qEnvironmentVariable("WAYLAND_DISPLAY", QStringLiteral("wayland-0"));
    } else {
        display = qEnvironmentVariable("DISPLAY");
        // ":1" and ":1.0" are the same X display (the screen number aside).
        display.remove(QRegularExpression(QStringLiteral("\\.\\d+$")));
    }
    display.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9.-]")), QStringLiteral("_"));
    // A Wayland display may be a whole path: a long one stands as its digest.
    if (display.size() > 40)
        display = QString::fromLatin1(
            QCryptographicHash::hash(display.toUtf8(), QCryptographicHash::Sha256).toHex().left(16));
    const QString name = QStringLiteral("instance-") + platform;
    return display.isEmpty() ? name : name + QLatin1Char('-') + display;
}

SingleInstance::Claim SingleInstance::claim(const QString& activationToken, std::chrono::milliseconds wait) {
    const QByteArray path = QFile::encodeName(m_path);
    if (path.isEmpty() || size_t(path.size()) >= sizeof(sockaddr_un::sun_path)) return Claim::unavailable;
    StartLock lock(m_path + QStringLiteral(".lock"), QDeadlineTimer(kStartLockMs));
    if (lock.state() == StartLock::State::busy) return Claim::startBusy;
    if (lock.state() != StartLock::State::held) return Claim::unavailable;

    QLocalSocket socket;
    socket.connectToServer(m_path);
    if (socket.waitForConnected(kConnectMs)) {
        lock.release();
        return handOver(socket, activationToken, wait);
    }
    // Something listens there but does not take the connection: within the time, or at all,
    // its queue of connections being full (the socket is then still connecting).
    const QLocalSocket::LocalSocketError why = socket.error();
    if (why == QLocalSocket::SocketTimeoutError || socket.state() == QLocalSocket::ConnectingState)
        return Claim::notTaken;
    // The test of two starts at the same moment stops this one here, holding the lock, until
    // it is continued.
    if (qEnvironmentVariableIsSet("PLENKO_TEST_STOP_BEFORE_LISTEN")) ::raise(SIGSTOP);
    // Nothing listens: a socket file left there is one a crashed instance did not remove.
    if (why == QLocalSocket::ConnectionRefusedError || why == QLocalSocket::ServerNotFoundError)
        QLocalServer::removeServer(m_path);
    auto* server = new QLocalServer(this);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(m_path)) {
        qWarning("Plenko: cannot listen on %s (%s): a later start opens a window of its own",
                 path.constData(), qUtf8Printable(server->errorString()));
        delete server;
        return Claim::unavailable;
    }
    m_server = server;
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::accept);
    return Claim::running;
}

SingleInstance::Claim SingleInstance::handOver(QLocalSocket& socket, const QString& activationToken,
                                               std::chrono::milliseconds wait) {
    socket.write(line({{QStringLiteral("request"), QStringLiteral("activate")},
                       {QStringLiteral("activationToken"), activationToken}}));
    // The running instance answers from its event loop: at once, or once its own start is over.
    const QDeadlineTimer deadline(wait);
    while (socket.bytesToWrite() > 0 && !deadline.hasExpired())
        if (!socket.waitForBytesWritten(int(deadline.remainingTime()))) break;
    while (!socket.canReadLine()) {
        if (socket.state() != QLocalSocket::ConnectedState) return Claim::declined;
        if (deadline.hasExpired()) return Claim::noAnswer;
        socket.waitForReadyRead(int(deadline.remainingTime()));
    }
    const QJsonObject reply = QJsonDocument::fromJson(socket.readLine()).object();
    return reply.value(QStringLiteral("activated")).toBool() ? Claim::handedOver : Claim::declined;
}

void SingleInstance::accept() {
    while (QLocalSocket* peer = m_server->nextPendingConnection()) {
        connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
        if (!isOwnUser(peer->socketDescriptor())) {
            peer->abort();
            peer->deleteLater();
            continue;
        }
        QTimer::singleShot(kRequestMs, peer, [peer] {
            peer->abort();
            peer->deleteLater();
        });
        connect(peer, &QLocalSocket::readyRead, this, [this, peer] { answer(peer); });
        answer(peer);
    }
}

void SingleInstance::answer(QLocalSocket* peer) {
    if (!peer->canReadLine()) {
        if (peer->bytesAvailable() > kMaxRequestBytes) {
            peer->abort();
            peer->deleteLater();
        }
        return;
    }
    disconnect(peer, &QLocalSocket::readyRead, this, nullptr);
    const QJsonObject request = QJsonDocument::fromJson(peer->readLine(kMaxRequestBytes)).object();
    const bool activate = request.value(QStringLiteral("request")).toString() == QLatin1String("activate");
    if (activate) emit activationRequested(request.value(QStringLiteral("activationToken")).toString());
    peer->write(line({{QStringLiteral("activated"), activate}}));
    // Sends what is written, then closes; the peer then goes (disconnected).
    peer->disconnectFromServer();
}
