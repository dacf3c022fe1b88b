// Loading the one engine, lending it under leases and unloading it when idle.
#include <QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>

#include "Blocking.h"
#include "CoreError.h"
#include "EmbedRunner.h"
#include "GemmaEmbedEngine.h"
#include "GemmaImageEmbedder.h"

namespace {

// The engine's picture side as the image embedder takes it.
class EngineImages final : public ImageEmbedEngine {
  public:
    explicit EngineImages(std::shared_ptr<EmbedEngine> engine) : m_engine(std::move(engine)) {}
    std::vector<std::vector<float>> embedImages(const std::vector<vips::VImage>& images, int64_t dim,
                                                int64_t softTokens) override {
        return m_engine->embedImages(images, dim, softTokens);
    }

  private:
    // Shared ownership keeps the engine object alive for as long as an image embedder uses this
    // adapter, even after the runner drops its own reference.
    std::shared_ptr<EmbedEngine> m_engine;
};

std::shared_ptr<EmbedEngine> loadGemma(const QString& folder, GemmaTowers towers) {
    return GemmaEmbedEngine::load(folder, towers);
}

}  // namespace

std::shared_ptr<ImageEmbedEngine> EmbedRunner::imageSide(std::shared_ptr<EmbedEngine> engine) {
    return std::make_shared<EngineImages>(std::move(engine));
}

// The key joins the model folder and the towers to load, which are those both wanted and
// installed: raw values 3 and 1 give 3 & 1 = 1, so the key ends in "|1". Installing a wanted tower
// thus changes the key, and loadEngine() loads anew.
QString EmbedRunner::engineKey(GemmaTowers* load) const {
    const GemmaTowers towers = GemmaTowers::fromRaw(m_towers.rawValue() & installedTowers().rawValue());
    if (load) *load = towers;
    return directory(m_variantID).value_or(QString()) + QLatin1Char('|') + QString::number(towers.rawValue());
}

// Each lease needs one unlease(). Taking one also cancels a pending unload.
void EmbedRunner::lease() {
    ++m_leases;
    if (m_idle) {
        (m_deps.clock ? *m_deps.clock : DelayClock::system()).cancel(*m_idle);
        m_idle.reset();
    }
}

void EmbedRunner::unlease() {
    const int before = m_leases;
    m_leases = std::max(0, m_leases - 1);
    // Someone else still holds a lease: going from 2 to 1 starts no timer, going from 1 to 0 does.
    if (before >= 2) return;
    DelayClock& clock = m_deps.clock ? *m_deps.clock : DelayClock::system();
    if (m_idle) clock.cancel(*m_idle);
    QPointer<EmbedRunner> self(this);
    m_idle = clock.after(std::chrono::seconds(idleSeconds), [self] {
        if (!self) return;
        self->m_idle.reset();
        if (self->m_leases > 0) return;
        // The explicit unload matters because other holders of the shared pointer could keep the
        // engine object alive after the runner lets go of it.
        if (self->m_engine) self->m_engine->unload();
        self->dropEngine();
    });
}

