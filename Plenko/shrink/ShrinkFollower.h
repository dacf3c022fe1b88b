// What a shrink page and its settings form follow: a settings model of one kind (MediaSettings
// or DocSettings) and the engine of that kind, whether it runs. Every change of either calls
// the callback the follower was made with; each setter drops the connection of what it
// replaces. Either may be none: then there is nothing of it to follow.
//
// GUI thread only.
#pragma once

#include <QObject>
#include <QPointer>
#include <functional>

#include "DocSettings.h"
#include "MediaSettings.h"
#include "ShrinkEngine.h"

template <class Settings>
class ShrinkFollower {
  public:
    // `context` ends the connections when it is destroyed; `changed` is called on every change.
    ShrinkFollower(QObject* context, std::function<void()> changed)
        : m_context(context), m_changed(std::move(changed)) {}

    Settings* settings() const { return m_settings; }
    ShrinkEngine* engine() const { return m_engine; }
    // Follows `settings` in place of the settings before; false when they are the same.
    bool setSettings(Settings* settings);
    // Follows `engine` in place of the engine before; false when it is the same.
    bool setEngine(ShrinkEngine* engine);

  private:
    QObject* m_context;
    std::function<void()> m_changed;
    QPointer<Settings> m_settings;
    QPointer<ShrinkEngine> m_engine;
    QMetaObject::Connection m_settingsConnection;
    QMetaObject::Connection m_engineConnection;
};

using MediaFollower = ShrinkFollower<MediaSettings>;
using DocFollower = ShrinkFollower<DocSettings>;
