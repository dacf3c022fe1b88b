// Keeping the computer from idle sleep while a job runs. KeepAwake is the interface the job list
// holds (tests give it a fake); LogindKeepAwake is the system's: a logind inhibitor lock
// ("sleep:idle", mode "block") taken over the system D-Bus, held as the file descriptor logind
// hands back and let go by closing it. Without a system bus it holds nothing and says so only
// through held().
#pragma once

#include <QDBusUnixFileDescriptor>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>

class KeepAwake {
  public:
    using Token = quint64;

    virtual ~KeepAwake() = default;

    // Asks that the computer stay awake, giving `reason` to the system; returns the token that
    // end() takes. Never fails: when the system cannot be asked, the token holds nothing.
    virtual Token begin(const QString& reason) = 0;

    // Lets go of what begin() took for `token`; unknown and already ended tokens are ignored.
    virtual void end(Token token) = 0;

    // The system's keep-awake, created on first use on the GUI thread and kept until exit.
    static KeepAwake& system();
};

class LogindKeepAwake final : public QObject, public KeepAwake {
    Q_OBJECT
  public:
    // `busAddress` empty: the system bus. Otherwise the bus at that address (tests).
    explicit LogindKeepAwake(const QString& busAddress = QString(), QObject* parent = nullptr);
    ~LogindKeepAwake() override;

    Token begin(const QString& reason) override;
    void end(Token token) override;

    // How many inhibitor locks are held right now (answers that came back and are not ended).
    int held() const { return int(m_locks.size()); }

  Q_SIGNALS:
    // An answer from logind arrived for `token` (with a lock or without one).
    void answered(KeepAwake::Token token, bool locked);

  private:
    void onAnswer(Token token, const QDBusUnixFileDescriptor& fd);

    QString m_connectionName;
    bool m_connected = false;
    Token m_next = 0;
    QSet<Token> m_waiting;                          // asked, no answer yet, not ended
    QHash<Token, QDBusUnixFileDescriptor> m_locks;  // closing the descriptor ends the lock
};
