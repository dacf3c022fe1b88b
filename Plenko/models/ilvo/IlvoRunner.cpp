/*
 * Works through the files waiting for an answer in passes, each a coroutine that asks the core for
 * a few rows, predicts through Blocking and sends the answers back to be stored. start begins a
 * pass, or notes that another should follow when one is under way; stop changes the generation and
 * sets a shared flag, and the coroutine leaves at a later check. A Pass carries what the coroutine
 * needs, and its pointer to the runner is tested after a wait before members are touched. Reading
 * photos has a step in front, which lets their analysis go first when some are still without it.
 */
#include "IlvoRunner.h"

#include <malloc.h>

#include <QCoroTimer>
#include <QDir>
#include <QFileInfo>
#include <QSet>

#include "Blocking.h"
#include "Core.h"
#include "CoreError.h"
#include "Defaults.h"
#include "IlvoEngine.h"
#include "IndexRevision.h"
#include "JsonDecode.h"
#include "Notices.h"
#include "ScanSettings.h"

namespace {

const QString kModelKey = QStringLiteral("ilvoModel");
// The failure text when what was thrown is no std::exception.
const QString kIlvoFailed = QStringLiteral("Ilvo failed");
// Rows are fetched, answered and stored in groups this small, so results are kept and shown while
// the pass goes on.
constexpr int kBatch = 4;
constexpr int kFeedLimit = 60;
constexpr double kMemory = 0.6;

// The two photo counts of "vision_stats" the runner reads.
struct PhotoCounts {
    qint64 total = 0;
    qint64 analyzed = 0;
};

void decodeRecord(const nlohmann::json& j, PhotoCounts& out, const JsonDecode::Path& at) {
    JsonDecode::Object o(j, at);
    o.field("total", out.total);
    o.field("analyzed", out.analyzed);
}

// The returned function shares ownership of the engine, which lives as long as some copy of the
// function does. run relies on this to free the engine by clearing its own.
IlvoRunner::Predict loadEngine(const QString& folder) {
    std::shared_ptr<const IlvoEngine> engine = IlvoEngine::load(folder);
    return [engine](const std::string& text) { return engine->predict(text); };
}

}  // namespace

// An empty loader selects loadEngine. installed() may need the support folder, so it is asked in
// the body, after the members are set; the status is assigned directly because no one can be
// connected to changed() yet.
IlvoRunner::IlvoRunner(Core& core, Defaults& defaults, std::function<QString()> supportDir, Loader loader,
                       QObject* parent)
    : QObject(parent),
      m_core(core),
      m_defaults(defaults),
      m_supportDir(std::move(supportDir)),
      m_loader(loader ? std::move(loader) : Loader(&loadEngine)) {
    if (!installed()) m_status = {Kind::notInstalled, {}};
}

IlvoRunner::~IlvoRunner() = default;

void IlvoRunner::setActivity(Activity* activity) {
    m_activity = activity;
}

// start copies the revision into its pass, so a new one counts from the next pass on, while
// notices are read from the member at the moment they are needed.
void IlvoRunner::setWindow(IndexRevision* revision, Notices* notices, ScanSettings* settings) {
    m_revision = revision;
    m_notices = notices;
    m_settings = settings;
}

void IlvoRunner::setAfterVision(bool on) {
    if (m_afterVision == on) return;
    m_afterVision = on;
    emit changed();
}

// Emits changed() even when the status is the same as before.
void IlvoRunner::setStatus(Status status) {
    m_status = std::move(status);
    emit changed();
}

// Looks for the model again instead of remembering an earlier answer, so a model added or removed
// in the meantime is noticed.
IlvoRunner::Status IlvoRunner::restingStatus() const {
    return installed() ? Status{Kind::idle, {}} : Status{Kind::notInstalled, {}};
}

