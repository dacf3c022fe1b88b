/*
 * Queues alerts and resumes each asker with the index of the button pressed. show() appends an
 * entry with its own future and suspends on it; accept() and reject() finish the front entry
 * through answer(), which then brings up the next. The texts read the front entry, so it stays in
 * the list until it is answered.
 */
#include "Alerts.h"

#include <QCoroFuture>
#include <QTimer>

AlertQueue::AlertQueue(QObject* parent) : QObject(parent) {}

AlertQueue::~AlertQueue() {
    for (Pending& p : m_pending) {
        p.answer.reportResult(-1);
        p.answer.reportFinished();
    }
}

QCoro::Task<int> AlertQueue::show(Alert alert) {
    if (alert.buttons.isEmpty()) alert.buttons = {QStringLiteral("OK")};
    Q_ASSERT(alert.buttons.size() <= 2);
    QFutureInterface<int> answer;
    answer.reportStarted();
    const QFuture<int> future = answer.future();
    m_pending.append({std::move(alert), std::move(answer)});
    // Alerts queued behind another leave the current one unchanged, so only the first is
    // announced.
    if (m_pending.size() == 1) emit currentChanged();
    if (!m_host) emit needsHost();
    co_return co_await future;
}

QString AlertQueue::title() const {
    return m_pending.isEmpty() ? QString() : m_pending.front().alert.message;
}

QString AlertQueue::message() const {
    return m_pending.isEmpty() ? QString() : m_pending.front().alert.informative;
}

QString AlertQueue::acceptText() const {
    return m_pending.isEmpty() ? QString() : m_pending.front().alert.buttons.front();
}

QString AlertQueue::rejectText() const {
    return m_pending.isEmpty() ? QString() : m_pending.front().alert.buttons.value(1);
}

void AlertQueue::setHost(QObject* host) {
    if (m_host == host) return;
    m_host = host;
    emit hostChanged();
}

const QList<Alert> AlertQueue::pending() const {
    QList<Alert> alerts;
    for (const Pending& p : m_pending) alerts.append(p.alert);
    return alerts;
}

void AlertQueue::accept() {
    answer(0);
}

void AlertQueue::reject() {
    // The last button's index: 1 with two buttons, 0 with one, so Escape on a lone "OK" gives the
    // same answer as pressing it.
    if (!m_pending.isEmpty()) answer(int(m_pending.front().alert.buttons.size()) - 1);
}

void AlertQueue::answer(int index) {
    if (m_pending.isEmpty()) return;
    // Taken off the list before its result is reported, so an asker that resumes finds the next
    // alert in front.
    Pending done = m_pending.takeFirst();
    done.answer.reportResult(index);
    done.answer.reportFinished();
    // The sheet closes before the next alert opens it again.
    m_resting = !m_pending.isEmpty();
    emit currentChanged();
    if (m_resting) {
        QTimer::singleShot(0, this, [this] {
            m_resting = false;
            emit currentChanged();
        });
    }
}

QCoro::Task<bool> AlertPhotosConfirmer::confirm(QString question, QString accept, QString decline) {
    QCoro::Task<int> shown = m_alerts.show(Alert{question, QString(), {accept, decline}});
    const int pressed = co_await std::move(shown);
    // The -1 of an unanswered alert counts as declined.
    co_return pressed == 0;
}
