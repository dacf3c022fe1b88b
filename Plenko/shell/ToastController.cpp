/*
 * Keeps at most one pending wait, held by its ticket: each toast change cancels the old wait
 * before starting another.
 */
#include "ToastController.h"

#include "Notices.h"

ToastController::ToastController(Notices* notices, DelayClock& clock, QObject* parent)
    : QObject(parent), m_notices(notices), m_clock(clock) {
    connect(notices, &Notices::toastChanged, this, &ToastController::restart);
    restart();
}

ToastController::~ToastController() {
    if (m_ticket) m_clock.cancel(*m_ticket);
}

void ToastController::restart() {
    if (m_ticket) m_clock.cancel(*m_ticket);
    m_ticket.reset();
    if (!m_notices || !m_notices->toast()) return;
    const auto delay = m_notices->toast()->undoBatch ? kUndoTime : kPlainTime;
    m_ticket = m_clock.after(delay, [this] {
        // The ticket has fired, so it is dropped first: clearing the toast leads back into
        // restart(), which would otherwise cancel it.
        m_ticket.reset();
        if (m_notices) m_notices->setToast(std::nullopt);
    });
}

void ToastController::undo() {
    if (!m_notices || !m_notices->toast() || !m_notices->toast()->undoBatch || !m_undo) return;
    m_undo(*m_notices->toast()->undoBatch);
}
