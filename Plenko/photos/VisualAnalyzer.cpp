// The photo analysis pass: version purge, lending, the batches and their four lanes of looks,
// the job and the end of a pass.
#include "VisualAnalyzer.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <cstdio>

#include "Activity.h"
#include "Blocking.h"
#include "Candidate.h"
#include "Core.h"
#include "CoreError.h"
#include "Defaults.h"
#include "EmbedRunner.h"
#include "Fmt.h"
#include "IndexRevision.h"
#include "JsonDecode.h"

namespace {

constexpr int kBatch = 64;
// Lanes are coroutines that share one batch, not threads; the decoding and detection they wait for
// run on the blocking pool.
constexpr int kLanes = 4;
const QString kVersionKey = QStringLiteral("visionVersion");
// The failure text when what was thrown is no std::exception.
const QString kUnknownError = QStringLiteral("Unknown error");

struct Stats {
    qint64 total = 0;
    qint64 analyzed = 0;
    qint64 read = 0;
};

void decodeRecord(const nlohmann::json& j, Stats& out, const JsonDecode::Path& at) {
    JsonDecode::Object o(j, at);
    o.field("total", out.total);
    o.field("analyzed", out.analyzed);
    o.field("read", out.read);
}

// The answer to vision_set. A pass raises the tick only when rows is present and not empty, so a
// store that returns no rows does not announce new results.
struct SetResult {
    std::optional<QList<Candidate>> rows;
};

void decodeRecord(const nlohmann::json& j, SetResult& out, const JsonDecode::Path& at) {
    JsonDecode::Object o(j, at);
    o.field("rows", out.rows);
}

}  // namespace

void decodeRecord(const nlohmann::json& j, VisualAnalyzer::Pending& out, const JsonDecode::Path& at) {
    JsonDecode::Object o(j, at);
    o.field("path", out.path);
    o.field("kind", out.kind);
    o.field("key", out.key);
}

// What one pass holds: the analyser and the revision (weakly), its job, its stop request, the
// borrowed embedder and the looks of the batch in hand.
struct VisualAnalyzer::Pass {
    // Weak, because a pass can outlive the analyser: each co_await gives the event loop a chance
    // to destroy it, so the pointer has to be tested again after every wait.
    QPointer<VisualAnalyzer> self;
    QPointer<IndexRevision> revision;
    QPointer<Activity> activity;
    QPointer<EmbedRunner> embed;
    Core* core = nullptr;
    Defaults* defaults = nullptr;
    std::optional<QUuid> job;
    // Shared with the analyser's m_cancelled. The pass holds its own reference, so the flag can
    // still be read after the analyser has set it in its destructor and gone.
    std::shared_ptr<std::atomic<bool>> cancelled;
    std::shared_ptr<GemmaImageEmbedder> reader;
    // Copied when the pass starts, so a setLook() made meanwhile counts from the next pass on.
    Look look;
    std::optional<QString> failure;  // the message the job ends with, when a request failed
};

// The items of one batch and the dictionaries of the looks that finished, in finishing order.
struct Batch {
    QList<VisualAnalyzer::Pending> items;
    // Index of the next item to hand out, shared by the lanes. Reading and raising it happen with
    // no co_await in between, so two lanes cannot take the same item.
    qsizetype next = 0;
    // Finishing order differs from the order of items, and looks without a result leave no entry,
    // so run() matches results to items by path and not by position.
    std::vector<nlohmann::json> done;
};

VisualAnalyzer::VisualAnalyzer(QObject* parent) : QObject(parent) {}

VisualAnalyzer::~VisualAnalyzer() {
    if (m_cancelled) m_cancelled->store(true);
}

void VisualAnalyzer::setActivity(Activity* activity) {
    m_activity = activity;
}

void VisualAnalyzer::setStore(Core* core, Defaults* defaults, IndexRevision* revision) {
    m_core = core;
    m_defaults = defaults;
    m_revision = revision;
}

void VisualAnalyzer::setEmbed(EmbedRunner* embed) {
    if (m_embed) disconnect(m_embed, nullptr, this, nullptr);
    m_embed = embed;
    // Taken before the signals are connected, so that follow compares against this runner's state
    // and emits changed() only when the answer really flips.
    m_canSearch = canSearch();
    if (!embed) return;
    // Choosing or installing the vision tower turns photo search on or off.
    auto follow = [this] {
        const bool now = canSearch();
        if (now == m_canSearch) return;
        m_canSearch = now;
        emit changed();
    };
    connect(embed, &EmbedRunner::towersChanged, this, follow);
    connect(embed, &EmbedRunner::diskTickChanged, this, follow);
}

EmbedRunner* VisualAnalyzer::embed() const {
    return m_embed;
}

