// What the media settings form and the Shrink Media page both follow: the state's media
// settings and whether its media engine runs. follow() connects a callback to every change of
// either and drops the connections of an earlier state.
//
// GUI thread only.
#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <functional>

#include "MediaSettings.h"
#include "ShrinkEngine.h"

class AppState;

class MediaFollower {
  public:
    // `context` ends the connections when it is destroyed; `changed` is called on every change.
    void follow(AppState* state, QObject* context, std::function<void()> changed);

    MediaSettings* settings() const { return m_settings; }
    ShrinkEngine* engine() const { return m_engine; }

  private:
    QPointer<MediaSettings> m_settings;
    QPointer<ShrinkEngine> m_engine;
    QList<QMetaObject::Connection> m_connections;
};
