#include <unistd.h>

#include <QCoreApplication>
#include <QCoroTimer>
#include <QFile>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "Defaults.h"
#include "SelfTest.h"

namespace {

void printLine(const QString& line) {
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

}  // namespace

QList<SelfTest::Check>& SelfTest::checks() {
    static QList<Check> list;
    return list;
}

void SelfTest::check(const QString& name, bool ok, const std::function<QString()>& detail) {
    // The detail may do real work: it is made only for a failure, at the moment of the check.
    QString text = ok || !detail ? QString() : detail();
    // A failure always says something, so that the report never shows a bare dash.
    if (!ok && text.isEmpty()) text = QStringLiteral("the check's condition did not hold (no detail given)");
    checks().append(Check{name, ok, text});
    printLine(ok ? QStringLiteral("[PASS] ") + name
                 : QStringLiteral("[FAIL] ") + name + QStringLiteral(" — ") + text);
}

void SelfTest::skip(const QString& name, const QString& why) {
    checks().append(Check{name, true, why, true});
    printLine(QStringLiteral("[SKIP] ") + name + QStringLiteral(" — ") + why);
}

QCoro::Task<bool> SelfTest::waitFor(double seconds, std::function<bool()> condition) {
    const qint64 deadline = QDateTime::currentMSecsSinceEpoch() + qint64(seconds * 1000);
    while (QDateTime::currentMSecsSinceEpoch() < deadline) {
        if (condition()) co_return true;
        // A QCoro timer: the event loop (the scan's poll loop, the jobs) goes on meanwhile.
        QCoro::Task<> sleeping = QCoro::sleepFor(std::chrono::milliseconds(100));
        co_await std::move(sleeping);
    }
    co_return condition();
}

int SelfTest::report(const QString& reportPath, const QDateTime& start) {
    const QList<Check>& all = checks();
    qint64 failed = 0, skipped = 0;
    nlohmann::json list = nlohmann::json::array();
    for (const Check& c : all) {
        if (!c.ok) ++failed;
        list.push_back({{"name", c.name.toStdString()}, {"ok", c.ok}, {"detail", c.detail.toStdString()}});
        if (c.skipped) {
            ++skipped;
            list.back()["skipped"] = true;
        }
    }
    const qint64 total = qint64(all.size());
    // nlohmann's object keeps its keys sorted, at every level.
    const nlohmann::json document = {
        {"checks", list},
        {"failed", failed},
        {"passed", total - failed},
        {"seconds", double(start.msecsTo(QDateTime::currentDateTime())) / 1000.0}};
    const std::string text = document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    QFile file(reportPath);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        file.write(text.data(), qint64(text.size()));
        file.close();
    }
    printLine(QStringLiteral("SELFTEST %1: %2/%3")
                  .arg(failed == 0 ? QStringLiteral("PASSED") : QStringLiteral("FAILED"))
                  .arg(total - failed)
                  .arg(total) +
              (skipped > 0 ? QStringLiteral(" (%1 of them skipped)").arg(skipped) : QString()));
    return failed == 0 ? 0 : 1;
}

int SelfTest::holdSeconds(const Defaults& defaults) {
    if (auto n = defaults.integer(QStringLiteral("selfTestHold"))) return int(*n);
    bool ok = false;
    const int n = defaults.string(QStringLiteral("selfTestHold")).value_or(QString()).trimmed().toInt(&ok);
    return ok ? n : 0;
}

void SelfTest::finish(const QString& reportPath, const QDateTime& start, Defaults* defaults) {
    const int status = report(reportPath, start);
    const int hold = defaults ? holdSeconds(*defaults) : 0;
    // The end waits for the event loop: the run returns (and removes its folder) first.
    QTimer::singleShot(0, QCoreApplication::instance(),
                       [hold, status, defaults] { exitAfter(hold, status, defaults); });
}

void SelfTest::exitAfter(int hold, int status, Defaults* defaults) {
    auto end = [status, defaults] {
        std::fflush(stdout);
        if (defaults) defaults->sync();
        // Directly: no window is closed and nothing is torn down first.
        ::_exit(status);
    };
    if (hold < 1) {
        end();
        return;
    }
    printLine(
        QStringLiteral("SELFTEST holding %1s for leak inspection, pid %2").arg(hold).arg(qint64(::getpid())));
    QTimer::singleShot(std::chrono::seconds(hold), QCoreApplication::instance(), end);
}
