/*
 * Keeps the job list and the keep-awake locks that belong to it. start() puts a job in front,
 * update() and finish() look it up by id and act only while it runs, and finish() gives its lock
 * back. Each change ends with jobsChanged, sent once the list is in its final form; a change of
 * the keep-awake flag is announced before that.
 */
#include "Activity.h"

#include <algorithm>
#include <limits>

#include "Defaults.h"
#include "SettingsKeys.h"

namespace {

constexpr int kFinishedKept = 30;

double seconds(const QDateTime& t) {
    return double(t.toMSecsSinceEpoch()) / 1000.0;
}

}  // namespace

Activity::Activity(KeepAwake& keepAwake, Defaults& defaults, QObject* parent)
    : QObject(parent),
      m_keepAwake(keepAwake),
      m_defaults(defaults),
      m_clock([] { return QDateTime::currentDateTimeUtc(); }) {}

Activity::Activity() : Activity(KeepAwake::system(), Defaults::standard()) {}

Activity::~Activity() = default;

bool Activity::keepAwakeEnabled(const Defaults& defaults) {
    const QString key = QStringLiteral("keepAwake");
    return defaults.strictBool(key).value_or(SettingsKeys::boolFallback(key));
}

Activity::Job* Activity::find(const QUuid& id) {
    auto it = std::find_if(m_jobs.begin(), m_jobs.end(), [&](const Job& j) { return j.id == id; });
    // Points into m_jobs, so it holds only until a job is added or removed.
    return it == m_jobs.end() ? nullptr : &*it;
}

const Activity::Job* Activity::job(const QUuid& id) const {
    return const_cast<Activity*>(this)->find(id);
}

void Activity::setKeepingAwake(bool on) {
    if (m_keepingAwake == on) return;
    m_keepingAwake = on;
    emit keepingAwakeChanged();
}

QUuid Activity::start(const QString& title, const QString& icon, const QString& detail, bool keepAwake,
                      std::function<void()> cancel) {
    Job job;
    job.id = QUuid::createUuid();
    job.title = title;
    job.icon = icon;
    job.detail = detail;
    job.started = m_clock();
    job.cancel = std::move(cancel);
    const QUuid id = job.id;
    m_jobs.prepend(std::move(job));

    if (keepAwake && keepAwakeEnabled(m_defaults)) {
        // The token is kept under the job's id so that finish() can end exactly this lock.
        m_awake.insert(id, m_keepAwake.begin(QStringLiteral("Plenko: ") + title));
        setKeepingAwake(true);
    }

    // The last finished job in list order is the earliest started of them.
    const auto finishedCount =
        std::count_if(m_jobs.cbegin(), m_jobs.cend(), [](const Job& j) { return j.state != State::running; });
    // Checked at a start and not at a finish, so more than 30 can stay listed for a time: with 32
    // finished jobs, this start leaves 31.
    if (finishedCount > kFinishedKept) {
        for (qsizetype i = m_jobs.size() - 1; i >= 0; --i) {
            if (m_jobs[i].state != State::running) {
                m_jobs.removeAt(i);
                break;
            }
        }
    }
    emit jobsChanged();
    return id;
}

void Activity::update(const QUuid& id, const std::optional<QString>& detail,
                      const std::optional<std::optional<double>>& progress) {
    Job* job = find(id);
    // A late report must not overwrite how a job ended (its summary or failure reason).
    if (!job || job->state != State::running) return;
    if (detail) job->detail = *detail;
    if (progress) {
        // Two levels of optional: the outer one says whether to change progress, the inner one may
        // itself be none and makes the job indeterminate.
        job->progress = *progress;
        const std::optional<double>& p = *progress;
        // At none, 0 or 1 there is no time left to tell, so the phrase is cleared, while the
        // estimator keeps what it was fed.
        if (p && *p > 0 && *p < 1) {
            job->etaModel.feed(*p, 1, seconds(m_clock()));
            job->eta = job->etaModel.text();
        } else {
            job->eta.reset();
        }
    }
    emit jobsChanged();
}

void Activity::finish(const QUuid& id, State state, const std::optional<QString>& detail) {
    Job* job = find(id);
    // A task may still report its end after its job was marked cancelled; the first outcome stays.
    if (!job || job->state != State::running) return;
    job->state = state;
    job->finished = m_clock();
    if (auto it = m_awake.find(id); it != m_awake.end()) {
        // Copied out first, because erasing makes the iterator invalid.
        const KeepAwake::Token token = *it;
        m_awake.erase(it);
        m_keepAwake.end(token);
        // Other jobs may still hold locks: when the first of two finishes, the flag stays true.
        setKeepingAwake(!m_awake.isEmpty());
    }
    // Also releases whatever the action had captured.
    job->cancel = nullptr;
    // A failed or cancelled job keeps the progress it had reached.
    if (state == State::done) job->progress = 1.0;
    if (detail) job->detail = *detail;
    emit jobsChanged();
}

void Activity::clearFinished() {
    const auto removed = m_jobs.removeIf([](const Job& j) { return j.state != State::running; });
    if (removed > 0) emit jobsChanged();
}

void Activity::stop(const QUuid& id) {
    Job* job = find(id);
    if (!job || job->state != State::running || !job->cancel) return;
    // A copy: the action may finish the job, which drops the stored one.
    const std::function<void()> action = job->cancel;
    action();
}

QList<Activity::Job> Activity::running() const {
    QList<Job> out;
    for (const Job& j : m_jobs)
        if (j.state == State::running) out.append(j);
    return out;
}

QList<Activity::Job> Activity::recent() const {
    QList<Job> out;
    for (const Job& j : m_jobs)
        if (j.state != State::running) out.append(j);
    // No finished date counts as the most distant past.
    std::stable_sort(out.begin(), out.end(), [](const Job& a, const Job& b) {
        const qint64 ta = a.finished ? a.finished->toMSecsSinceEpoch() : std::numeric_limits<qint64>::min();
        const qint64 tb = b.finished ? b.finished->toMSecsSinceEpoch() : std::numeric_limits<qint64>::min();
        // Strictly greater, as a sort's comparison must be. Jobs that finished in the same
        // millisecond compare equal, and the stable sort leaves them in list order, newest started
        // first.
        return ta > tb;
    });
    return out;
}
