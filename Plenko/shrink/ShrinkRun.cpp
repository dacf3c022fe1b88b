// ShrinkEngine::start: working through the queue, at most four jobs at once and at most one
// heavy; each file's History and Trash records as soon as it is in place, and once per run the
// photo-library originals, the job-list entry and the toast. ShrinkEngine::recover: the records
// of runs that were killed.
#include <QFileInfo>
#include <QTimer>
#include <QUuid>
#include <nlohmann/json.hpp>

#include "Blocking.h"
#include "Core.h"
#include "Fmt.h"
#include "IndexRevision.h"
#include "Notices.h"
#include "PhotosLibrary.h"
#include "ShrinkEngine.h"
#include "ShrinkJournal.h"
#include "ShrinkRequests.h"

using json = nlohmann::json;

namespace {

using ShrinkRequests::sendQuietly;

constexpr int kInFlight = 4;
// How often the progress of long encodes is read into the rows and the job list.
constexpr int kProgressTickMs = 500;

const QString kStopped = QStringLiteral("Stopped");
const QString kNoEncoder = QStringLiteral(
    "Not shrunk with these settings. Only on-disk compression would take it, which isn't available on "
    "this computer");

std::string utf8(const QString& s) {
    return s.toStdString();
}

// Writes the History and Trash records of one batch, Trash first: an original in the Trash is
// never without its record while its result is listed. Each request is built in a statement of
// its own: g++ 12 cannot keep a braced JSON temporary alive across a co_await.
QCoro::Task<void> record(Core* core, QString batch, json history, json trash) {
    if (!trash.empty()) {
        json request = {{"op", "trash_record"}, {"source", "shrink_original"}};
        request["batch"] = utf8(batch);
        request["items"] = std::move(trash);
        co_await sendQuietly(core, std::move(request));
    }
    if (!history.empty()) {
        json request = {{"op", "edit_record"}};
        request["batch"] = utf8(batch);
        request["items"] = std::move(history);
        co_await sendQuietly(core, std::move(request));
    }
}

json trashItem(const ShrinkEngine::TrashEntry& entry) {
    return {{"original", utf8(entry.original)}, {"trashed", utf8(entry.trashed)}, {"size", entry.size}};
}

QCoro::Task<void> reindex(Core* core, QStringList paths) {
    if (paths.isEmpty()) co_return;
    json request = {{"op", "reindex"}};
    json list = json::array();
    for (const QString& p : paths) list.push_back(utf8(p));
    request["paths"] = std::move(list);
    co_await sendQuietly(core, std::move(request));
}

}  // namespace

// What one run keeps from its start to its end. The run finds its jobs by path, so jobs
// removed or cleared meanwhile never receive another job's outcome.
struct ShrinkEngine::Run {
    RunLinks links;
    ShrinkOptions options;
    QStringList order;  // paths of the jobs pending after the encoder check
    std::shared_ptr<StopFlag> stop;
    std::optional<QUuid> jobID;
    qsizetype next = 0;
    int inFlight = 0;
    bool heavyRunning = false;
    qsizetype finishedCount = 0;
    bool ended = false;  // the end of the run has begun (a job may finish inside its own launch)
    QString batch;       // the History and Trash batch of the run's records
    QList<std::pair<QString, json>> photos;  // (original's local identifier, history item)
    QStringList results;
    QHash<QString, std::shared_ptr<StopFlag>> flags;  // of the jobs in flight, by path
    std::unique_ptr<QTimer> ticker;                   // reads their progress while it runs
    double shown = -1;                                // the share last given to the job list
};

json ShrinkEngine::historyItem(const ShrinkEncoder& encoder, const QString& original, const QString& output,
                               qint64 before, qint64 after, const ShrinkOptions& options) {
    return {{"action", "compress"},
            {"output", utf8(output)},
            {"after", after},
            {"kind", encoder.kind() == ShrinkKind::docs ? "docs" : "media"},
            {"original", utf8(original)},
            {"before", before},
            {"detail", utf8(describe(encoder, output, options))}};
}