QString IlvoRunner::status() const {
    switch (m_status.kind) {
        case Kind::failed:
            return QStringLiteral("failed(\"%1\")").arg(m_status.message);
        case Kind::idle:
            return QStringLiteral("idle");
        case Kind::notInstalled:
            return QStringLiteral("notInstalled");
        case Kind::installing:
            return QStringLiteral("installing");
        case Kind::loading:
            return QStringLiteral("loading");
        case Kind::running:
            return QStringLiteral("running");
        case Kind::done:
            return QStringLiteral("done");
    }
    return {};
}

// Installing counts as busy here, but start() returns on it earlier, without queueing a pass.
bool IlvoRunner::busy() const {
    return m_status.kind == Kind::installing || m_status.kind == Kind::loading ||
           m_status.kind == Kind::running;
}

bool IlvoRunner::installed() const {
    return isDownloaded(chosenModel());
}

// --- model folders

QString IlvoRunner::defaultModel() {
    return QStringLiteral("b71d402/ilvo-multilingual-mlx");
}

QString IlvoRunner::chosenModel() const {
    return m_defaults.string(kModelKey).value_or(defaultModel());
}

bool IlvoRunner::validId(const QString& id) {
    return HFDownload::validRepo(id);
}

// The slash is replaced so that an id becomes one folder name: "owner/name" gives "owner--name".
// The id is not checked here; resolved() does that first.
QString IlvoRunner::modelFolder(const QString& id) const {
    QString name = id;
    name.replace(QLatin1Char('/'), QLatin1String("--"));
    return m_supportDir() + QStringLiteral("/ilvo/models/") + name;
}

// The Hugging Face cache layout: "owner/name" is kept under "models--owner--name", with its
// versions in "snapshots".
QString IlvoRunner::hubFolder(const QString& id) {
    QString name = id;
    name.replace(QLatin1Char('/'), QLatin1String("--"));
    return QDir::homePath() + QStringLiteral("/.cache/huggingface/hub/models--") + name;
}

// Tests that the files exist, not what they hold; a single missing one rules the folder out.
bool IlvoRunner::complete(const QString& folder) {
    for (const QString& file : IlvoEngine::files())
        if (!QFileInfo::exists(folder + QLatin1Char('/') + file)) return false;
    return true;
}

// The app's own folder wins over the Hugging Face cache; nothing is returned when neither has a
// full set of files.
std::optional<QString> IlvoRunner::resolved(const QString& id) const {
    // A stored id that is not a plain owner/name never becomes a path.
    if (!validId(id)) return std::nullopt;
    const QString own = modelFolder(id);
    if (complete(own)) return own;
    const QDir snapshots(hubFolder(id) + QStringLiteral("/snapshots"));
    // Sorted by name, so the same folder is chosen each time; an incomplete snapshot is passed
    // over for the next.
    for (const QString& entry : snapshots.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        const QString folder = snapshots.filePath(entry);
        if (complete(folder)) return folder;
    }
    return std::nullopt;
}

// --- the pass

