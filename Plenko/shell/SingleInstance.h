// The one running Plenko of a user on a display. The first start listens on a local socket in
// the user's private folder (UserRuntime::folder() + "/plenko", mode 0700: the same place
// whatever the environment holds) named after the display; a later start on the same display
// connects to it, asks the running application to bring its window to the front and ends, so
// that no second window opens over the same index. The tools and the test runs are other programs or never
// ask.
//
// A socket left by an instance that crashed refuses the connection: it is removed and the new
// start listens in its place. One start at a time checks and listens, under a lock file beside
// the socket, so two starts at the same moment end with one running and one handed over; a start
// waits for another's check a few seconds at most (one that was stopped keeps the lock). The
// running side answers only a peer of its own user (the folder already keeps others out).
//
// GUI thread only; one per process, living as long as the application.
#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <chrono>

class QLocalServer;
class QLocalSocket;

class SingleInstance final : public QObject {
    Q_OBJECT

  public:
    // What claim() found.
    enum class Claim {
        running,     // this process is the running instance and listens for later starts
        handedOver,  // the running instance was asked to come to the front and said it did
        notTaken,    // an instance listens but did not take the connection within kConnectWait
        noAnswer,    // the instance took the connection but did not answer within claim()'s wait
        declined,    // the instance ended the connection, or answered, without coming to the front
        startBusy,   // another start has been checking for a running instance too long (stopped?)
        unavailable  // no private folder or socket to use: this process runs without one
    };

    // How long a start waits for another start's check before it gives up (startBusy).
    static constexpr std::chrono::seconds kStartWait{10};
    // How long a connection to the socket may take: a listener that does not take it is stuck
    // (notTaken).
    static constexpr std::chrono::seconds kConnectWait{2};

    // `name`: the socket's file name in the private folder, one per display (displayName()).
    explicit SingleInstance(QString name, QObject* parent = nullptr);
    ~SingleInstance() override;

    // "instance-" and the platform and display this process shows its windows on, as a file
    // name: "instance-xcb-_1" for DISPLAY=:1 under X11, the Wayland display under Wayland,
    // "instance-offscreen" for windows drawn in memory with no display named.
    static QString displayName();

    // Asks the instance that runs to come to the front, handing it `activationToken` (the
    // launcher's token that lets a window take the focus; may be empty), waiting at most
    // `wait` for its answer; when none runs, listens as the running one. Call once.
    Claim claim(const QString& activationToken, std::chrono::milliseconds wait);

    // The socket's path; empty when there is no private folder.
    QString socketPath() const { return m_path; }

  signals:
    // A later start of this user asked to see the application (after claim() returned
    // running); `activationToken` is what that start was launched with, or empty.
    void activationRequested(const QString& activationToken);

  private:
    Claim handOver(QLocalSocket& socket, const QString& activationToken, std::chrono::milliseconds wait);
    void accept();
    void answer(QLocalSocket* peer);

    QString m_path;
    QLocalServer* m_server = nullptr;
};
