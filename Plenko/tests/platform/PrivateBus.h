// A session bus of the test's own (dbus-daemon in a fresh folder), on which a stand-in
// service can publish an object; stopped and disconnected when the fixture ends.
#pragma once

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QFile>
#include <QProcess>
#include <QTest>

#include "TestMain.h"

class PrivateBus : public ::testing::Test {
  protected:
    void SetUp() override {
        const QString dir = TestEnv::freshDir(QStringLiteral("bus"));
        address = QStringLiteral("unix:path=") + dir + QStringLiteral("/bus");
        daemon.start(QStringLiteral("dbus-daemon"),
                     {QStringLiteral("--session"), QStringLiteral("--nofork"),
                      QStringLiteral("--print-address"), QStringLiteral("--address=") + address});
        if (!daemon.waitForStarted(5000)) GTEST_SKIP() << "dbus-daemon is not available";
        // The daemon prints its address once it accepts connections; its socket file appears
        // a moment before that, when a client that connects is still refused.
        QByteArray printed;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                printed += daemon.readAllStandardOutput();
                return printed.contains('\n') || daemon.state() == QProcess::NotRunning;
            },
            30000));
        ASSERT_TRUE(printed.startsWith("unix:path="))
            << printed.constData() << daemon.readAllStandardError().constData();
    }

    void TearDown() override {
        for (const QString& name : m_connections) QDBusConnection::disconnectFromBus(name);
        daemon.terminate();
        daemon.waitForFinished(5000);
    }

    // Publishes `object`'s slots at `path` under the bus name `service`, on a connection of its own.
    void publish(QObject* object, const QString& path, const QString& service) {
        const QString connection = QStringLiteral("stand-in-") + service;
        QDBusConnection bus = QDBusConnection::connectToBus(address, connection);
        m_connections.append(connection);
        ASSERT_TRUE(bus.isConnected());
        ASSERT_TRUE(bus.registerObject(path, object, QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(bus.registerService(service));
    }

    QString address;
    QProcess daemon;

  private:
    QStringList m_connections;
};