ShrinkEngine::Reports ShrinkEngine::reportsTo(Notices* notices, IndexRevision* revision) {
    Reports reports;
    reports.toast = [notices = QPointer(notices)](const QString& text) {
        if (notices) notices->setToast(Toast(text));
    };
    reports.alert = [notices = QPointer(notices)](const QString& text) {
        if (notices) notices->setError(text);
    };
    reports.bumpRevision = [revision = QPointer(revision)] {
        if (revision) revision->raise();
    };
    return reports;
}

ShrinkEngine::RunLinks ShrinkEngine::links() const {
    return RunLinks{reportsTo(m_notices, m_revision), m_core, m_trash, m_photos};
}

void ShrinkEngine::start() {
    start(links());
}

void ShrinkEngine::start(RunLinks links) {
    if (m_running) return;
    // What a killed run left half done is settled first, whether or not anything runs now (off
    // this thread, beside the run).
    recover(links.core);
    const ShrinkOptions options = m_settings->options();
    QList<Job> jobs = m_jobs;
    QStringList order;
    for (Job& job : jobs) {
        // A job its last run stopped waits again.
        if (stopped(job)) job.state = State{};
        if (job.state.kind != State::Kind::pending) continue;
        std::optional<int> chosen;
        for (size_t i = 0; i < m_encoders.size() && !chosen; ++i)
            if (m_encoders[i]->handles(job.path, options)) chosen = int(i);
        if (!chosen) {
            job.state = State::skipped(kNoEncoder);
            continue;
        }
        job.encoder = *chosen;
        job.heavy = m_encoders[size_t(*chosen)]->heavy();
        order.append(job.path);
    }
    setJobs(jobs);
    if (order.isEmpty()) return;

    setRunning(true);
    auto run = std::make_shared<Run>();
    run->links = std::move(links);
    run->options = options;
    run->order = order;
    run->stop = std::make_shared<StopFlag>();
    run->batch = m_batchNames.next(BatchNames::Form::shrink);
    m_stopFlag = run->stop;
    if (m_activity) {
        QPointer<ShrinkEngine> self = this;
        run->jobID = m_activity->start(
            QStringLiteral("Compressing ") + Fmt::count(order.size(), QStringLiteral("file")),
            QStringLiteral("arrow.down.right.and.arrow.up.left"), QString(), true, [self] {
                if (self) self->stop();
            });
    }
    run->ticker = std::make_unique<QTimer>();
    run->ticker->setInterval(kProgressTickMs);
    const std::weak_ptr<Run> ticking = run;
    connect(run->ticker.get(), &QTimer::timeout, this, [this, ticking] {
        if (const std::shared_ptr<Run> r = ticking.lock()) showProgress(*r);
    });
    run->ticker->start();
    int launched = 0;
    while (launched < kInFlight && !run->ended && launchNext(run)) ++launched;
    if (run->inFlight == 0 && !run->ended) {
        run->ended = true;
        endRun(this, run);
    }
}

bool ShrinkEngine::launchNext(const std::shared_ptr<Run>& run) {
    while (run->next < run->order.size()) {
        const qsizetype at = indexOf(run->order[run->next]);
        if (at < 0) {
            ++run->next;  // removed meanwhile
            continue;
        }
        const Job& job = m_jobs[at];
        // A heavy job, and every job behind it, waits for the heavy job in flight.
        if (job.heavy && run->heavyRunning) return false;
        ++run->next;
        if (job.state.kind != State::Kind::pending) continue;
        if (job.heavy) run->heavyRunning = true;
        QList<Job> jobs = m_jobs;
        jobs[at].state = State::working();
        setJobs(jobs);
        ++run->inFlight;
        runJob(this, run, m_jobs[at]);
        return true;
    }
    return false;
}

