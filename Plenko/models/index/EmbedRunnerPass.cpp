// The indexing pass: the one way a pass starts (with the run-again mark and the follow-up
// chain), the signature handshake, the rule vectors and the batch loop, stop and re-index.
#include <QLocale>
#include <QSet>
#include <coroutine>

#include "Blocking.h"
#include "Core.h"
#include "CoreError.h"
#include "EmbedProfile.h"
#include "EmbedRunner.h"
#include "Fmt.h"
#include "GemmaImageEmbedder.h"
#include "IndexRevision.h"
#include "ScanRun.h"

namespace {

// Brings the stored meaning vectors up to date with what the core reports as pending, under one
// current pass. start() opens a pass with a new m_generation and hands it to runPass(), which
// awaits pass() and then settles status, activity, rerun and follow-ups. pass() settles the model
// signature first, loads the engine under a lease, embeds rules and then works through files in
// batches. The runner can vanish or move to another generation during an await, so the coroutines
// hold a QPointer and, inside a pass, compare the generation before going on.
constexpr qint64 kBatch = 64;

// The id travels back to the core with the finished vector in rule_vec_set; the pattern is the
// text that gets embedded.
struct RuleText {
    qint64 id = 0;
    QString pattern;
};

void decodeRecord(const nlohmann::json& j, RuleText& out, const JsonDecode::Path& at) {
    JsonDecode::Object o(j, at);
    o.field("id", out.id);
    o.field("pattern", out.pattern);
}

// Reply to embed_config. A true reset makes ensureConfig() drop the label cache and read the
// statistics again.
struct Config {
    bool reset = false;
};

void decodeRecord(const nlohmann::json& j, Config& out, const JsonDecode::Path& at) {
    JsonDecode::Object o(j, at);
    o.field("reset", out.reset);
}

// Resumes the awaiting coroutine once the clock has let `delay` pass.
struct Sleep {
    // Held by reference, so the clock must outlive the wait.
    DelayClock& clock;
    std::chrono::milliseconds delay;
    // Suspends even for a zero delay; the caller goes on from the clock's callback.
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> caller) {
        // The handle does not own the coroutine, so the awaiting frame must still exist when the
        // callback fires.
        clock.after(delay, [caller] { caller.resume(); });
    }
    void await_resume() const noexcept {}
};

// Groups digits by the default locale: 12345 reads 12,345 in US English.
QString number(qint64 n) {
    return QLocale().toString(n);
}

nlohmann::json floats(const std::vector<float>& v) {
    // Starting from array() turns an empty vector into [] and not into null, which a default json
    // value would be.
    nlohmann::json out = nlohmann::json::array();
    for (float x : v) out.push_back(x);
    return out;
}

}  // namespace

QCoro::Task<void> EmbedRunner::sleepFor(std::chrono::milliseconds delay) {
    // A clock in m_deps takes precedence over the system one. Nothing of the runner is touched
    // after the wait, so it may be gone by then.
    co_await Sleep{m_deps.clock ? *m_deps.clock : DelayClock::system(), delay};
}

// Requests a pass and queues `then` for when indexing settles. A call during a pass starts no
// second one: it sets m_again, and runPass() begins another pass when the current one ends without
// error.
void EmbedRunner::start(std::function<void()> then) {
    if (then) {
        // Callbacks keep their order: start(a) followed by start(b) during one pass runs a, then
        // b.
        std::function<void()> before = std::move(m_followUp);
        m_followUp = [before = std::move(before), then = std::move(then)] {
            if (before) before();
            then();
        };
    }
    // No pass is possible without the text tower or during a download, so the waiting callbacks
    // run right away and are not left hanging.
    if (!installedTowers().testFlag(GemmaTower::text) || m_status.kind == Kind::downloading) {
        // The member is emptied before the chain runs, so a callback that calls start() again does
        // not find itself in the chain.
        std::function<void()> chain = std::exchange(m_followUp, {});
        if (chain) chain();
        return;
    }
    if (m_task) {
        m_again = true;
        return;
    }
    // The new number makes an earlier pass that is still suspended fail its generation check and
    // end.
    const qint64 gen = ++m_generation;
    setStatus(Status::loading());
    std::optional<QUuid> job;
    if (m_activity) {
        // The activity may invoke its stop action after the runner is destroyed, hence the guarded
        // pointer.
        QPointer<EmbedRunner> self(this);
        job = m_activity->start(QStringLiteral("Indexing files by meaning"),
                                QStringLiteral("text.magnifyingglass"), QStringLiteral("Loading model…"),
                                true, [self] {
                                    if (self) self->stop();
                                });
    }
    setRunning(true);
    // Set before runPass(), because a QCoro task runs at once up to its first suspension and
    // runPass() clears this flag itself.
    m_task = true;
    runPass(gen, job);
}

