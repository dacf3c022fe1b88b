// The scan: the start, the poll loop that follows the core's progress record four times a
// second, the end of a scan and the chain of passes that follows a finished one.
#include "ScanRun.h"

#include <QCoroFuture>
#include <QCoroTimer>
#include <QLocale>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include "Activity.h"
#include "Core.h"
#include "DisplayPath.h"
#include "Fmt.h"
#include "IndexRevision.h"
#include "Notices.h"
#include "ScanLocation.h"
#include "ScanSettings.h"

namespace {

QString counted(qint64 n) {
    return QLocale().toString(n);
}

QString scanSummary(const ScanProgress& p) {
    QString s = counted(p.files) + QStringLiteral(" files \u00b7 ") + Fmt::bytes(p.bytes);
    if (p.errors >= 1)
        s += QStringLiteral(" \u00b7 ") + QString::number(p.errors) + QStringLiteral(" unreadable");
    return s;
}

}  // namespace

// --- the scan

ScanRun::ScanRun(Core& core, Activity& activity, ScanSettings& settings, Notices& notices,
                 IndexRevision& revision, Links links, QObject* parent)
    : QObject(parent),
      m_core(core),
      m_activity(activity),
      m_settings(settings),
      m_notices(notices),
      m_revision(revision),
      m_links(std::move(links)) {
    m_progress = m_core.progressSync();
}

void ScanRun::setProgress(const std::optional<ScanProgress>& progress) {
    if (m_progress == progress) return;
    m_progress = progress;
    emit progressChanged();
}

void ScanRun::setJob(const std::optional<QUuid>& job) {
    if (m_job == job) return;
    m_job = job;
    emit jobChanged();
}

void ScanRun::cancel() {
    m_core.cancelScan();
}

void ScanRun::start(const std::optional<QStringList>& roots) {
    const QStringList list = ScanLocation::normalized(roots.value_or(m_settings.roots()));
    if (list.isEmpty()) {
        m_notices.setError(QStringLiteral("Choose at least one folder to scan in Settings."));
        return;
    }
    if (!m_core.startScan(m_settings.options(list))) {
        // A running scan and its loop are left alone.
        m_notices.setToast(Toast(QStringLiteral("A scan is already running")));
        return;
    }
    // The core marks the scan running before startScan returns.
    setProgress(m_core.progressSync());

    QStringList shown;
    for (const QString& r : list) shown.append(displayPath(r));
    Core* core = &m_core;
    setJob(m_activity.start(QStringLiteral("Scanning ") + shown.join(QStringLiteral(", ")),
                            QStringLiteral("magnifyingglass"), QString(), true,
                            [core] { core->cancelScan(); }));
    poll();
}

void ScanRun::poll() {
    const quint64 generation = ++m_pollGeneration;
    pollLoop(QPointer<ScanRun>(this), generation);
}

QCoro::Task<void> ScanRun::pollLoop(QPointer<ScanRun> self, quint64 generation) {
    for (;;) {
        if (!self || self->m_pollGeneration != generation) co_return;
        Core* core = &self->m_core;
        const std::chrono::milliseconds interval = self->m_links.pollInterval;
        // The core answers from memory but takes its progress lock: read off the GUI thread.
        // The future is made in its own statement (see Core.h on g++ 12 and co_await).
        QFuture<std::optional<ScanProgress>> read =
            QtConcurrent::run(QThreadPool::globalInstance(), [core] { return core->progressSync(); });
        const std::optional<ScanProgress> record = co_await read;
        // Gone, or a newer loop took over while the read ran.
        if (!self || self->m_pollGeneration != generation) co_return;
        if (!self->pollTurn(record)) co_return;
        co_await QCoro::sleepFor(interval);
    }
}

bool ScanRun::pollTurn(const std::optional<ScanProgress>& record) {
    setProgress(record);
    if (m_job && record) updateJob(*record);
    if (!record || record->running()) return true;
    end(*record);
    return false;
}

void ScanRun::updateJob(const ScanProgress& p) {
    std::optional<double> fraction;
    QString detail;
    if (p.phase == QLatin1String("walking")) {
        detail = counted(p.files) + QStringLiteral(" files \u00b7 ") + Fmt::bytes(p.bytes) +
                 QStringLiteral(" \u00b7 ") + displayPath(p.current);
    } else if (p.phase == QLatin1String("last-used") || p.phase == QLatin1String("hashing")) {
        const QString what = p.phase == QLatin1String("hashing")
                                 ? QStringLiteral("Checking duplicates \u00b7 ")
                                 : QStringLiteral("Reading last-opened dates \u00b7 ");
        detail = what + counted(p.hashed) + QLatin1Char('/') + counted(p.toHash);
        if (p.toHash >= 1) fraction = double(p.hashed) / double(p.toHash);
    } else {
        detail = QStringLiteral("Saving index\u2026");
    }
    m_activity.update(*m_job, detail, std::optional<std::optional<double>>(fraction));
}

void ScanRun::end(const ScanProgress& p) {
    m_revision.raise();
    const bool failed = p.state == QLatin1String("error");
    // A finished scan's message names the disks it could not reach (not connected): the other
    // roots were scanned, so it is told with the summary and the passes after a scan still run.
    const QString unreached =
        !failed && !p.message.isEmpty() ? QStringLiteral(" \u00b7 ") + p.message : QString();
    if (m_job) {
        Activity::State end = Activity::State::failed;
        if (p.state == QLatin1String("done")) end = Activity::State::done;
        if (p.state == QLatin1String("cancelled")) end = Activity::State::cancelled;
        m_activity.finish(*m_job, end, failed ? Core::inWords(p.message) : scanSummary(p) + unreached);
        setJob(std::nullopt);
    }
    if (failed) m_notices.setError(Core::inWords(p.message));
    if (p.state == QLatin1String("done")) {
        if (m_links.resetPhotosCache) m_links.resetPhotosCache();
        m_notices.setToast(Toast(QStringLiteral("Scan finished: ") + counted(p.files) +
                                 QStringLiteral(" files, ") + Fmt::bytes(p.bytes) + unreached));
        postScanVisual();
    }
}

// --- the post-scan chain: each step reads its setting when it runs

void ScanRun::postScanVisual() {
    if (!m_links.passes) return;
    QPointer<ScanRun> self(this);
    auto next = [self] {
        if (self) self->postScanEmbed();
    };
    if (m_settings.visionAuto())
        m_links.passes->startVisual(next);
    else
        next();
}

void ScanRun::postScanEmbed() {
    QPointer<ScanRun> self(this);
    auto next = [self] {
        if (self) self->postScanIlvo();
    };
    if (m_links.passes->embedCanIndex())
        m_links.passes->startEmbed(next);
    else
        next();
}

void ScanRun::postScanIlvo() {
    if (m_settings.ilvoAuto()) m_links.passes->startIlvo();
}
