/*
 * Collects step timings in two places at once: a batch list that flush() prints and empties, and
 * running totals that summary() prints before it empties everything. The lists and the sink share
 * one mutex, while the on/off state is a separate atomic, so a disabled call takes no lock. Lines
 * are built under the mutex and written after it is released.
 */
#include "EmbedProfile.h"

#include <QElapsedTimer>
#include <QLoggingCategory>
#include <algorithm>
#include <atomic>
#include <cstdio>

#include "Defaults.h"

namespace {

Q_LOGGING_CATEGORY(embedLog, "dev.corvane.app.embed")

std::atomic<int>& state() {
    // -1: not read yet; 0 off; 1 on.
    static std::atomic<int> s{-1};
    return s;
}

}  // namespace

bool EmbedProfile::on() {
    int s = state().load(std::memory_order_relaxed);
    if (s < 0) {
        // The exchange succeeds only while the state is still -1, so a setOn() that comes in
        // between wins over the user default. The state is then read again to return whichever
        // value was kept.
        static const bool fromDefaults =
            Defaults::standard().boolValue(QStringLiteral("embedProfile"), false);
        int expected = -1;
        state().compare_exchange_strong(expected, fromDefaults ? 1 : 0);
        s = state().load();
    }
    return s == 1;
}

void EmbedProfile::setOn(bool on) {
    state().store(on ? 1 : 0);
}

EmbedProfile& EmbedProfile::shared() {
    // Never deleted, so it stays usable while other static objects are being destroyed at exit.
    static EmbedProfile* profile = new EmbedProfile;
    return *profile;
}

double EmbedProfile::now() {
    // The clock starts at the first call, so a value means something only as a difference from
    // another.
    static QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return double(clock.nsecsElapsed()) / 1e9;
}

void EmbedProfile::setSink(std::function<void(const QString&)> sink) {
    QMutexLocker l(&m_lock);
    m_sink = std::move(sink);
}

void EmbedProfile::add(const QString& name, double since, qint64 items) {
    if (!on()) return;
    record(name, now() - since, items);
}

void EmbedProfile::record(const QString& name, double seconds, qint64 items) {
    if (!on()) return;
    QMutexLocker l(&m_lock);
    m_batch.push_back({name, seconds, items});
    // m_order gains a name exactly when m_total does, which is how summary() can list a sorted map
    // in the order first seen.
    auto [it, added] = m_total.try_emplace(name);
    if (added) m_order.append(name);
    it->second.seconds += seconds;
    it->second.items += items;
}

void EmbedProfile::flush(const QString& label) {
    if (!on()) return;
    QStringList parts;
    {
        QMutexLocker l(&m_lock);
        for (const Step& s : m_batch) {
            const QString suffix = s.items >= 1 ? QStringLiteral("/%1").arg(s.items) : QString();
            parts.append(QString::asprintf("%s %.0fms", qUtf8Printable(s.name), s.seconds * 1000) + suffix);
        }
        m_batch.clear();
    }
    // Called after the lock is released: emitLines() takes m_lock itself, and QMutex is not
    // recursive, so calling it inside the block would deadlock.
    emitLines(
        {QStringLiteral("EMBEDPROF ") + label + QStringLiteral(": ") + parts.join(QStringLiteral(", "))});
}

void EmbedProfile::summary(const QString& label) {
    if (!on()) return;
    QStringList lines{QStringLiteral("EMBEDPROF ") + label};
    {
        QMutexLocker l(&m_lock);
        for (const QString& name : m_order) {
            const Total& t = m_total[name];
            QString rate;
            // 50 items in 2 s give " for 50 (25.0/s)". The lower bound on the seconds avoids a
            // division by zero.
            if (t.items > 0)
                rate = QString::asprintf(" for %lld (%.1f/s)", static_cast<long long>(t.items),
                                         double(t.items) / std::max(t.seconds, 1e-9));
            lines.append(QString::asprintf("EMBEDPROF total %s: %.2fs", qUtf8Printable(name), t.seconds) +
                         rate);
        }
        m_total.clear();
        m_order.clear();
        m_batch.clear();
    }
    emitLines(lines);
}

void EmbedProfile::emitLines(const QStringList& lines) {
    std::function<void(const QString&)> sink;
    {
        QMutexLocker l(&m_lock);
        // Copied so that the sink runs without the lock and may itself call the profiler.
        sink = m_sink;
    }
    for (const QString& line : lines) {
        // A sink replaces both standard output and the log.
        if (sink) {
            sink(line);
            continue;
        }
        std::fprintf(stdout, "%s\n", qUtf8Printable(line));
        std::fflush(stdout);
        qCInfo(embedLog, "%s", qUtf8Printable(line));
    }
}
