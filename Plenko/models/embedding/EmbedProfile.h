// Timing of the embedding work for developers, off unless the user default "embedProfile" is
// true (read once, at first use). The indexing pass records each step with its item count,
// writes one "EMBEDPROF " line per batch and the totals per step with rates at its end. Lines
// go to standard output and to the log (category "embed"). While off, every call returns after
// one test of a cached Boolean. Any thread.
#pragma once

#include <QMutex>
#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <vector>

class EmbedProfile {
  public:
    static bool on();
    static EmbedProfile& shared();
    // Seconds on a monotonic clock: the `since` of add().
    static double now();

    // One step: `name`, started at `since` (now()), handling `items` things (0: no count).
    void add(const QString& name, double since, qint64 items);
    // The same with its duration given.
    void record(const QString& name, double seconds, qint64 items);
    // "EMBEDPROF <label>: name 12ms/3, name 4ms" for the steps since the last flush; clears them.
    void flush(const QString& label);
    // "EMBEDPROF <label>", then a total line per step in the order first seen; clears everything.
    void summary(const QString& label);

    // For tests: switch profiling on or off over the user default, and catch the lines.
    static void setOn(bool on);
    void setSink(std::function<void(const QString&)> sink);

  private:
    struct Total {
        double seconds = 0;
        qint64 items = 0;
    };
    struct Step {
        QString name;
        double seconds = 0;
        qint64 items = 0;
    };
    void emitLines(const QStringList& lines);

    QMutex m_lock;
    std::vector<Step> m_batch;
    std::map<QString, Total> m_total;
    QStringList m_order;
    std::function<void(const QString&)> m_sink;  // guarded by m_lock
};
