// Keep-awake through logind, against a private bus with a stand-in for logind's Inhibit call:
// the call's arguments, the lock held as the returned descriptor, and the descriptor closed
// when the job ends (also when it ends before logind has answered). Without a bus nothing is
// held and nothing fails.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include "KeepAwake.h"
#include "PrivateBus.h"
#include "TestMain.h"

namespace {

// logind's Manager interface, as far as Inhibit goes. Each call hands out the write end of a
// new pipe and keeps the read end, so the test can see when every copy of the lock is closed.
class FakeLogind : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")

  public:
    QList<QStringList> calls;
    QList<int> readEnds;

    ~FakeLogind() override {
        for (int fd : readEnds) ::close(fd);
    }

  public slots:
    QDBusUnixFileDescriptor Inhibit(const QString& what, const QString& who, const QString& why,
                                    const QString& mode) {
        calls.append({what, who, why, mode});
        int fds[2];
        if (::pipe(fds) != 0) return {};
        readEnds.append(fds[0]);
        QDBusUnixFileDescriptor out(fds[1]);  // keeps a duplicate
        ::close(fds[1]);
        return out;
    }
};

// True when every write end of the pipe whose read end is `fd` has been closed.
bool writerClosed(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & POLLHUP);
}

class KeepAwakeBus : public PrivateBus {
  protected:
    void SetUp() override {
        PrivateBus::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        publish(&logind, QStringLiteral("/org/freedesktop/login1"), QStringLiteral("org.freedesktop.login1"));
    }

    FakeLogind logind;
};

TEST_F(KeepAwakeBus, HoldsTheInhibitorUntilEnded) {
    LogindKeepAwake keep(address);
    QSignalSpy answered(&keep, &LogindKeepAwake::answered);
    const KeepAwake::Token first = keep.begin(QStringLiteral("Plenko: Scanning ~"));
    const KeepAwake::Token second = keep.begin(QStringLiteral("Plenko: Looking at photos"));
    EXPECT_NE(first, second);
    ASSERT_TRUE(QTest::qWaitFor([&] { return answered.size() == 2; }, 5000));
    EXPECT_EQ(keep.held(), 2);
    ASSERT_EQ(logind.calls.size(), 2);
    EXPECT_EQ(logind.calls[0], (QStringList{QStringLiteral("sleep:idle"), QStringLiteral("Plenko"),
                                            QStringLiteral("Plenko: Scanning ~"), QStringLiteral("block")}));
    EXPECT_FALSE(writerClosed(logind.readEnds[0]));

    keep.end(first);
    EXPECT_EQ(keep.held(), 1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return writerClosed(logind.readEnds[0]); }, 2000));
    EXPECT_FALSE(writerClosed(logind.readEnds[1]));

    keep.end(first);  // a second end of the same token changes nothing
    EXPECT_EQ(keep.held(), 1);
    keep.end(second);
    EXPECT_EQ(keep.held(), 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return writerClosed(logind.readEnds[1]); }, 2000));
}

TEST_F(KeepAwakeBus, EndingBeforeTheAnswerLetsTheLockGo) {
    LogindKeepAwake keep(address);
    QSignalSpy answered(&keep, &LogindKeepAwake::answered);
    const KeepAwake::Token token = keep.begin(QStringLiteral("Plenko: quick"));
    keep.end(token);
    ASSERT_TRUE(answered.wait(5000));
    EXPECT_EQ(answered.at(0).at(1).toBool(), false);
    EXPECT_EQ(keep.held(), 0);
    ASSERT_EQ(logind.readEnds.size(), 1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return writerClosed(logind.readEnds[0]); }, 2000));
}

TEST(KeepAwake, WithoutABusNothingIsHeld) {
    const QString missing = TestEnv::freshDir(QStringLiteral("nobus")) + QStringLiteral("/none");
    LogindKeepAwake keep(QStringLiteral("unix:path=") + missing);
    QSignalSpy answered(&keep, &LogindKeepAwake::answered);
    const KeepAwake::Token a = keep.begin(QStringLiteral("Plenko: x"));
    const KeepAwake::Token b = keep.begin(QStringLiteral("Plenko: y"));
    EXPECT_NE(a, b);
    keep.end(a);
    keep.end(b);
    EXPECT_EQ(keep.held(), 0);
    EXPECT_FALSE(answered.wait(200));
}

}  // namespace

#include "KeepAwakeTest.moc"
