// The first stretch: how scan locations merge, the preset list against the home's folders,
// which proxy settings count as a risk, then a real scan of the fixture followed to its end and its job in
// the job list.
#include <QDir>
#include <QFileInfo>
#include <QMetaEnum>
#include <QVariantMap>
#include <algorithm>

#include "Activity.h"
#include "Permissions.h"
#include "ScanLocation.h"
#include "ScanRun.h"
#include "SelfTest.h"
#include "SelfTestText.h"
#include "SystemProxy.h"

namespace {

// The job state by its case name ("running", "done", "failed", "cancelled").
QString stateName(Activity::State state) {
    // The lookup works through Qt's meta-object data, so State has to stay registered with Q_ENUM;
    // a value without a key gives an empty string.
    return QString::fromLatin1(QMetaEnum::fromType<Activity::State>().valueToKey(int(state)));
}

// Two settings must count as a risk, discovery switched on and a configuration address on the host
// "wpad", and two must not, an ordinary configuration address and no settings at all. The last two
// keep a verdict that says yes to everything from passing.
bool proxyVerdictsHold() {
    const QString discovery = SystemProxy::discoveryKey;
    const QString config = SystemProxy::configKey;
    const QString url = SystemProxy::configURLKey;
    const QVariantMap discovers{{discovery, 1}};
    const QVariantMap wpad{{config, 1}, {url, QStringLiteral("http://wpad/wpad.dat")}};
    const QVariantMap ordinary{{config, 1}, {url, QStringLiteral("http://proxy.example.com/proxy.pac")}};
    return Permissions::proxyRisk(discovers) && Permissions::proxyRisk(wpad) &&
           !Permissions::proxyRisk(ordinary) && !Permissions::proxyRisk(QVariantMap());
}

}  // namespace

// Compares in both directions: a folder on disk without a preset is as wrong as a preset without
// its folder.
void SelfTest::presetChecks(const QList<ScanLocation>& presets) {
    const QString home = QDir::cleanPath(QDir::homePath());
    QStringList lookedFor, wrong;
    for (const ScanLocation& place : ScanLocation::places()) {
        // Both sides are cleaned before they are compared, so a trailing slash or a doubled
        // separator does not count as a difference.
        const QString path = QDir::cleanPath(place.path);
        // An XDG folder that is not set falls back to the home folder: no place of its own.
        const bool own = place.id == QLatin1String("home") || (!place.path.isEmpty() && path != home);
        // A place that is not its own counts as absent even though the home folder exists, so a
        // preset listed for it is reported as wrong.
        const bool onDisk = own && QFileInfo(path).isDir();
        // Id and path must both match; the right id pointing at another folder does not count as
        // listed.
        const bool listed = std::any_of(presets.begin(), presets.end(), [&](const ScanLocation& p) {
            return p.id == place.id && QDir::cleanPath(p.path) == path;
        });
        const QString where = place.title + QStringLiteral(" at ") +
                              (own ? ScanLocation::abbreviated(path, home) : QStringLiteral("(not set)"));
        lookedFor.append(where + (onDisk ? QStringLiteral(" (on disk)") : QString()));
        // With no Downloads folder and no preset for it both flags are false and nothing is
        // recorded; only a disagreement adds an entry.
        if (onDisk != listed)
            wrong.append(where + (onDisk ? QStringLiteral(": on disk, yet no preset")
                                         : QStringLiteral(": a preset, yet not on disk")));
    }
    check(QStringLiteral("presets exist for Home and the user folders on disk"), wrong.isEmpty(),
          [wrong, lookedFor] {
              return wrong.join(QStringLiteral("; ")) + QStringLiteral(". Looked for ") +
                     lookedFor.join(QStringLiteral(", "));
          });
}

QCoro::Task<void> SelfTest::scanChecks(Scenario& s) {
    const QString home = QDir::homePath();
    // Documents and Downloads lie inside home and must vanish into it, the latter despite its
    // trailing slash. The comparison is ordered, so /Applications has to come before home in the
    // result.
    const QStringList nested{home + QStringLiteral("/Documents"), home, QStringLiteral("/Applications"),
                             home + QStringLiteral("/Downloads/")};
    check(QStringLiteral("nested scan locations merge"),
          ScanLocation::normalized(nested) == QStringList{QStringLiteral("/Applications"), home},
          [nested] { return SelfTestText::list(ScanLocation::normalized(nested)); });
    check(QStringLiteral("entire computer swallows everything"),
          ScanLocation::normalized({QStringLiteral("/"), home, QStringLiteral("/Applications")}) ==
              QStringList{QStringLiteral("/")});
    presetChecks(ScanLocation::presets());
    check(QStringLiteral("wpad auto-proxy is the one that can take websites offline"), proxyVerdictsHold());

    ScanRun& scan = s.parts.scanRun;
    scan.start(QStringList{s.root});
    // Nothing is awaited between the start and this look: it sees the immediate read.
    const std::optional<ScanProgress> first = scan.progress();
    // "done" is accepted too, since a small tree may be finished by the first look; no progress at
    // all, or another end state, fails.
    check(QStringLiteral("scan starts and reports running immediately"),
          first && (first->running() || first->state == QLatin1String("done")),
          [first] { return QStringLiteral("state=") + (first ? first->state : QStringLiteral("nil")); });

    // Reads the progress anew at each poll. Any end satisfies it, so a failed scan stops the wait
    // early and the check after it judges the state.
    std::function<bool()> ended = [&scan] { return scan.progress() && !scan.progress()->running(); };
    QCoro::Task<bool> waiting = waitFor(60, std::move(ended));
    const bool inTime = co_await std::move(waiting);
    const std::optional<ScanProgress> last = scan.progress();
    // Both the wait and the final state count: a scan still running after 60 seconds fails, and
    // the detail shows its last state and message.
    check(QStringLiteral("scan completes"), inTime && last && last->state == QLatin1String("done"), [last] {
        return QStringLiteral("state=") + (last ? last->state : QStringLiteral("nil")) + QLatin1Char(' ') +
               (last ? last->message : QString());
    });

    Activity& activity = s.parts.activity;
    // Hands back a copy of the first match in the order of recent(), so the result does not depend
    // on the list staying as it was.
    const auto scanJob = [&activity]() -> std::optional<Activity::Job> {
        for (const Activity::Job& job : activity.recent())
            if (job.title.startsWith(QLatin1String("Scanning"))) return job;
        return std::nullopt;
    };
    std::function<bool()> listed = [scanJob] { return scanJob().has_value(); };
    QCoro::Task<bool> listing = waitFor(5, std::move(listed));
    // The wait's answer is dropped because the job is looked up again right after it; a timeout
    // then shows as a missing job.
    co_await std::move(listing);
    const std::optional<Activity::Job> job = scanJob();
    // The wait above asks only for the job's presence, while this check also wants it done. On
    // failure the detail lists every job with its state, not just the scan's.
    check(QStringLiteral("scan shows in Activity and finishes there"),
          job && job->state == Activity::State::done, [&activity] {
              QStringList jobs;
              for (const Activity::Job& j : activity.jobs())
                  jobs.append(j.title + QLatin1Char('=') + stateName(j.state));
              return SelfTestText::list(jobs);
          });
}