QCoro::Task<void> ShrinkEngine::runJob(QPointer<ShrinkEngine> self, std::shared_ptr<Run> run, Job job) {
    if (!self) co_return;
    const ShrinkEncoder* encoder = self->m_encoders[size_t(job.encoder)].get();
    // The job's own flag: stopped with the run, and where its encoder reports its progress.
    const std::shared_ptr<StopFlag> flag = StopFlag::within(run->stop);
    run->flags.insert(job.path, flag);
    QCoro::Task<std::optional<Outcome>> processing =
        process(job, encoder, run->options, flag, run->links.trash, run->links.photos);
    std::optional<Outcome> outcome = co_await std::move(processing);
    if (!self) co_return;  // the journal's record of a placed file is settled by the next start
    // A file in place is recorded at once, so that a run killed later leaves it undoable.
    // The JSON is built in statements of their own (see record()).
    if (outcome && outcome->state.kind == State::Kind::done && !outcome->photo) {
        json trash = json::array();
        if (outcome->trash) trash.push_back(trashItem(*outcome->trash));
        json history = json::array();
        history.push_back(historyItem(*encoder, job.path, outcome->state.output,
                                      outcome->before.value_or(job.size), outcome->state.size, run->options));
        if (outcome->trash && !outcome->trash->trashed.isEmpty())
            history[0]["trashed"] = utf8(outcome->trash->trashed);
        QCoro::Task<void> recording =
            record(run->links.core, run->batch, std::move(history), std::move(trash));
        co_await std::move(recording);
        if (outcome->intent) ShrinkJournal::forget(*outcome->intent);
    }
    if (!self) co_return;
    if (!outcome) outcome = Outcome::of(State::skipped(kStopped));
    if (job.heavy) run->heavyRunning = false;
    self->finished(run, job.path, std::move(*outcome));
}

void ShrinkEngine::finished(const std::shared_ptr<Run>& run, const QString& path, Outcome o) {
    --run->inFlight;
    run->flags.remove(path);
    m_eta.remove(path);
    if (m_progress.remove(path) > 0) emit progressChanged();
    const qsizetype at = indexOf(path);
    if (at >= 0) {
        QList<Job> jobs = m_jobs;
        Job& job = jobs[at];
        job.state = o.state;
        job.before = o.before;
        job.note = o.note;
        if (o.state.kind == State::Kind::done) {
            const ShrinkEncoder& encoder = *m_encoders[size_t(job.encoder)];
            if (o.photo) {
                json item = {{"action", "compress"},
                             {"output", utf8(o.state.output)},
                             {"after", o.state.size},
                             {"kind", "photos"},
                             {"original", utf8(o.photo->path.isEmpty() ? job.path : o.photo->path)},
                             {"before", job.size}};
                item["detail"] = utf8(encoder.describe(o.state.output, run->options.forPhotos()) +
                                      QStringLiteral(" · original in the library's Recently Deleted folder"));
                run->photos.append({o.photo->id, item});
            } else {
                run->results.append(o.state.output);
                if (o.trash && !o.trash->trashed.isEmpty()) job.originalNow = o.trash->trashed;
            }
        }
        setJobs(jobs);
    }
    if (o.state.kind == State::Kind::done && o.trash) emit trashed({o.trash->original});
    // A file's records were written as it was placed (runJob), whether or not its job is still
    // in the queue.
    ++run->finishedCount;
    if (run->jobID && m_activity) {
        const qsizetype total = run->order.size();
        // Never back below what a long encode showed already.
        run->shown = std::max(run->shown, double(run->finishedCount) / double(total));
        m_activity->update(
            *run->jobID,
            QString::number(run->finishedCount) + QLatin1Char('/') + QString::number(total) + savingsText(),
            std::optional<double>(run->shown));
    }
    if (!run->stop->value())
        while (run->inFlight < kInFlight && launchNext(run)) {
        }
    if (run->inFlight == 0 && !run->ended) {
        run->ended = true;
        endRun(this, run);
    }
}