QString VisualAnalyzer::statusText() const {
    switch (m_status) {
        case Status::idle:
            return QStringLiteral("idle");
        case Status::loading:
            return QStringLiteral("loading");
        case Status::running:
            return QStringLiteral("running");
        case Status::done:
            return QStringLiteral("done");
    }
    return {};
}

bool VisualAnalyzer::canSearch() const {
    // The runner is held in a QPointer, so this also turns false once the runner has been
    // destroyed.
    return m_embed && m_embed->towers().testFlag(GemmaTower::vision) &&
           m_embed->installedTowers().testFlag(GemmaTower::vision);
}

void VisualAnalyzer::setStatus(Status status) {
    if (m_status == status) return;
    m_status = status;
    emit changed();
}

void VisualAnalyzer::setCurrent(const std::optional<QString>& current) {
    if (m_current == current) return;
    m_current = current;
    emit changed();
}

void VisualAnalyzer::setProcessed(int processed) {
    if (m_processed == processed) return;
    m_processed = processed;
    emit changed();
}

void VisualAnalyzer::setTotal(int total) {
    if (m_total == total) return;
    m_total = total;
    emit changed();
}

void VisualAnalyzer::start(std::function<void()> then) {
    if (then) {
        std::function<void()> before = std::move(m_followUp);
        // Wraps the earlier follow-up instead of replacing it: start(a) and then start(b) during
        // one pass runs a, then b, when that pass ends.
        m_followUp = [before = std::move(before), then = std::move(then)] {
            if (before) before();
            then();
        };
    }
    // A pass is already under way; the follow-up stored above is all that joining it takes.
    if (looking()) return;
    // Set before the pass is built, so a start() called from a changed() handler finds looking()
    // true and joins instead of beginning a second pass.
    setStatus(Status::loading);
    setProcessed(0);
    auto pass = std::make_shared<Pass>();
    pass->self = this;
    pass->revision = m_revision;
    pass->activity = m_activity;
    pass->embed = m_embed;
    pass->core = m_core;
    pass->defaults = m_defaults;
    // Each pass gets a fresh flag. Reusing the old one would let a stop meant for an earlier pass
    // end this one.
    pass->cancelled = m_cancelled = std::make_shared<std::atomic<bool>>(false);
    pass->look = m_look;
    if (m_activity) {
        QPointer<VisualAnalyzer> self(this);
        // The job's stop button reaches the analyser through a weak pointer, since the job may
        // still be shown after the analyser is gone.
        pass->job = m_activity->start(QStringLiteral("Looking at photos"), QStringLiteral("eye"),
                                      QStringLiteral("Loading models\u2026"), true, [self] {
                                          if (self) self->stop();
                                      });
    }
    // A QCoro task begins at once and goes on after its returned object is dropped. The coroutine
    // holds the pass by value, which keeps it alive until the end.
    run(std::move(pass));
}

void VisualAnalyzer::stop() {
    // A stopped analysis is a stopped chain: what was to follow it never runs.
    m_followUp = nullptr;
    // This is a request: the status stays loading or running until run() sees the flag and
    // finishes. A start() made before that joins the ending pass, and its follow-up still runs.
    if (m_cancelled) m_cancelled->store(true);
    setCurrent(std::nullopt);
}

QCoro::Task<QList<FileItem>> VisualAnalyzer::search(QString text, qint64 limit) {
    // As this is a coroutine, the error reaches the caller when the task is awaited, not at the
    // call itself.
    if (!canSearch())
        throw CoreError(
            QStringLiteral("Install the Photos part of the meaning model in Settings \u2192 Search & "
                           "AI to search photos by content"));
    QCoro::Task<QList<FileItem>> found = m_embed->searchPhotos(std::move(text), limit);
    QList<FileItem> rows = co_await std::move(found);
    co_return rows;
}

QCoro::Task<std::optional<nlohmann::json>> VisualAnalyzer::lookOne(std::shared_ptr<Pass> pass, Pending item) {
    // An item without a kind compares unequal to "video" and is looked at as a picture.
    const bool video = item.kind == QStringLiteral("video");
    if (pass->look) {
        // The look, the item and the reader are copied into the job, so the pool thread touches
        // nothing of the pass, which belongs to the GUI thread.
        Look look = pass->look;
        std::shared_ptr<GemmaImageEmbedder> reader = pass->reader;
        QCoro::Task<std::optional<nlohmann::json>> work =
            Blocking::run([look, item, video, reader] { return look(item, video, reader); });
        std::optional<nlohmann::json> out = co_await std::move(work);
        co_return out;
    }
    QCoro::Task<std::optional<nlohmann::json>> work = look(item.path, video, item.key, pass->reader);
    std::optional<nlohmann::json> out = co_await std::move(work);
    co_return out;
}

