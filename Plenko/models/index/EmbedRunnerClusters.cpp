// The core's clusters of similar files, each named after a built-in label when its centre is
// clearly nearest to that label, else after its most typical file.
#include <limits>
#include <set>

#include "Blocking.h"
#include "Core.h"
#include "EmbedRunner.h"

// Clusters of similar files get a readable name here. clusters() fetches them from the core,
// labelVectors() embeds the built-in labels under the prompt that suits each cluster, and
// clusterName() compares those vectors with the cluster's centre. All rely on one rule: vector i
// belongs to entry i of labels(), a list built once and then fixed. Label vectors are cached by
// model signature and prompt. A failed embedding costs only the label names, since naming then
// falls back to the medoid.
const std::vector<QString>& EmbedRunner::labels() {
    static const std::vector<QString> list = [] {
        std::vector<QString> out;
        for (const char* l : {"Screen recordings",
                              "Screenshots",
                              "Installers and disk images",
                              "App downloads",
                              "Invoices and receipts",
                              "Bank statements",
                              "Tax documents",
                              "Contracts and agreements",
                              "Scanned documents",
                              "Presentations",
                              "Spreadsheets",
                              "Reports and papers",
                              "E-books",
                              "Course materials",
                              "Résumés",
                              "Photos of people",
                              "Travel photos",
                              "Pet photos",
                              "Food photos",
                              "Wallpapers",
                              "Memes",
                              "Exported photos",
                              "RAW camera photos",
                              "Phone videos",
                              "Movies",
                              "TV episodes",
                              "Video projects",
                              "Music",
                              "Podcasts",
                              "Voice memos",
                              "Audio recordings",
                              "Sound samples",
                              "Archives and zip files",
                              "Backups",
                              "Virtual machine images",
                              "Log files",
                              "Crash reports",
                              "Developer build files",
                              "Source code",
                              "Datasets",
                              "Machine learning models",
                              "Fonts",
                              "Design files",
                              "3D models",
                              "Game files",
                              "Mail attachments",
                              "Chat downloads",
                              "Temporary files",
                              "Old downloads",
                              "Software updates",
                              "Exported videos",
                              "Meeting recordings",
                              "Game mods",
                              "Medical records",
                              "Travel documents",
                              "Notes",
                              "Thesis and research"})
            out.push_back(QString::fromUtf8(l));
        return out;
    }();
    return list;
}

// Scores are plain dot products of label vector and centroid. A label wins when it reaches the
// modality's minimum and leads the runner-up by at least 0.01: scores 0.62 and 0.58 can pass,
// while 0.620 and 0.615 give the fallback name however high the minimum they clear.
QString EmbedRunner::clusterName(const EmbedCluster& cluster,
                                 const std::vector<std::vector<float>>& labelVectors) {
    // Starting both at minus infinity lets negative scores count. With a single usable label the
    // lead is infinite, so only the minimum decides.
    float best = -std::numeric_limits<float>::infinity();
    float second = best;
    std::optional<size_t> bestLabel;
    for (size_t i = 0; i < labelVectors.size(); ++i) {
        const std::vector<float>& v = labelVectors[i];
        // A label vector longer than the centroid would make the loop below read past its end, so
        // any difference in length skips the label.
        if (v.size() != cluster.centroid.size()) continue;
        float score = 0;
        for (size_t k = 0; k < v.size(); ++k) score += v[k] * cluster.centroid[k];
        if (score > best) {
            second = best;
            best = score;
            bestLabel = i;
        } else if (score > second) {
            // A score equal to the best lands here too, which makes the lead 0 and rules out a
            // label.
            second = score;
        }
    }
    // Clamping keeps the table index valid: modality -1 reads entry 0 and modality 5 reads entry
    // 2.
    const float threshold = labelMin[size_t(std::clamp<qint64>(cluster.modality, 0, 2))];
    if (bestLabel && *bestLabel < labels().size() && best >= threshold && best - second >= 0.01f)
        return labels()[*bestLabel];
    // Takes the part after the last slash: a medoid of docs/tax/a.pdf gives "Like a.pdf".
    return QStringLiteral("Like ") + cluster.medoid.section(QLatin1Char('/'), -1);
}

