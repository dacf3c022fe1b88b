#include "ToastController.h"

#include "AppState.h"

ToastController::ToastController(AppState* state, DelayClock& clock, QObject* parent)
    : QObject(parent), m_state(state), m_clock(clock) {
    connect(state, &AppState::toastChanged, this, &ToastController::restart);
    restart();
}

ToastController::~ToastController() {
    if (m_ticket) m_clock.cancel(*m_ticket);
}

void ToastController::restart() {
    if (m_ticket) m_clock.cancel(*m_ticket);
    m_ticket.reset();
    if (!m_state || !m_state->toast()) return;
    const auto delay = m_state->toast()->undoBatch ? kUndoTime : kPlainTime;
    m_ticket = m_clock.after(delay, [this] {
        m_ticket.reset();
        if (m_state) m_state->setToast(std::nullopt);
    });
}

void ToastController::undo() {
    if (!m_state || !m_state->toast() || !m_state->toast()->undoBatch || !m_undo) return;
    m_undo(*m_state->toast()->undoBatch);
}
