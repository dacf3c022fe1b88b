#include "EmbedRunner.h"

#include "Activity.h"
#include "AppState.h"
#include "Core.h"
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

QCoro::Task<QList<FileItem>> EmbedRunner::search(QString text, std::optional<qint64> modality,
                                                 QStringList kinds, std::optional<qint64> minSize,
                                                 std::optional<QString> under, qint64 limit) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) co_return {};
    if (!installedTowers().testFlag(GemmaTower::text))
        throw CoreError(QStringLiteral("Install the meaning model in Settings to search by meaning"));
    QPointer<EmbedRunner> self(this);
    const std::vector<float> query = co_await vector(trimmed, EmbedPrompt::query);
    if (!self || !self->m_state || !self->m_state->core())
        throw CoreError(QStringLiteral("No index is open"));
    nlohmann::json request = {{"op", "embed_search"}, {"vector", query}, {"limit", limit}};
    if (modality) request["modality"] = *modality;
    if (!kinds.isEmpty()) request["kinds"] = kinds;
    if (minSize) request["minSize"] = *minSize;
    if (under) request["under"] = *under;
    Core* core = self->m_state->core();
    co_return co_await core->query<QList<FileItem>>(std::move(request));
}