// Embeds the labels under one prompt, in the order of labels(). The lease spans both load and
// embedding so that the idle timer can't unload the engine between them, and the normal and the
// throwing path both return it.
QCoro::Task<std::vector<std::vector<float>>> EmbedRunner::labelVectors(EmbedPrompt prompt) {
    const QString sig = signature();
    // The cache holds one signature at a time; vectors of another signature are ignored here and
    // replaced at the end.
    if (m_labelCache && m_labelCache->first == sig) {
        auto it = m_labelCache->second.find(prompt);
        if (it != m_labelCache->second.end()) {
            std::vector<std::vector<float>> cached = it->second;
            co_return cached;
        }
    }
    std::vector<std::string> texts;
    for (const QString& label : labels()) texts.push_back(applyPrompt(prompt, label).toStdString());
    const int64_t dim = m_dim;
    QPointer<EmbedRunner> self(this);
    lease();
    std::vector<std::vector<float>> vecs;
    try {
        QCoro::Task<std::shared_ptr<EmbedEngine>> loading = loadEngine();
        std::shared_ptr<EmbedEngine> engine = co_await std::move(loading);
        auto work = [engine, texts, dim] { return engine->embed(texts, dim); };
        QCoro::Task<std::vector<std::vector<float>>> embedding = Blocking::run(std::move(work));
        vecs = co_await std::move(embedding);
    } catch (...) {
        if (self) self->unlease();
        throw;
    }
    // With the runner destroyed there is no lease to return and no cache to fill, but the vectors
    // still answer the caller.
    if (!self) co_return vecs;
    self->unlease();
    // A model chosen meanwhile: the vectors answer this call only.
    if (self->signature() != sig) co_return vecs;
    if (!self->m_labelCache || self->m_labelCache->first != sig)
        self->m_labelCache.emplace(sig, decltype(m_labelCache->second){});
    self->m_labelCache->second[prompt] = vecs;
    co_return vecs;  // a local: co_return moves from it
}

QCoro::Task<QList<EmbedRunner::NamedCluster>> EmbedRunner::clusters() {
    QPointer<EmbedRunner> self(this);
    Core& core = this->core();
    QCoro::Task<void> configuring = ensureConfig();
    co_await std::move(configuring);
    nlohmann::json request = {{"op", "clusters"}};
    QCoro::Task<QList<EmbedCluster>> asking = core.query<QList<EmbedCluster>>(std::move(request));
    const QList<EmbedCluster> found = co_await std::move(asking);
    if (found.isEmpty() || !self) co_return {};
    // Modality 0 is compared with labels embedded under the clustering prompt, every other
    // modality with labels under the query prompt.
    auto promptOf = [](const EmbedCluster& c) {
        return c.modality == 0 ? EmbedPrompt::clustering : EmbedPrompt::query;
    };
    // A set, so clusters of modality 0, 1 and 2 cause two calls of labelVectors(), not three.
    std::set<EmbedPrompt> needed;
    for (const EmbedCluster& c : found) needed.insert(promptOf(c));
    std::map<EmbedPrompt, std::vector<std::vector<float>>> vectors;
    for (EmbedPrompt p : needed) {
        if (!self) break;
        try {
            QCoro::Task<std::vector<std::vector<float>>> making = self->labelVectors(p);
            vectors[p] = co_await std::move(making);
        } catch (...) {
            // An error, such as a model that isn't installed, leaves no vectors, and the clusters
            // of this prompt take their medoid's name.
            vectors[p] = {};
        }
    }
    QList<NamedCluster> out;
    // Prompts skipped by the break above get an empty list from operator[], so their clusters fall
    // back to the medoid too. The core's order is kept.
    for (const EmbedCluster& c : found) out.append({c, clusterName(c, vectors[promptOf(c)])});
    co_return out;
}