void EmbedRunner::stop() {
    // Dropped first, so that callbacks waiting for the stopped pass do not run at the end of a
    // later one.
    m_followUp = nullptr;
    halt();
    if (m_status.kind != Kind::downloading) setStatus(Status::idle());
}

void EmbedRunner::reindex() {
    halt();
    dropAndStart();
}

// Asks the core to drop the vectors, reads the new pending count and starts a pass, provided the
// runner still exists and m_revision is set.
QCoro::Task<void> EmbedRunner::dropAndStart() {
    QPointer<EmbedRunner> self(this);
    try {
        nlohmann::json request = {{"op", "embed_drop"}};
        QCoro::Task<void> dropping = core().run(std::move(request));
        co_await std::move(dropping);
    } catch (...) {
        // A failed drop leaves the vectors; the pass goes on over what is pending.
    }
    if (!self) co_return;
    QCoro::Task<void> reading = self->refreshStats();
    co_await std::move(reading);
    if (self && self->m_revision) self->start({});
}

// Wraps pass() and does the closing work: outcome to status and activity, then either another pass
// or the follow-ups. Its task is discarded by start(), so errors must be turned into a status
// here.
QCoro::Task<void> EmbedRunner::runPass(qint64 gen, std::optional<QUuid> job) {
    QPointer<EmbedRunner> self(this);
    QPointer<Activity> activity = m_activity;
    auto finishJob = [&](Activity::State end, const QString& detail) {
        if (job && activity) activity->finish(*job, end, detail);
    };
    qint64 count = 0;
    // Kept for later because co_await is not allowed inside a catch handler, and the statistics
    // are read before the error is shown.
    std::exception_ptr error;
    try {
        QCoro::Task<qint64> passing = pass(gen, job);
        count = co_await std::move(passing);
    } catch (...) {
        error = std::current_exception();
    }
    // A stopped or replaced pass closes its own activity job and leaves m_task, the status and the
    // follow-ups to whoever owns the newer generation.
    if (!self || self->m_generation != gen)
        co_return finishJob(Activity::State::cancelled, QStringLiteral("Stopped"));
    // Cleared before the await, so a start() that arrives during the statistics read opens a new
    // pass; the check below then ends this one.
    self->m_task = false;
    QCoro::Task<void> reading = self->refreshStats();
    co_await std::move(reading);
    if (!self || self->m_generation != gen)
        co_return finishJob(Activity::State::cancelled, QStringLiteral("Stopped"));
    self->setRunning(false);
    if (self->m_revision) self->m_revision->raise();
    if (error) {
        const QString text = CoreError::describe(error, QStringLiteral("Indexing failed"));
        // A failed pass is not repeated by itself, even when another was asked for meanwhile; the
        // follow-ups below still run.
        self->m_again = false;
        self->setStatus(Status::failed(text));
        finishJob(Activity::State::failed, text);
    } else {
        self->setStatus(Status::idle());
        finishJob(Activity::State::done,
                  Fmt::count(count, QStringLiteral("file")) + QStringLiteral(" indexed"));
    }
    // The rerun leaves m_followUp in place, so callbacks wait until the repeated pass has ended as
    // well.
    if (self->m_again) {
        self->m_again = false;
        if (self->m_revision) {
            self->start({});
            co_return;
        }
    }
    std::function<void()> chain = std::exchange(self->m_followUp, {});
    if (chain) chain();
}

// Tells the core which model signature the vectors belong to. Does nothing when this signature was
// already agreed on.
QCoro::Task<void> EmbedRunner::ensureConfig() {
    const QString sig = signature();
    if (m_configured == sig) co_return;
    QPointer<EmbedRunner> self(this);
    nlohmann::json request = {{"op", "embed_config"}, {"sig", sig.toStdString()}};
    QCoro::Task<Config> asking = core().query<Config>(std::move(request));
    const Config reply = co_await std::move(asking);
    if (!self) co_return;
    // Recorded only after the core has answered: a query that throws leaves the old value, and the
    // next call asks again.
    self->m_configured = sig;
    if (reply.reset) {
        self->m_labelCache.reset();
        QCoro::Task<void> reading = self->refreshStats();
        co_await std::move(reading);
    }
}

