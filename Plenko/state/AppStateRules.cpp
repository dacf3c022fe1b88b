// AppState's rules: glob rules added from the item menu and the rules editor, meaning rules
// embedded and stored with their vector, and the preview of a meaning rule.
#include "AppState.h"
#include "Core.h"
#include "JsonDecode.h"

namespace {

// The answer of "rule_add".
struct Added {
    qint64 id = 0;
};

// The answer of "rule_preview"; every member is required.
struct Preview {
    qint64 count = 0;
    qint64 bytes = 0;
    QList<FileItem> sample;
};

void decodeRecord(const nlohmann::json& j, Added& out, const JsonDecode::Path& at) {
    JsonDecode::Object o(j, at);
    o.field("id", out.id);
}

void decodeRecord(const nlohmann::json& j, Preview& out, const JsonDecode::Path& at) {
    JsonDecode::Object o(j, at);
    o.field("count", out.count);
    o.field("bytes", out.bytes);
    o.field("sample", out.sample);
}

}  // namespace

QCoro::Task<void> AppState::addRule(QString kind, QString pattern, std::optional<QString> note) {
    return addRuleTask(QPointer<AppState>(this), m_core, std::move(kind), std::move(pattern),
                       std::move(note));
}

QCoro::Task<void> AppState::addRuleTask(QPointer<AppState> self, Core* core, QString kind, QString pattern,
                                        std::optional<QString> note) {
    // No "mode": the core makes a glob rule.
    nlohmann::json request = {{"op", "rule_add"}, {"kind", kind}, {"pattern", pattern}};
    if (note) request["note"] = *note;
    std::optional<QString> failure;
    try {
        co_await core->run(std::move(request));
    } catch (const std::exception& e) {
        failure = CoreError::describe(e);
    }
    if (!self) co_return;
    if (failure) {
        self->setError(failure);
        co_return;
    }
    self->setToast(Toast(QStringLiteral("Added ") + kind + QStringLiteral(" rule: ") + pattern));
    self->setRevision(self->revision() + 1);
}

QCoro::Task<void> AppState::addSemanticRule(QString kind, QString description, double strictness) {
    QPointer<AppState> self(this);
    Core* core = m_core;
    const QString text = description.trimmed();
    if (text.isEmpty()) throw CoreError(QStringLiteral("Describe the files this rule is about"));
    QCoro::Task<std::vector<float>> embedding = m_embedQuery(text);
    const std::vector<float> vector = co_await std::move(embedding);

    nlohmann::json add = {{"op", "rule_add"}, {"kind", kind}, {"pattern", text}, {"mode", "semantic"}};
    add["threshold"] = strictness;  // sent as given; the core clamps it to 0 to 1
    const Added added = co_await core->query<Added>(std::move(add));

    nlohmann::json store = {{"op", "rule_vec_set"}, {"id", added.id}};
    store["vec"] = vector;
    co_await core->run(std::move(store));

    if (!self) co_return;
    self->setToast(Toast(QStringLiteral("Added ") + kind + QStringLiteral(" rule: ") + text));
    self->setRevision(self->revision() + 1);
}

QCoro::Task<RulePreview> AppState::previewSemanticRule(QString description, double strictness) {
    Core* core = m_core;
    const QString text = description.trimmed();
    if (text.isEmpty()) co_return RulePreview{};
    QCoro::Task<std::vector<float>> embedding = m_embedQuery(text);
    const std::vector<float> vector = co_await std::move(embedding);
    // No "limit": the core's own sample size.
    nlohmann::json request = {{"op", "rule_preview"}};
    request["vector"] = vector;
    request["threshold"] = strictness;
    Preview preview = co_await core->query<Preview>(std::move(request));
    co_return RulePreview{preview.count, preview.bytes, std::move(preview.sample)};
}
