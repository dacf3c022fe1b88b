// AppState's scan: the start, the poll loop that follows the core's progress record four times
// a second, the end of a scan and the chain of passes that follows a finished one.
#include <QCoroFuture>
#include <QCoroTimer>
#include <QLocale>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>

#include "AppState.h"
#include "Core.h"
#include "EmbedRunner.h"
#include "Fmt.h"
#include "IlvoRunner.h"
#include "ScanLocation.h"
#include "VisualAnalyzer.h"

namespace {

// dupMinKB × 1024 must fit a signed 64-bit integer.
constexpr qint64 kMaxDupMinKB = (qint64(1) << 53) - 1;

QString counted(qint64 n) {
    return QLocale().toString(n);
}

QString scanSummary(const ScanProgress& p) {
    QString s = counted(p.files) + QStringLiteral(" files \u00b7 ") + Fmt::bytes(p.bytes);
    if (p.errors >= 1) s += QStringLiteral(" \u00b7 ") + QString::number(p.errors) + QStringLiteral(" unreadable");
    return s;
}

}  // namespace

// --- the passes the chain starts, by default

void PostScanPasses::startVisual(AppState& state, std::function<void()> then) {
    state.visual()->start(state, std::move(then));
}

bool PostScanPasses::embedCanIndex(AppState& state) {
    const EmbedRunner* embed = state.embed();
    return embed->autoIndex() && embed->installedTowers().testFlag(GemmaTower::text);
}

void PostScanPasses::startEmbed(AppState& state, std::function<void()> then) {
    state.embed()->start(state, std::move(then));
}

void PostScanPasses::startIlvo(AppState& state) {
    state.ilvo()->start(state, false);
}

// --- the scan

void AppState::scan(const std::optional<QStringList>& roots) {
    const QStringList list = ScanLocation::normalized(roots.value_or(m_roots));
    if (list.isEmpty()) {
        setError(QStringLiteral("Choose at least one folder to scan in Settings."));
        return;
    }
    ScanOptions options;
    options.roots = list;
    options.includeHidden = m_includeHidden;
    options.oneFilesystem = m_oneFilesystem;
    options.lastUsed = m_readLastUsed;
    options.dupes = m_findDupes;
    options.dupMinSize = std::clamp<qint64>(m_dupMinKB, 1, kMaxDupMinKB) * 1024;
    if (!m_core->startScan(options)) {
        // A running scan and its loop are left alone.
        setToast(Toast(QStringLiteral("A scan is already running")));
        return;
    }
    // The core marks the scan running before startScan returns.
    setProgress(m_core->progressSync());

    QStringList shown;
    for (const QString& r : list) shown.append(displayPath(r));
    const std::function<void()> cancel = m_cancelScan;
    setScanJob(m_activity->start(QStringLiteral("Scanning ") + shown.join(QStringLiteral(", ")),
                                 QStringLiteral("magnifyingglass"), QString(), true, [cancel] { cancel(); }));
    poll();
}

void AppState::poll() {
    const quint64 generation = ++m_pollGeneration;
    pollLoop(QPointer<AppState>(this), generation);
}

QCoro::Task<void> AppState::pollLoop(QPointer<AppState> self, quint64 generation) {
    for (;;) {
        if (!self || self->m_pollGeneration != generation) co_return;
        Core* core = self->m_core;
        const std::chrono::milliseconds interval = self->m_pollInterval;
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

bool AppState::pollTurn(const std::optional<ScanProgress>& record) {
    setProgress(record);
    if (m_scanJob && record) updateScanJob(*record);
    if (!record || record->running()) return true;
    endScan(*record);
    return false;
}

void AppState::updateScanJob(const ScanProgress& p) {
    std::optional<double> fraction;
    QString detail;
    if (p.phase == QLatin1String("walking")) {
        detail = counted(p.files) + QStringLiteral(" files \u00b7 ") + Fmt::bytes(p.bytes) + QStringLiteral(" \u00b7 ") +
                 displayPath(p.current);
    } else if (p.phase == QLatin1String("last-used") || p.phase == QLatin1String("hashing")) {
        const QString what = p.phase == QLatin1String("hashing") ? QStringLiteral("Checking duplicates \u00b7 ")
                                                                 : QStringLiteral("Reading last-opened dates \u00b7 ");
        detail = what + counted(p.hashed) + QLatin1Char('/') + counted(p.toHash);
        if (p.toHash >= 1) fraction = double(p.hashed) / double(p.toHash);
    } else {
        detail = QStringLiteral("Saving index\u2026");
    }
    m_activity->update(*m_scanJob, detail, std::optional<std::optional<double>>(fraction));
}

void AppState::endScan(const ScanProgress& p) {
    setRevision(m_revision + 1);
    const bool failed = p.state == QLatin1String("error");
    if (m_scanJob) {
        Activity::State end = Activity::State::failed;
        if (p.state == QLatin1String("done")) end = Activity::State::done;
        if (p.state == QLatin1String("cancelled")) end = Activity::State::cancelled;
        m_activity->finish(*m_scanJob, end, failed ? p.message : scanSummary(p));
        setScanJob(std::nullopt);
    }
    if (failed) setError(p.message);
    if (p.state == QLatin1String("done")) {
        m_resetPhotosCache();
        setToast(Toast(QStringLiteral("Scan finished: ") + counted(p.files) + QStringLiteral(" files, ") +
                       Fmt::bytes(p.bytes)));
        postScanVisual();
    }
}

// --- the post-scan chain: each step reads its setting when it runs

void AppState::postScanVisual() {
    QPointer<AppState> self(this);
    auto next = [self] {
        if (self) self->postScanEmbed();
    };
    if (m_visionAuto)
        m_passes->startVisual(*this, next);
    else
        next();
}

void AppState::postScanEmbed() {
    QPointer<AppState> self(this);
    auto next = [self] {
        if (self) self->postScanIlvo();
    };
    if (m_passes->embedCanIndex(*this))
        m_passes->startEmbed(*this, next);
    else
        next();
}

void AppState::postScanIlvo() {
    if (m_ilvoAuto) m_passes->startIlvo(*this);
}