void IlvoRunner::start(bool imagesOnly) {
    // An installation writes the model's files: the pass it starts at its end comes later.
    if (m_status.kind == Kind::installing) return;
    const std::optional<QString> folder = resolved(chosenModel());
    if (!folder) {
        setStatus({Kind::notInstalled, {}});
        return;
    }
    // However many calls arrive during a pass, the flag stands for one follow-up, which
    // finishQueued() starts as an ordinary pass, not one for photos alone.
    if (busy()) {
        m_again = true;
        return;
    }
    Pass pass;
    pass.self = this;
    pass.revision = m_revision;
    pass.activity = m_activity;
    pass.imagesOnly = imagesOnly;
    // start and stop both take a new number, so an older pass can be told from the present one:
    // pass 1, stop 2, next pass 3.
    pass.generation = ++m_generation;
    pass.folder = *folder;
    // The pass shares ownership of the flag, so stop() can set it and drop its own pointer while
    // the coroutine goes on reading it.
    pass.cancelled = m_cancelled = std::make_shared<std::atomic<bool>>(false);
    pass.core = &m_core;
    pass.loader = m_loader;
    m_processed = 0;
    m_memoriesFound = 0;
    m_imagesOnly = imagesOnly;
    m_updates.clear();
    m_current.reset();
    // Set before the coroutine is started, so busy() already holds if start() is called again
    // before the first step.
    setStatus({Kind::loading, {}});
    if (m_activity) {
        // The activity may keep this callback longer than the runner lives, hence the guarded
        // pointer.
        QPointer<IlvoRunner> self(this);
        pass.job = m_activity->start(imagesOnly ? QStringLiteral("Ilvo is reading photos")
                                                : QStringLiteral("Ilvo is double-checking suggestions"),
                                     QStringLiteral("brain"), QStringLiteral("Loading model…"), true, [self] {
                                         if (self) self->stop();
                                     });
    }
    run(std::move(pass));
}

// The flag is cleared first, so a call during the new pass can queue again. This runs after a pass
// that ended normally; a failure and stop() clear the flag instead.
void IlvoRunner::finishQueued() {
    if (!m_again) return;
    m_again = false;
    start(false);
}

