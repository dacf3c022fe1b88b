#include "IlvoRunner.h"

#include "Activity.h"
#include "AppState.h"

void IlvoRunner::setActivity(Activity* activity) {
    m_activity = activity;
}

void IlvoRunner::start(AppState&, bool) {
    // No model can be downloaded yet: nothing to run.
}

QString IlvoRunner::status() const {
    return QStringLiteral("not available yet");
}
