#include "ShrinkFollower.h"

#include "AppState.h"

template <class Settings>
void ShrinkFollower<Settings>::follow(AppState* state, QObject* context, std::function<void()> changed) {
    for (const QMetaObject::Connection& c : m_connections) QObject::disconnect(c);
    m_connections.clear();
    if constexpr (std::is_same_v<Settings, MediaSettings>) {
        m_settings = state ? state->services().mediaSettings() : nullptr;
        m_engine = state ? state->services().shrinkMedia() : nullptr;
    } else {
        m_settings = state ? state->services().docSettings() : nullptr;
        m_engine = state ? state->services().shrinkDocs() : nullptr;
    }
    if (m_settings) m_connections.append(QObject::connect(m_settings, &Settings::changed, context, changed));
    if (m_engine)
        m_connections.append(QObject::connect(m_engine, &ShrinkEngine::runningChanged, context, changed));
}

template class ShrinkFollower<MediaSettings>;
template class ShrinkFollower<DocSettings>;
