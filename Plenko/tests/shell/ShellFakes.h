// Stand-ins for the shell's tests: the clock moved by hand (platform/ManualClock.h), alerts
// that record what they were asked and answer with a chosen button, and a loopback HTTP
// server that answers every request with one canned response and counts the requests.
#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QMap>
#include <QTcpServer>
#include <QTcpSocket>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>

#include "Alerts.h"
#include "platform/ManualClock.h"

namespace shellfake {

using ::ManualClock;

// The entry points of a fake core beside its query: opening succeeds, every request counts as
// a read, a scan starts, replies are freed as malloc'd.
inline int32_t fakeOpen(const char*) {
    return 0;
}
inline int32_t fakeIsRead(const char*) {
    return 1;
}
inline void fakeFree(char* p) {
    free(p);
}
inline int32_t fakeScanStart(const char*) {
    return 1;
}

class RecordingAlerts final : public AlertPresenter {
  public:
    QCoro::Task<int> show(Alert alert) override {
        shown.append(alert);
        co_return answer;
    }
    QList<Alert> shown;
    int answer = 0;
};

// Serves http://127.0.0.1:<port>/update.json (any path) with `status` and `body`.
class FeedServer final : public QObject {
  public:
    FeedServer() {
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = m_server.nextPendingConnection()) {
                connect(s, &QTcpSocket::readyRead, s, [this, s] {
                    m_buffer[s] += s->readAll();
                    if (!m_buffer[s].contains("\r\n\r\n")) return;
                    ++requests;
                    lastRequest = m_buffer[s];
                    QByteArray reply = "HTTP/1.1 " + QByteArray::number(status) + " " + reason() + "\r\n";
                    reply += "Content-Type: application/json\r\nConnection: close\r\n";
                    reply += "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
                    s->write(reply);
                    s->disconnectFromHost();
                });
                connect(s, &QTcpSocket::disconnected, s, [this, s] {
                    m_buffer.remove(s);
                    s->deleteLater();
                });
            }
        });
    }
    QUrl url(const char* scheme = "http") const {
        return QUrl(QString::fromLatin1(scheme) + QStringLiteral("://127.0.0.1:") +
                    QString::number(m_server.serverPort()) + QStringLiteral("/update.json"));
    }

    int status = 200;
    QByteArray body;
    int requests = 0;
    QByteArray lastRequest;

  private:
    QByteArray reason() const { return status == 200 ? "OK" : status == 404 ? "Not Found" : "Error"; }
    QTcpServer m_server;
    QMap<QTcpSocket*, QByteArray> m_buffer;
};

}  // namespace shellfake
