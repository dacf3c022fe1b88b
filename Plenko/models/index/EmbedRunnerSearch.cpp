// Query vectors, meaning search over the core's store and the image benchmark hook.
#include "Blocking.h"
#include "Core.h"
#include "CoreError.h"
#include "EmbedRunner.h"
#include "GemmaEmbedEngine.h"
#include "GemmaImageEmbedder.h"

// Turns text into vectors and uses them to query the core's store. applyPrompt() puts the task
// wording in front of the text, vector() runs the model on it, and search() and searchPhotos()
// send the result to the core as embed_search. Queries and documents get different wording, so a
// caller has to pick the prompt that fits its use. benchImages() stands apart: it feeds pictures
// through the indexing code without storing anything.
QString applyPrompt(EmbedPrompt prompt, const QString& text) {
    switch (prompt) {
        case EmbedPrompt::query:
            return QStringLiteral("task: search result | query: ") + text;
        case EmbedPrompt::document:
            return QString::fromStdString(GemmaEmbedEngine::document(std::nullopt, text.toStdString()));
        case EmbedPrompt::clustering:
            return QStringLiteral("task: clustering | query: ") + text;
        case EmbedPrompt::classification:
            return QStringLiteral("task: classification | query: ") + text;
    }
    // Reached for a value outside the enum; the text then goes in without a prefix.
    return text;
}

// Embeds one text under its own lease, independent of a running pass. Throws when the runner is
// gone after the handshake, when loading or embedding fails, or when the model returns nothing.
QCoro::Task<std::vector<float>> EmbedRunner::vector(QString text, EmbedPrompt prompt) {
    QPointer<EmbedRunner> self(this);
    QCoro::Task<void> configuring = ensureConfig();
    co_await std::move(configuring);
    if (!self) throw CoreError(QStringLiteral("The meaning index is gone"));
    // Read after the handshake and copied, because the work below runs off this thread and must
    // not reach into the runner.
    const int64_t dim = m_dim;
    const std::string input = applyPrompt(prompt, text).toStdString();
    lease();
    std::vector<std::vector<float>> got;
    try {
        QCoro::Task<std::shared_ptr<EmbedEngine>> loading = loadEngine();
        std::shared_ptr<EmbedEngine> engine = co_await std::move(loading);
        // The captured shared pointer keeps the engine alive for as long as the work runs.
        auto work = [engine, input, dim] { return engine->embed({input}, dim); };
        QCoro::Task<std::vector<std::vector<float>>> embedding = Blocking::run(std::move(work));
        got = co_await std::move(embedding);
    } catch (...) {
        // Releases the lease on the failure path; the call after the block does so on success, so
        // one lease() meets one unlease().
        if (self) self->unlease();
        throw;
    }
    if (self) self->unlease();
    if (got.empty()) throw CoreError(QStringLiteral("The meaning model returned nothing"));
    co_return std::move(got.front());
}

namespace {

nlohmann::json floats(const std::vector<float>& v) {
    nlohmann::json out = nlohmann::json::array();
    for (float x : v) out.push_back(x);
    return out;
}

}  // namespace

// Blank text gives an empty list before the model check, so an empty search field raises no error
// even without the model installed.
QCoro::Task<QList<FileItem>> EmbedRunner::search(QString text, std::optional<qint64> modality,
                                                 QStringList kinds, std::optional<qint64> minSize,
                                                 std::optional<QString> under, qint64 limit) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) co_return {};
    if (!installedTowers().testFlag(GemmaTower::text))
        throw CoreError(QStringLiteral("Install the meaning model in Settings to search by meaning"));
    Core& core = this->core();
    QCoro::Task<std::vector<float>> embedding = vector(trimmed, EmbedPrompt::query);
    const std::vector<float> query = co_await std::move(embedding);
    nlohmann::json request = {{"op", "embed_search"}, {"vector", floats(query)}, {"limit", limit}};
    // Filters are added to the request only when given; a missing key leaves that restriction out.
    if (modality) request["modality"] = *modality;
    if (!kinds.isEmpty()) {
        nlohmann::json list = nlohmann::json::array();
        for (const QString& k : kinds) list.push_back(k.toStdString());
        request["kinds"] = std::move(list);
    }
    if (minSize) request["minSize"] = *minSize;
    if (under) request["under"] = under->toStdString();
    QCoro::Task<QList<FileItem>> asking = core.query<QList<FileItem>>(std::move(request));
    co_return co_await std::move(asking);
}

// Matches a text query against picture vectors: modality 1 is fixed here, and the request carries
// the library flag.
QCoro::Task<QList<FileItem>> EmbedRunner::searchPhotos(QString text, qint64 limit) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) co_return {};
    if (!installedTowers().testFlag(GemmaTower::text))
        throw CoreError(QStringLiteral("Install the meaning model in Settings to search by meaning"));
    Core& core = this->core();
    QCoro::Task<std::vector<float>> embedding = vector(trimmed, EmbedPrompt::query);
    const std::vector<float> query = co_await std::move(embedding);
    nlohmann::json request = {{"op", "embed_search"},
                              {"vector", floats(query)},
                              {"limit", limit},
                              {"modality", 1},
                              {"library", true}};
    QCoro::Task<QList<FileItem>> asking = core.query<QList<FileItem>>(std::move(request));
    co_return co_await std::move(asking);
}

// Returns one vector per path in the given order, empty where a picture failed. The caller
// supplies engine and dimension, so neither the handshake nor a lease happens here.
QCoro::Task<std::vector<std::vector<float>>> EmbedRunner::benchImages(QStringList paths,
                                                                      std::shared_ptr<EmbedEngine> engine,
                                                                      int64_t dim) {
    QList<Pending> items;
    // vectors() needs just the path and modality 1 for a picture; key, title and text stay empty.
    for (const QString& p : paths) items.append(Pending{p, QString(), 1, QString(), QString()});
    auto pictures =
        std::make_shared<GemmaImageEmbedder>(imageSide(engine), dim, std::vector<std::vector<float>>{});
    QCoro::Task<std::vector<std::vector<float>>> embedding = vectors(items, engine, pictures, dim);
    co_return co_await std::move(embedding);
}