// Returns the number of files handled, counting those that got no vector. Errors from the
// handshake, the engine load or the core pass through to runPass(); a stop ends it early with a
// normal return.
QCoro::Task<qint64> EmbedRunner::pass(qint64 gen, std::optional<QUuid> job) {
    QPointer<EmbedRunner> self(this);
    QPointer<Activity> activity = m_activity;
    Core& core = this->core();
    const bool profile = EmbedProfile::on();
    auto current = [&] { return self && self->m_generation == gen; };

    QCoro::Task<void> configuring = ensureConfig();
    co_await std::move(configuring);
    if (!current()) co_return 0;
    // Read once after the handshake, so that one pass uses the same dimension, modalities and
    // ffmpeg answer throughout.
    const int64_t dim = m_dim;
    const std::vector<int> modalities = this->modalities();
    const bool ffmpeg = hasFFmpeg();
    const Poster poster = this->poster();

    // One lease from before the load until the pass ends, however it ends.
    lease();
    struct Lease {
        QPointer<EmbedRunner> runner;
        // Runs on an early co_return and on an exception too, which keeps lease() and unlease()
        // paired.
        ~Lease() {
            if (runner) runner->unlease();
        }
    } held{self};
    QCoro::Task<std::shared_ptr<EmbedEngine>> loading = loadEngine();
    const std::shared_ptr<EmbedEngine> engine = co_await std::move(loading);
    if (!current()) co_return 0;

    // Rules whose vector is missing or was made by another model.
    nlohmann::json rulesRequest = {{"op", "rule_vec_pending"}};
    QCoro::Task<QList<RuleText>> askingRules = core.query<QList<RuleText>>(std::move(rulesRequest));
    const QList<RuleText> rules = co_await std::move(askingRules);
    if (!rules.isEmpty()) {
        std::vector<std::string> texts;
        for (const RuleText& r : rules)
            texts.push_back(applyPrompt(EmbedPrompt::query, r.pattern).toStdString());
        auto work = [engine, texts, dim] { return engine->embed(texts, dim); };
        QCoro::Task<std::vector<std::vector<float>>> embedding = Blocking::run(std::move(work));
        const std::vector<std::vector<float>> vecs = co_await std::move(embedding);
        // Bounded by both sizes, since the model may return fewer vectors than there are rules.
        // Computed vectors are stored even if the pass is stopped meanwhile.
        for (qsizetype i = 0; i < rules.size() && size_t(i) < vecs.size(); ++i) {
            nlohmann::json set = {
                {"op", "rule_vec_set"}, {"id", rules[i].id}, {"vec", floats(vecs[size_t(i)])}};
            QCoro::Task<void> storing = core.run(std::move(set));
            co_await std::move(storing);
        }
    }
    if (!current()) co_return 0;

    std::shared_ptr<GemmaImageEmbedder> pictures;
    // Modality 1 covers pictures and movies. When it is not wanted, `pictures` stays null and
    // vectors() skips that part.
    if (std::find(modalities.begin(), modalities.end(), 1) != modalities.end()) {
        QCoro::Task<std::shared_ptr<GemmaImageEmbedder>> making = imageEmbedder(engine);
        pictures = co_await std::move(making);
        if (!current()) co_return 0;
    }

    QCoro::Task<void> reading = refreshStats();
    co_await std::move(reading);
    if (!current()) co_return 0;
    qint64 total = self->m_stats ? self->m_stats->pending : 0;
    qint64 done = 0;
    self->setStatus(Status::indexing(0, total));
    self->setEta(RateETA());
    // Items already taken in this pass. Those left pending are offered again by the core; a batch
    // holding nothing new ends the loop, where it would otherwise spin forever.
    QSet<QString> seen;
    nlohmann::json wanted = nlohmann::json::array();
    for (int m : modalities) wanted.push_back(m);

    while (current()) {
        // Indexing yields to a running scan and looks again after a second; `continue` repeats the
        // generation check.
        if (self->m_scan && self->m_scan->isScanning()) {
            QCoro::Task<void> waiting = self->sleepFor(std::chrono::seconds(1));
            co_await std::move(waiting);
            continue;
        }
        if (!current()) break;
        const double batchStart = profile ? EmbedProfile::now() : 0;
        nlohmann::json request = {{"op", "embed_pending"}, {"limit", kBatch}, {"modalities", wanted}};
        QCoro::Task<QList<Pending>> asking = core.query<QList<Pending>>(std::move(request));
        const QList<Pending> offered = co_await std::move(asking);
        if (profile) EmbedProfile::shared().add(QStringLiteral("embed_pending"), batchStart, offered.size());
        if (!current()) break;
        QList<Pending> kept;
        for (const Pending& p : offered) {
            const QString id =
                p.path + QLatin1Char('|') + p.key + QLatin1Char('|') + QString::number(p.modality);
            if (seen.contains(id)) continue;
            seen.insert(id);
            kept.append(p);
        }
        if (kept.isEmpty()) break;
        // The total is an estimate taken at the start and grows when needed: with total 100, done
        // 90 and 64 new items the text says 90 of ~154.
        if (job && activity)
            activity->update(
                *job, number(done) + QStringLiteral(" of ~") + number(std::max(total, done + kept.size())));
        // Without ffmpeg, movies and sound files stay pending: once it is installed they are indexed.
        QList<Pending> items;
        for (const Pending& p : kept)
            if (ffmpeg || (p.modality != 2 && !(p.modality == 1 && isMovie(p.path)))) items.append(p);
        // The skipped items are in `seen` already, so the next round cannot pick them again.
        if (items.isEmpty()) continue;
        QCoro::Task<std::vector<std::vector<float>>> embedding =
            vectors(items, engine, pictures, dim, poster);
        const std::vector<std::vector<float>> vecs = co_await std::move(embedding);
        // Stopped while the model was working: this batch is not stored.
        if (!current()) break;
        nlohmann::json set = nlohmann::json::array();
        // Relies on vectors() returning one entry per item in the same order. An item that failed
        // is sent with an empty vec.
        for (qsizetype i = 0; i < items.size(); ++i)
            set.push_back({{"path", items[i].path.toStdString()},
                           {"key", items[i].key.toStdString()},
                           {"modality", items[i].modality},
                           {"vec", floats(vecs[size_t(i)])}});
        const double setStart = profile ? EmbedProfile::now() : 0;
        nlohmann::json store = {{"op", "embed_set"}, {"items", std::move(set)}};
        QCoro::Task<void> storing = core.run(std::move(store));
        co_await std::move(storing);
        if (profile) EmbedProfile::shared().add(QStringLiteral("embed_set"), setStart, items.size());
        if (!self) co_return done;
        const qint64 newDone = done + items.size();
        const qint64 newTotal = std::max(total, newDone);
        if (current()) {
            self->setStatus(Status::indexing(newDone, newTotal));
            RateETA eta = self->m_eta;
            eta.feed(double(newDone), double(newTotal), self->nowSeconds());
            self->setEta(eta);
            if (job && activity) {
                // newTotal is at least newDone, so the fraction stays within 1: 64 of 640 gives
                // 0.1. Without a total there is no fraction.
                const std::optional<double> progressValue =
                    newTotal < 1 ? std::nullopt
                                 : std::optional<double>(std::min(1.0, double(newDone) / newTotal));
                activity->update(*job, number(newDone) + QStringLiteral(" of ~") + number(newTotal),
                                 progressValue);
            }
        }
        // With full batches this refreshes the statistics every 512 files: 448 / 64 is 7, 512 / 64
        // is 8 and 8 % 8 is 0. Counts below 64 also give 0 and refresh.
        if ((newDone / kBatch) % 8 == 0) {
            const double statsStart = profile ? EmbedProfile::now() : 0;
            QCoro::Task<void> refreshing = self->refreshStats();
            co_await std::move(refreshing);
            if (profile) EmbedProfile::shared().add(QStringLiteral("embed_stats"), statsStart, 0);
        }
        if (profile) {
            EmbedProfile::shared().add(QStringLiteral("batch"), batchStart, kept.size());
            EmbedProfile::shared().flush(QString::number(newDone) + QStringLiteral(" done"));
        }
        done = newDone;
        total = newTotal;
    }
    if (profile)
        EmbedProfile::shared().summary(QStringLiteral("pass: ") + QString::number(done) +
                                       QStringLiteral(" files"));
    co_return done;
}
