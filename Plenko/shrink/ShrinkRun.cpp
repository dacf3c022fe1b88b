// ShrinkEngine::start: working through the queue, at most four jobs at once and at most one
// heavy, and once per run the History records, the photo-library originals, the job-list entry
// and the toast.
#include <QFileInfo>
#include <QUuid>
#include <nlohmann/json.hpp>

#include "AppState.h"
#include "Core.h"
#include "Fmt.h"
#include "PhotosLibrary.h"
#include "ShrinkEngine.h"
#include "ShrinkRequests.h"

using json = nlohmann::json;

namespace {

using ShrinkRequests::sendQuietly;

constexpr int kInFlight = 4;

const QString kStopped = QStringLiteral("Stopped");
const QString kNoEncoder = QStringLiteral(
    "Not shrunk with these settings. Turn on \u201cKeep files openable\u201d to compress it on disk");

std::string utf8(const QString& s) {
    return s.toStdString();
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
    QList<std::pair<QString, json>> photos;  // (original's local identifier, history item)
    json history = json::array();
    json trash = json::array();
    QStringList results;
};

ShrinkEngine::RunLinks ShrinkEngine::linksTo(AppState& state) const {
    QPointer<AppState> s = &state;
    RunLinks links;
    links.core = m_core;
    links.trash = m_trash;
    links.photos = m_photos;
    links.toast = [s](const QString& text) {
        if (s) s->setToast(Toast(text));
    };
    links.alert = [s](const QString& text) {
        if (s) s->setError(text);
    };
    links.bumpRevision = [s] {
        if (s) s->setRevision(s->revision() + 1);
    };
    return links;
}

void ShrinkEngine::start(AppState& state) {
    start(linksTo(state));
}

void ShrinkEngine::start(RunLinks links) {
    if (m_running) return;
    const ShrinkOptions options = m_settings->options();
    QList<Job> jobs = m_jobs;
    QStringList order;
    for (Job& job : jobs) {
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
    m_stopFlag = run->stop;
    if (m_activity) {
        QPointer<ShrinkEngine> self = this;
        run->jobID = m_activity->start(
            QStringLiteral("Compressing ") + Fmt::count(order.size(), QStringLiteral("file")),
            QStringLiteral("arrow.down.right.and.arrow.up.left"), QString(), true, [self] {
                if (self) self->stop();
            });
    }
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
    QCoro::Task<std::optional<Outcome>> processing =
        process(job, encoder, run->options, run->stop, run->links.trash, run->links.photos);
    std::optional<Outcome> outcome = co_await std::move(processing);
    if (!self) co_return;
    if (!outcome) outcome = Outcome::of(State::skipped(kStopped));
    if (job.heavy) run->heavyRunning = false;
    self->finished(run, job.path, std::move(*outcome));
}

void ShrinkEngine::finished(const std::shared_ptr<Run>& run, const QString& path, Outcome o) {
    --run->inFlight;
    const qsizetype at = indexOf(path);
    if (at >= 0) {
        QList<Job> jobs = m_jobs;
        Job& job = jobs[at];
        job.state = o.state;
        job.before = o.before;
        job.note = o.note;
        if (o.state.kind == State::Kind::done) {
            const ShrinkEncoder& encoder = *m_encoders[size_t(job.encoder)];
            json item = {{"action", "compress"}, {"output", utf8(o.state.output)}, {"after", o.state.size}};
            if (o.photo) {
                item["kind"] = "photos";
                item["original"] = utf8(o.photo->path.isEmpty() ? job.path : o.photo->path);
                item["before"] = job.size;
                item["detail"] = utf8(encoder.describe(o.state.output, run->options.forPhotos()) +
                                      QStringLiteral(" · original in Photos › Recently Deleted"));
                run->photos.append({o.photo->id, item});
            } else {
                run->results.append(o.state.output);
                item["kind"] = encoder.kind() == ShrinkKind::docs ? "docs" : "media";
                item["original"] = utf8(job.path);
                item["before"] = job.before.value_or(job.size);
                item["detail"] = utf8(describe(encoder, o.state.output, run->options));
                if (o.trash && !o.trash->trashed.isEmpty()) {
                    item["trashed"] = utf8(o.trash->trashed);
                    job.originalNow = o.trash->trashed;
                }
                run->history.push_back(item);
            }
        }
        setJobs(jobs);
    }
    // Recorded even when the job is gone from the queue: the original is in the Trash.
    if (o.trash)
        run->trash.push_back({{"original", utf8(o.trash->original)},
                              {"trashed", utf8(o.trash->trashed)},
                              {"size", o.trash->size}});
    ++run->finishedCount;
    if (run->jobID && m_activity) {
        const qsizetype total = run->order.size();
        m_activity->update(*run->jobID,
                           QString::number(run->finishedCount) + QLatin1Char('/') + QString::number(total) +
                               QStringLiteral(" · saved ") + Fmt::bytes(saved()),
                           std::optional<double>(double(run->finishedCount) / double(total)));
    }
    if (!run->stop->value())
        while (run->inFlight < kInFlight && launchNext(run)) {
        }
    if (run->inFlight == 0 && !run->ended) {
        run->ended = true;
        endRun(this, run);
    }
}

QCoro::Task<void> ShrinkEngine::endRun(QPointer<ShrinkEngine> self, std::shared_ptr<Run> run) {
    const RunLinks& links = run->links;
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
            run->history.push_back(item);
        }
        if (failure)
            links.alert(QStringLiteral("Photos didn't delete the originals") + *failure +
                        QStringLiteral(". The smaller copies are in your library next to them; delete the "
                                       "originals in Photos to free the space."));
    }
    if (!self) co_return;
    const QString batch = self->m_batchNames.next(BatchNames::Form::shrink);
    // Each request is built in a statement of its own: g++ 12 cannot keep a braced JSON
    // temporary alive across a co_await.
    if (!run->trash.empty()) {
        json request = {{"op", "trash_record"}, {"source", "shrink_original"}};
        request["batch"] = utf8(batch);
        request["items"] = run->trash;
        co_await sendQuietly(links.core, std::move(request));
    }
    if (!run->history.empty()) {
        json request = {{"op", "edit_record"}};
        request["batch"] = utf8(batch);
        request["items"] = run->history;
        co_await sendQuietly(links.core, std::move(request));
    }
    if (!run->results.isEmpty()) {
        json request = {{"op", "reindex"}};
        json paths = json::array();
        for (const QString& p : run->results) paths.push_back(utf8(p));
        request["paths"] = std::move(paths);
        co_await sendQuietly(links.core, std::move(request));
    }
    if (!self) co_return;

    QList<Job> jobs = self->m_jobs;
    for (Job& job : jobs)
        if (job.state.kind == State::Kind::working) job.state = State{};
    self->setJobs(jobs);
    self->setRunning(false);
    const qsizetype shrunk = run->results.size() + run->photos.size();
    const QString saved = Fmt::bytes(self->saved());
    if (run->jobID && self->m_activity)
        self->m_activity->finish(*run->jobID,
                                 run->stop->value() ? Activity::State::cancelled : Activity::State::done,
                                 QString::number(shrunk) + QStringLiteral(" compressed · saved ") + saved);
    links.toast(QStringLiteral("Compressed ") + Fmt::count(shrunk, QStringLiteral("file")) +
                QStringLiteral(" · saved ") + saved);
    if (!run->photos.isEmpty() && links.photos) links.photos->resetCache();
    links.bumpRevision();
}
