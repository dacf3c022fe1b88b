/*
 * Moves the callback over to another state: old connections are cut first, so a repeated call
 * never doubles the callback, and a null state leaves both pointers null and nothing connected.
 */
#include "MediaFollower.h"

#include "AppState.h"

void MediaFollower::follow(AppState* state, QObject* context, std::function<void()> changed) {
    for (const QMetaObject::Connection& c : m_connections) QObject::disconnect(c);
    m_connections.clear();
    m_settings = state ? state->services().mediaSettings() : nullptr;
    m_engine = state ? state->services().shrinkMedia() : nullptr;
    if (m_settings)
        m_connections.append(QObject::connect(m_settings, &MediaSettings::changed, context, changed));
    if (m_engine)
        m_connections.append(QObject::connect(m_engine, &ShrinkEngine::runningChanged, context, changed));
}
