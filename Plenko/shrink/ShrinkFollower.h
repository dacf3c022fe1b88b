// What a shrink page and its settings form follow: the state's settings model of one kind
// (MediaSettings or DocSettings) and whether the engine of that kind runs. follow() connects a
// callback to every change of either and drops the connections of an earlier state.
//
// GUI thread only.
#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <functional>

#include "DocSettings.h"
#include "MediaSettings.h"
#include "ShrinkEngine.h"

class AppState;

template <class Settings>
class ShrinkFollower {
  public:
    // `context` ends the connections when it is destroyed; `changed` is called on every change.
    void follow(AppState* state, QObject* context, std::function<void()> changed);

    Settings* settings() const { return m_settings; }
    ShrinkEngine* engine() const { return m_engine; }

  private:
    QPointer<Settings> m_settings;
    QPointer<ShrinkEngine> m_engine;
    QList<QMetaObject::Connection> m_connections;
};

using MediaFollower = ShrinkFollower<MediaSettings>;
using DocFollower = ShrinkFollower<DocSettings>;
