#include "EmbedRunner.h"

#include "Activity.h"
#include "AppState.h"
#include "CoreError.h"
#include "Defaults.h"

EmbedRunner::EmbedRunner(Defaults& defaults, QObject* parent)
    : QObject(parent), m_autoIndex(defaults.boolValue(QStringLiteral("embedAuto"), true)) {}

void EmbedRunner::setActivity(Activity* activity) {
    m_activity = activity;
}

void EmbedRunner::setState(AppState* state) {
    m_state = state;
}

AppState* EmbedRunner::state() const {
    return m_state;
}

void EmbedRunner::start(AppState& state, std::function<void()> then) {
    m_state = &state;
    // No tower can be installed yet, so there is never a pass to wait for.
    if (then) then();
}

QCoro::Task<std::vector<float>> EmbedRunner::vector(QString, EmbedPrompt) {
    throw CoreError(QStringLiteral("No meaning model is installed"));
    co_return {};
}