void ShrinkEngine::showProgress(Run& run) {
    double done = double(run.finishedCount);
    bool changed = false;
    for (auto it = run.flags.cbegin(); it != run.flags.cend(); ++it) {
        const std::optional<double> share = it.value()->progress();
        if (!share) continue;
        done += *share;
        RateETA& eta = m_eta[it.key()];
        const std::optional<QString> left = eta.text();
        eta.feed(*share, 1, double(m_clock().toMSecsSinceEpoch()) / 1000.0);
        if (m_progress.value(it.key(), -1) != *share || eta.text() != left) {
            m_progress.insert(it.key(), *share);
            changed = true;
        }
    }
    if (changed) emit progressChanged();
    const double fraction = done / double(std::max<qsizetype>(1, run.order.size()));
    if (!run.jobID || !m_activity || fraction <= run.shown) return;
    // Between the jobs' ends too, so that a long encode gets its time left.
    run.shown = fraction;
    m_activity->update(*run.jobID, std::nullopt, std::optional<double>(fraction));
}

std::optional<QString> ShrinkEngine::timeLeftOf(const QString& path) const {
    const auto it = m_eta.constFind(path);
    if (it == m_eta.cend() || !m_progress.contains(path)) return std::nullopt;
    return it->text();
}

bool ShrinkEngine::stopped(const Job& job) {
    return job.state.kind == State::Kind::skipped && job.state.reason == kStopped;
}

std::optional<double> ShrinkEngine::progressOf(const QString& path) const {
    const auto it = m_progress.constFind(path);
    if (it == m_progress.cend()) return std::nullopt;
    return *it;
}

QCoro::Task<void> ShrinkEngine::endRun(QPointer<ShrinkEngine> self, std::shared_ptr<Run> run) {
    run->ticker.reset();
    const RunLinks& links = run->links;
    json photoItems = json::array();
    if (!run->photos.isEmpty()) {
        QStringList ids;
        for (const auto& [id, item] : run->photos) ids.append(id);
        std::optional<QString> failure;
        try {
            QCoro::Task<qint64> deleting = links.photos->removeIDs(ids);
            co_await std::move(deleting);
        } catch (const std::exception& e) {
            failure = PhotosLibrary::cancelled(e)
                          ? QString()
                          : QStringLiteral(" (") + CoreError::describe(e) + QLatin1Char(')');
        }
        for (auto& [id, item] : run->photos) {
            if (!failure) item["trashed"] = item["original"];
            photoItems.push_back(item);
        }
        if (failure)
            links.alert(QStringLiteral("Photos didn't delete the originals") + *failure +
                        QStringLiteral(". The smaller copies are in your library next to them; delete the "
                                       "originals in Photos to free the space."));
    }
    if (!self) co_return;
    co_await record(links.core, run->batch, std::move(photoItems), json::array());
    co_await reindex(links.core, run->results);
    if (!self) co_return;

    QList<Job> jobs = self->m_jobs;
    for (Job& job : jobs)
        if (job.state.kind == State::Kind::working) job.state = State{};
    self->setJobs(jobs);
    self->setRunning(false);
    const qsizetype shrunk = run->results.size() + run->photos.size();
    // What happened: the space freed, and the copies made beside their originals (which free
    // nothing).
    const QString savings = self->savingsText();
    if (run->jobID && self->m_activity)
        self->m_activity->finish(*run->jobID,
                                 run->stop->value() ? Activity::State::cancelled : Activity::State::done,
                                 QString::number(shrunk) + QStringLiteral(" compressed") + savings);
    links.toast(QStringLiteral("Compressed ") + Fmt::count(shrunk, QStringLiteral("file")) + savings);
    if (!run->photos.isEmpty() && links.photos) links.photos->resetCache();
    links.bumpRevision();
}

QCoro::Task<void> ShrinkEngine::recover(Core* core) {
    QCoro::Task<ShrinkJournal::Recovered> settling =
        Blocking::run([] { return ShrinkJournal::recoverDead(); });
    const ShrinkJournal::Recovered found = co_await std::move(settling);
    if (found.empty() || !core) co_return;
    BatchNames names;
    co_await record(core, names.next(BatchNames::Form::shrink), found.history, found.trash);
    co_await reindex(core, found.results + found.restored);
}
