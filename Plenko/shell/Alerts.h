// Modal questions outside any one view: the update check's offer and its outcomes, and the
// photo library's consent and deletion questions. They ask through AlertPresenter; the
// application queues them in an AlertQueue that the newest main window shows as a sheet, and
// tests record what was asked and answer it.
#pragma once

#include <QtQml/qqmlregistration.h>

#include <QCoroTask>
#include <QFutureInterface>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include "FolderPhotosLibrary.h"

struct Alert {
    QString message;      // the bold first line
    QString informative;  // the text under it, shown as plain text
    QStringList buttons;  // at most two, in reading order; the first is the default; none: "OK"

    bool operator==(const Alert&) const = default;
};

class AlertPresenter {
  public:
    virtual ~AlertPresenter() = default;
    // Shows `alert` modally and returns the index of the button pressed; Escape presses the
    // last one, and an alert that goes away unanswered (the application quits) gives -1. The
    // caller is suspended, never blocked.
    virtual QCoro::Task<int> show(Alert alert) = 0;
};

// The alerts waiting for an answer, one shown at a time in the order asked. The main window
// shows the current one while `host` is that window (QML binds `shown`, the texts and
// accept()/reject()); the application sets the host. GUI thread only.
class AlertQueue : public QObject, public AlertPresenter {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the application")
    Q_PROPERTY(bool shown READ shown NOTIFY currentChanged)
    Q_PROPERTY(QString title READ title NOTIFY currentChanged)
    Q_PROPERTY(QString message READ message NOTIFY currentChanged)
    Q_PROPERTY(QString acceptText READ acceptText NOTIFY currentChanged)
    Q_PROPERTY(QString rejectText READ rejectText NOTIFY currentChanged)
    Q_PROPERTY(QObject* host READ host NOTIFY hostChanged)

  public:
    explicit AlertQueue(QObject* parent = nullptr);
    // Every alert still waiting gives -1.
    ~AlertQueue() override;

    QCoro::Task<int> show(Alert alert) override;

    bool shown() const { return !m_pending.isEmpty() && !m_resting; }
    QString title() const;
    QString message() const;
    // The first button's title (the default); the second's, empty with one button.
    QString acceptText() const;
    QString rejectText() const;
    QObject* host() const { return m_host; }
    void setHost(QObject* host);
    const QList<Alert> pending() const;

    // The default button, or the other one (also Escape); the next alert follows.
    Q_INVOKABLE void accept();
    Q_INVOKABLE void reject();

  signals:
    void currentChanged();
    void hostChanged();
    // An alert was asked with no window to show it: the application finds it one.
    void needsHost();

  private:
    struct Pending {
        Alert alert;
        QFutureInterface<int> answer;
    };
    void answer(int index);

    QList<Pending> m_pending;
    bool m_resting = false;  // between two alerts: the sheet closes before the next opens
    QPointer<QObject> m_host;
};

// The photo library's questions as alerts, the accepting button first (the default).
class AlertPhotosConfirmer final : public PhotosConfirmer {
  public:
    // `alerts` must outlive the confirmer.
    explicit AlertPhotosConfirmer(AlertPresenter& alerts) : m_alerts(alerts) {}
    QCoro::Task<bool> confirm(QString question, QString accept, QString decline) override;

  private:
    AlertPresenter& m_alerts;
};