// Takes the batch's next item until none is left; each finished look adds its dictionary.
QCoro::Task<void> VisualAnalyzer::lane(std::shared_ptr<Pass> pass, std::shared_ptr<Batch> batch) {
    // The stop flag is not tested here: once a batch has begun, its items are all looked at, and
    // run() tests the flag after the lanes are done.
    while (batch->next < batch->items.size()) {
        // With five items, the four lanes take 0 to 3 and whichever finishes first takes 4, so one
        // slow picture does not hold up the others.
        const Pending item = batch->items[batch->next++];
        std::optional<nlohmann::json> out;
        try {
            QCoro::Task<std::optional<nlohmann::json>> work = lookOne(pass, item);
            out = co_await std::move(work);
        } catch (...) {
            // A look that throws counts as one without a result. The lane goes on with the next
            // item, and run() stores the empty record for this one.
            out.reset();
        }
        if (out) batch->done.push_back(std::move(*out));
    }
}

QCoro::Task<void> VisualAnalyzer::run(std::shared_ptr<Pass> pass) {
    if (!pass->self || !pass->core) co_return;
    // The flag is tested first, then the analyser, so a pass ends both on a stop and when its
    // owner has been destroyed.
    auto cancelled = [&pass] { return pass->cancelled->load() || !pass->self; };

    // Results of an earlier analysis version go once.
    if (pass->defaults && pass->defaults->integer(kVersionKey).value_or(0) < kVersion) {
        try {
            nlohmann::json request = {{"op", "cache_purge"}, {"what", "vision"}};
            QCoro::Task<void> purge = pass->core->run(std::move(request));
            co_await std::move(purge);
        } catch (...) {
        }
        if (pass->defaults) pass->defaults->set(kVersionKey, kVersion);
    }

    if (pass->self && pass->self->canSearch() && pass->embed) {
        try {
            QCoro::Task<std::shared_ptr<GemmaImageEmbedder>> borrow = pass->embed->acquireImageEmbedder();
            pass->reader = co_await std::move(borrow);
        } catch (...) {
            // Failing to borrow the embedder does not end the pass; it goes on without one, and
            // the looks then carry no zero-shot answer.
            pass->reader.reset();
        }
    }
    // Fixed for the whole pass, so the count below and every vision_pending request use the same
    // measure of what is still to do.
    const bool read = pass->reader != nullptr;

    qint64 total = 0;
    try {
        nlohmann::json request = {{"op", "vision_stats"}};
        QCoro::Task<Stats> ask = pass->core->query<Stats>(std::move(request));
        const Stats stats = co_await std::move(ask);
        // With 100 files, 80 analysed and 30 of them read, a pass with the embedder has 70 to do
        // and one without it has 20. The floor at 0 covers counts that exceed the total.
        total = std::max<qint64>(0, stats.total - (read ? stats.read : stats.analyzed));
    } catch (...) {
        // The total serves only for display, so a failed count leaves the job without a progress
        // value and the pass still runs.
        total = 0;
    }
    if (pass->self) {
        pass->self->setTotal(int(total));
        pass->self->setStatus(Status::running);
    }

    // Guards against an endless loop: if storing has no effect, the core offers the same items
    // again. A batch made up wholly of known paths ends the pass, while one new path among them
    // lets it continue.
    QSet<QString> seen;
    // The loop is left by break and not by return, because the code after it must finish the job,
    // run the follow-up and give back the embedder.
    while (!cancelled()) {
        QList<Pending> items;
        try {
            nlohmann::json request = {{"op", "vision_pending"}, {"limit", kBatch}, {"read", read}};
            QCoro::Task<QList<Pending>> ask = pass->core->query<QList<Pending>>(std::move(request));
            items = co_await std::move(ask);
        } catch (...) {
            pass->failure = CoreError::describe(std::current_exception(), kUnknownError);
            break;
        }
        if (items.isEmpty() || !pass->self) break;
        const bool repeated = std::all_of(items.begin(), items.end(),
                                          [&seen](const Pending& p) { return seen.contains(p.path); });
        if (repeated) break;
        for (const Pending& p : items) seen.insert(p.path);
        // Names the first item of the batch and stays the same until the next batch, although up
        // to four items are in hand at a time.
        if (!cancelled()) pass->self->setCurrent(items.front().path);

        auto batch = std::make_shared<Batch>();
        batch->items = items;
        std::vector<QCoro::Task<void>> lanes;
        // Each lane starts running as it is created, up to its first wait. A batch of two items
        // starts two lanes.
        for (int i = 0; i < kLanes && i < items.size(); ++i) lanes.push_back(lane(pass, batch));
        // The lanes run side by side, so waiting for them in turn takes as long as the slowest.
        // All must have ended before batch->done is read.
        for (QCoro::Task<void>& l : lanes) co_await std::move(l);
        // After a stop the looks of this batch are dropped and not sent to the core.
        if (cancelled()) break;

        // An unreadable picture is stored as read with no faces, so it is not offered again
        // until it changes.
        nlohmann::json dictionaries = nlohmann::json::array();
        QSet<QString> answered;
        for (nlohmann::json& d : batch->done) {
            // The path is read before the dictionary is moved into the array, since the move
            // empties d.
            if (d.contains("path") && d["path"].is_string())
                answered.insert(QString::fromStdString(d["path"]));
            dictionaries.push_back(std::move(d));
        }
        for (const Pending& p : items)
            if (!answered.contains(p.path))
                dictionaries.push_back({{"path", p.path.toStdString()},
                                        {"key", p.key.toStdString()},
                                        {"faces", 0},
                                        {"read", true}});
        try {
            nlohmann::json request = {{"op", "vision_set"}, {"items", std::move(dictionaries)}};
            QCoro::Task<SetResult> store = pass->core->query<SetResult>(std::move(request));
            const SetResult stored = co_await std::move(store);
            if (stored.rows && !stored.rows->isEmpty() && pass->self) {
                ++pass->self->m_tick;
                emit pass->self->changed();
            }
        } catch (...) {
            // The message is kept for the job, and the loop continues; if nothing was stored, the
            // repeated batch ends it at the next turn.
            pass->failure = CoreError::describe(std::current_exception(), kUnknownError);
        }
        if (!pass->self) break;
        VisualAnalyzer* self = pass->self;
        // Counts the whole batch, including items of which no picture could be made.
        self->setProcessed(self->m_processed + int(items.size()));
        if (pass->job && pass->activity) {
            const QLocale locale;
            const QString detail =
                locale.toString(self->m_processed) + QStringLiteral(" of ~") + locale.toString(self->m_total);
            std::optional<double> progress;
            // The total is an estimate from the start of the pass: with 70 expected, 64 processed
            // gives about 0.91, and 128 is capped at 1. Below 1 no progress value is given, which
            // also avoids dividing by zero.
            if (self->m_total >= 1) progress = std::min(1.0, double(self->m_processed) / self->m_total);
            pass->activity->update(*pass->job, detail, progress);
        }
    }

    // The end of the pass.
    const bool stopped = pass->cancelled->load();
    VisualAnalyzer* self = pass->self;
    if (self) {
        self->setCurrent(std::nullopt);
        // Set before the follow-up runs, so a start() made from there begins a new pass instead of
        // joining this one.
        self->setStatus(stopped ? Status::idle : Status::done);
        if (pass->job && pass->activity) {
            const QString detail =
                Fmt::count(self->m_processed, QStringLiteral("photo")) + QStringLiteral(" looked at");
            // A stop outranks a failure: a pass that was stopped after a failed request ends as
            // cancelled.
            if (stopped)
                pass->activity->finish(*pass->job, Activity::State::cancelled, detail);
            else if (pass->failure)
                pass->activity->finish(*pass->job, Activity::State::failed, *pass->failure);
            else
                pass->activity->finish(*pass->job, Activity::State::done, detail);
        }
        // The status change above emits changed(), and a handler may already have started another
        // pass. The comparison keeps that pass's flag in place.
        if (self->m_cancelled == pass->cancelled) self->m_cancelled.reset();
    }
    // Raised after stopped and failed passes too, since earlier batches may have been stored, and
    // even when the analyser itself is gone.
    if (pass->revision) pass->revision->raise();
    // Stop emptied the follow-up; what joined the pass after that runs now.
    if (self) {
        // Moved out and cleared before the call, so that a follow-up which calls start() with
        // another one fills an empty slot.
        std::function<void()> followUp = std::move(self->m_followUp);
        self->m_followUp = nullptr;
        if (followUp) followUp();
    }
    // Pairs with acquireImageEmbedder() and is skipped when nothing was lent.
    if (pass->reader && pass->embed) pass->embed->unlease();
}

bool VisualAnalyzer::removeMobileCLIP(const QString& support) {
    const QString path = support + QLatin1String("/clip");
    const QFileInfo info(path);
    // A symbolic link named "clip" is removed itself; what it points to is left alone.
    if (!info.exists() && !info.isSymLink()) return true;
    bool removed = false;
    // isDir() follows links as well; without the second test a link to a folder would have the
    // target's contents deleted.
    if (info.isDir() && !info.isSymLink())
        removed = QDir(path).removeRecursively();
    else
        removed = QFile::remove(path);
    if (!removed || QFileInfo(path).exists()) {
        std::fprintf(stderr, "Plenko: could not remove the old MobileCLIP folder: %s\n",
                     qUtf8Printable(QStringLiteral("the folder %1 could not be deleted").arg(path)));
        return false;
    }
    return true;
}