// The pass is taken by value and so lives in the coroutine's frame across all waits. Members are
// reached through pass.self, not `this`, because the runner can be destroyed during a wait.
QCoro::Task<void> IlvoRunner::run(Pass pass) {
    auto finishJob = [&pass](Activity::State end, const QString& detail) {
        if (pass.job && pass.activity) pass.activity->finish(*pass.job, end, detail);
    };
    auto superseded = [&] { finishJob(Activity::State::cancelled, QStringLiteral("Stopped")); };
    auto alive = [&] { return pass.self && pass.self->current(pass); };
    // Uses pass.self without testing it, so each call comes after an alive() check.
    auto fail = [&](const QString& text) {
        IlvoRunner* r = pass.self;
        r->m_current.reset();
        r->m_imagesOnly = false;
        r->m_again = false;
        r->setStatus({Kind::failed, text});
        finishJob(Activity::State::failed, text);
    };

    // The work begins on the next turn of the event loop. A reply that is ready when it is
    // awaited is taken without suspending, so a quick core could otherwise run the whole pass
    // inside start(), and a start() just after it would begin a pass instead of queueing one.
    QCoro::Task<> nextTurn = QCoro::sleepFor(std::chrono::milliseconds(0));
    co_await std::move(nextTurn);
    if (!alive()) co_return superseded();

    // How many wait. A failed count is not "nothing waiting".
    qint64 waiting = 0;
    // Exceptions are kept here and dealt with after the catch block, so alive() is asked first: a
    // pass that was stopped ends as stopped and does not put its failure over the newer status.
    std::exception_ptr error;
    try {
        // One row is enough, since just the page's counters are read.
        nlohmann::json request = {{"op", "candidates"}, {"limit", 1}};
        const CandidatesPage page = co_await pass.core->query<CandidatesPage>(std::move(request));
        waiting = pass.imagesOnly ? page.ilvoImageTodo : page.ilvoTodo;
    } catch (...) {
        error = std::current_exception();
    }
    if (!alive()) co_return superseded();
    if (error) co_return fail(CoreError::describe(error, kIlvoFailed));
    pass.self->m_total = int(waiting);
    // Ends before the engine is loaded, which spares the cost when there is nothing to do.
    if (waiting == 0) {
        IlvoRunner* r = pass.self;
        r->m_current.reset();
        r->m_imagesOnly = false;
        r->setStatus({Kind::done, {}});
        finishJob(Activity::State::done,
                  pass.imagesOnly ? QStringLiteral("No photos waiting") : QStringLiteral("Nothing waiting"));
        r->finishQueued();
        co_return;
    }

    Predict predict;
    try {
        // The work goes in a local: a lambda made inside the co_await expression is destroyed
        // twice by g++ 12.
        auto load = [loader = pass.loader, folder = pass.folder] { return loader(folder); };
        QCoro::Task<Predict> loading = Blocking::run(std::move(load));
        predict = co_await std::move(loading);
    } catch (...) {
        error = std::current_exception();
    }
    // The engine is dropped, and its memory handed back, whenever the pass ends.
    struct Drop {
        Predict& p;
        ~Drop() {
            // The order matters: clearing the function releases the engine, and malloc_trim can
            // then return the freed heap to the system. As a destructor this also covers the early
            // co_returns below.
            p = nullptr;
            malloc_trim(0);
        }
    } drop{predict};
    if (!alive()) co_return superseded();
    if (error) co_return fail(CoreError::describe(error, kIlvoFailed));
    pass.self->setStatus({Kind::running, {}});

    // Paths already taken in this pass. If the core offers a row again, it is skipped, and a batch
    // with nothing new ends the loop, which could otherwise go round forever.
    QSet<QString> seen;
    while (true) {
        if (pass.cancelled->load() || !alive()) break;
        QList<IlvoPending> rows;
        try {
            nlohmann::json request = {{"op", "ilvo_pending"}, {"limit", kBatch}};
            if (pass.imagesOnly) request["images"] = true;
            rows = co_await pass.core->query<QList<IlvoPending>>(std::move(request));
        } catch (...) {
            error = std::current_exception();
        }
        if (!alive()) break;
        if (error) co_return fail(CoreError::describe(error, kIlvoFailed));
        QList<IlvoPending> kept;
        for (const IlvoPending& row : rows) {
            if (seen.contains(row.path)) continue;
            seen.insert(row.path);
            kept.append(row);
        }
        if (kept.isEmpty()) break;

        nlohmann::json items = nlohmann::json::array();
        for (const IlvoPending& row : kept) {
            if (!alive()) break;
            pass.self->m_current = row.path;
            emit pass.self->changed();
            nlohmann::json answers;
            try {
                // Holds copies of the function and the text, so the work does not depend on the
                // loop's variables.
                auto work = [predict, text = row.text.toStdString()] { return predict(text); };
                QCoro::Task<nlohmann::json> answering = Blocking::run(std::move(work));
                answers = co_await std::move(answering);
            } catch (...) {
                error = std::current_exception();
            }
            if (error) {
                if (!alive()) co_return superseded();
                co_return fail(CoreError::describe(error, kIlvoFailed));
            }
            items.push_back(
                {{"path", row.path.toStdString()}, {"key", row.key.toStdString()}, {"answers", answers}});
            // Checked after the answer was added, so a prediction that finished despite a stop is
            // still sent.
            if (pass.cancelled->load()) break;
        }
        // Empty when the pass ended before its first answer.
        if (items.empty()) break;

        // What was answered is stored and published, also when the pass was stopped meanwhile.
        const int sent = int(items.size());
        IlvoSetResult result;
        try {
            nlohmann::json request = {{"op", "ilvo_set"}, {"items", std::move(items)}};
            result = co_await pass.core->query<IlvoSetResult>(std::move(request));
        } catch (...) {
            error = std::current_exception();
        }
        // Asks just whether the runner exists, not whether the pass is current: rows stored after
        // a stop are still published.
        if (!pass.self) co_return superseded();
        if (error) {
            if (!alive()) co_return superseded();
            co_return fail(CoreError::describe(error, kIlvoFailed));
        }
        IlvoRunner* r = pass.self;
        r->publish(result.rows.value_or(QList<IlvoUpdate>()));
        r->m_processed += sent;
        // publish() emits nothing for an empty list, but the processed count has changed all the
        // same.
        emit r->changed();
        if (pass.job && pass.activity && r->current(pass)) {
            // The total was counted at the start and more files may have come since, so the share
            // is capped: 12 of 10 gives 1.0.
            const double progress = r->m_total > 0 ? std::min(double(r->m_processed) / r->m_total, 1.0) : 1.0;
            pass.activity->update(
                *pass.job, QStringLiteral("%1 of ~%2 files").arg(r->m_processed).arg(r->m_total), progress);
        }
    }

    // The normal end.
    if (!pass.self) co_return superseded();
    IlvoRunner* r = pass.self;
    r->m_current.reset();
    r->m_imagesOnly = false;
    // A pass that was stopped leaves the status as it finds it, raises no revision and starts no
    // queued pass.
    if (!r->current(pass)) {
        emit r->changed();
        co_return superseded();
    }
    if (pass.revision) pass.revision->raise();
    r->m_updates.clear();
    r->setStatus({Kind::done, {}});
    finishJob(Activity::State::done, QStringLiteral("%1 files classified").arg(r->m_processed));
    r->finishQueued();
}

