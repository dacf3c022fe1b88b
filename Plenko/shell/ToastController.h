// The toast's life at the bottom of the main window: while the notices hold a toast, a wait
// runs for it (8 s when it can undo a Trash batch, 3 s otherwise) and clears it when it ends.
// A toast that changes to another value starts a new wait; setting the same toast again
// changes nothing (the notices do not even report it), so it keeps the running wait. A wait
// that is cancelled (another value, or the controller going away with its view) clears
// nothing.
//
// QML shows AppState's toastText / toastUndoBatch and calls undo(). GUI thread only.
#pragma once

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QPointer>
#include <QString>
#include <chrono>
#include <functional>
#include <optional>

#include "DelayClock.h"

class Notices;

class ToastController final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Belongs to a ContentModel")

  public:
    static constexpr std::chrono::milliseconds kPlainTime{3000};
    static constexpr std::chrono::milliseconds kUndoTime{8000};

    // `notices` and `clock` must outlive the controller. A toast already showing gets its wait.
    ToastController(Notices* notices, DelayClock& clock, QObject* parent = nullptr);
    ~ToastController() override;

    // What the Undo button does with the toast's batch; set by the application.
    void setUndoAction(std::function<void(const QString& batch)> action) { m_undo = std::move(action); }

    // The Undo button: hands the showing toast's batch to the undo action; nothing else.
    Q_INVOKABLE void undo();

    // Whether a wait runs now (for tests).
    bool isWaiting() const { return m_ticket.has_value(); }

  private:
    void restart();

    QPointer<Notices> m_notices;
    DelayClock& m_clock;
    std::optional<DelayClock::Ticket> m_ticket;
    std::function<void(const QString&)> m_undo;
};