// Answers from the loaded engine, from a load in progress or from a new load, whichever first
// matches the current key. Callers need a lease of their own, as nothing here stops the idle
// timer.
QCoro::Task<std::shared_ptr<EmbedEngine>> EmbedRunner::loadEngine() {
    if (!installedTowers().testFlag(GemmaTower::text))
        throw CoreError(QStringLiteral("The meaning model isn't installed"));
    GemmaTowers towers;
    const QString key = engineKey(&towers);
    const QString folder = directory(m_variantID).value_or(QString());
    if (m_engine && m_engineKey == key) {
        // A copy: co_return moves from what it is given.
        std::shared_ptr<EmbedEngine> loaded = m_engine;
        co_return loaded;
    }
    if (m_loading && m_loadingKey == key) {
        // Another caller loads this very engine: wait for its load.
        QFuture<LoadOutcome> waiting = *m_loading;
        const LoadOutcome shared = co_await waiting;
        if (shared.error) std::rethrow_exception(shared.error);
        co_return shared.engine;
    }
    // Remembers whether this call set the loading status, so that it later clears only its own.
    bool marked = false;
    if (m_status.kind == Kind::idle && !m_running) {
        setStatus(Status::loading());
        marked = true;
    }
    const Loader loader = m_deps.loader ? m_deps.loader : Loader(&loadGemma);
    // Exceptions travel inside LoadOutcome, so that each caller waiting on the future can rethrow
    // the same one.
    QFuture<LoadOutcome> load = QtConcurrent::run(&Blocking::queue(), [loader, folder, towers] {
        try {
            return LoadOutcome{loader(folder, towers), nullptr};
        } catch (...) {
            return LoadOutcome{nullptr, std::current_exception()};
        }
    });
    // Published before the co_await below, so that a second caller with the same key joins this
    // load.
    m_loading = load;
    m_loadingKey = key;
    QPointer<EmbedRunner> self(this);
    const LoadOutcome out = co_await load;
    if (self) {
        // If a load with another key took over meanwhile, this result goes to its own callers only
        // and the runner keeps its newer state.
        if (!out.error && self->m_loadingKey == key) {
            self->m_engine = out.engine;
            self->m_engineKey = key;
            self->m_images.reset();
        }
        // Cleared after a failure too, so that the next call tries again.
        if (self->m_loadingKey == key) {
            self->m_loading.reset();
            self->m_loadingKey.reset();
        }
        if (marked && !self->m_running && self->m_status.kind == Kind::loading)
            self->setStatus(Status::idle());
    }
    if (out.error) std::rethrow_exception(out.error);
    co_return out.engine;
}

QCoro::Task<std::shared_ptr<GemmaImageEmbedder>> EmbedRunner::imageEmbedder(
    std::shared_ptr<EmbedEngine> engine) {
    // An embedder fits just one engine and one vector length; a change of either builds a new one.
    if (m_images && m_imagesEngine == engine && m_images->dim() == m_dim) {
        std::shared_ptr<GemmaImageEmbedder> made = m_images;
        co_return made;
    }
    const QString sig = signature();
    const int64_t dim = m_dim;
    std::vector<std::vector<float>> prompts;
    // Prompt vectors are matched by signature, not by engine object, so a reloaded engine can use
    // them without embedding the texts again.
    if (m_promptCache && m_promptCache->first == sig) {
        prompts = m_promptCache->second;
    } else {
        QPointer<EmbedRunner> self(this);
        std::vector<std::string> texts;
        for (const QString& t : GemmaImageEmbedder::promptTexts()) texts.push_back(t.toStdString());
        auto work = [engine, texts, dim] { return engine->embed(texts, dim); };
        QCoro::Task<std::vector<std::vector<float>>> embedding = Blocking::run(std::move(work));
        prompts = co_await std::move(embedding);
        if (!self) throw CoreError(QStringLiteral("The meaning index is gone"));
        m_promptCache.emplace(sig, prompts);
    }
    auto made = std::make_shared<GemmaImageEmbedder>(imageSide(engine), dim, std::move(prompts));
    m_images = made;
    m_imagesEngine = engine;
    co_return made;
}

// A non-null result comes with a lease that the caller must return through unlease(). A null
// result, whether vision is missing or a step failed, leaves no lease behind.
QCoro::Task<std::shared_ptr<GemmaImageEmbedder>> EmbedRunner::acquireImageEmbedder() {
    const GemmaTowers installed = installedTowers();
    if (!m_towers.testFlag(GemmaTower::vision) || !installed.testFlag(GemmaTower::vision))
        co_return std::shared_ptr<GemmaImageEmbedder>();
    lease();
    QPointer<EmbedRunner> self(this);
    std::shared_ptr<GemmaImageEmbedder> images;
    try {
        QCoro::Task<std::shared_ptr<EmbedEngine>> loading = loadEngine();
        std::shared_ptr<EmbedEngine> engine = co_await std::move(loading);
        if (!self) co_return std::shared_ptr<GemmaImageEmbedder>();
        if (!engine->cfg().vision)
            throw CoreError(QStringLiteral("The meaning model was loaded without vision"));
        QCoro::Task<std::shared_ptr<GemmaImageEmbedder>> making = self->imageEmbedder(engine);
        images = co_await std::move(making);
    } catch (...) {
        images.reset();
    }
    if (!images && self) self->unlease();
    co_return images;
}