// Files the stored rows under their paths, where a later row replaces an earlier one, and adds
// them to the feed, which outlives the pass.
void IlvoRunner::publish(const QList<IlvoUpdate>& rows) {
    if (rows.isEmpty()) return;
    for (const IlvoUpdate& u : rows) {
        m_updates.insert(u.row.path, u.row);
        // A row without a memory value does not count; one at exactly the threshold does.
        if (u.row.memory && *u.row.memory >= kMemory) ++m_memoriesFound;
    }
    // New rows go in front and the oldest drop off the end: 4 new and 58 kept make 62, cut to 60.
    QList<IlvoUpdate> feed = rows;
    feed += m_feed;
    if (feed.size() > kFeedLimit) feed.resize(kFeedLimit);
    m_feed = std::move(feed);
    ++m_tick;
    emit changed();
}

// A prediction under way is not interrupted; the new generation and the flag make the coroutine
// leave once it resumes. The flag must be set before the pointer is dropped, and the queued pass
// is forgotten too.
void IlvoRunner::stop() {
    ++m_generation;
    if (m_cancelled) m_cancelled->store(true);
    m_cancelled.reset();
    m_current.reset();
    m_imagesOnly = false;
    m_afterVision = false;
    m_again = false;
    setStatus(restingStatus());
}

// --- photos

void IlvoRunner::readPhotos() {
    // Unlike start(), a call during a pass is dropped, not queued.
    if (!installed() || busy()) return;
    photos(this, &m_core);
}

// Takes a guarded pointer because the runner may be gone when the reply arrives; the core is used
// just for the query.
QCoro::Task<void> IlvoRunner::photos(QPointer<IlvoRunner> self, Core* core) {
    qint64 left = 0;
    std::optional<QString> failure;
    try {
        nlohmann::json request = {{"op", "vision_stats"}};
        const PhotoCounts counts = co_await core->query<PhotoCounts>(std::move(request));
        left = counts.total - counts.analyzed;
    } catch (const std::exception& e) {
        failure = CoreError::describe(e);
    }
    if (!self) co_return;
    // Not knowing what is left to analyse is no reason to read photos before their analysis.
    if (failure) {
        if (self->m_notices)
            self->m_notices->setError(
                QStringLiteral("Couldn't tell how many photos are still to be analysed: ") + *failure);
        co_return;
    }
    // Photos are also read at once when no way to start the analysis was set, even if some are
    // left.
    if (left < 1 || !self->m_startVision) {
        self->setAfterVision(false);
        self->start(true);
        co_return;
    }
    // Set before the analysis is started, so a callback that came at once would still clear it
    // afterwards.
    self->setAfterVision(true);
    self->m_startVision([self] {
        // Ilvo's own stop only ends its wait: the photos are still read once they are analysed.
        // Stopping the analysis drops this step altogether.
        if (!self) return;
        self->setAfterVision(false);
        self->start(true);
    });
}
