/*
 * Swaps the followed settings model or engine, moving the one change connection from the old
 * object to the new, so that the callback no longer fires for what was replaced.
 */
#include "ShrinkFollower.h"

template <class Settings>
bool ShrinkFollower<Settings>::setSettings(Settings* settings) {
    if (m_settings == settings) return false;
    QObject::disconnect(m_settingsConnection);
    m_settings = settings;
    if (settings) m_settingsConnection = QObject::connect(settings, &Settings::changed, m_context, m_changed);
    return true;
}

template <class Settings>
bool ShrinkFollower<Settings>::setEngine(ShrinkEngine* engine) {
    if (m_engine == engine) return false;
    QObject::disconnect(m_engineConnection);
    m_engine = engine;
    if (engine)
        m_engineConnection = QObject::connect(engine, &ShrinkEngine::runningChanged, m_context, m_changed);
    return true;
}

// The member bodies are in this file, so each settings kind in use has to be instantiated here.
template class ShrinkFollower<MediaSettings>;
template class ShrinkFollower<DocSettings>;
