/*
 * Exports index data to CSV files through the core and offers the index file's path and the
 * welcome guide to the settings page. An export first needs a path, either from the injected
 * chooser or from the view, which is asked by signal and answers through exportTo(). From there a
 * coroutine runs the job without using the model again, reporting to the activity list and the
 * notices.
 */
#include "DataSettings.h"

#include <QDir>
#include <QLocale>

#include "Activity.h"
#include "Core.h"
#include "CoreError.h"
#include "Defaults.h"
#include "DisplayPath.h"
#include "FileItem.h"
#include "Notices.h"
#include "Reveal.h"

DataSettings::DataSettings(Parts parts, Deps deps, QObject* parent)
    : QObject(parent), m_parts(std::move(parts)), m_deps(std::move(deps)) {
    if (!m_deps.core) m_deps.core = &Core::shared();
    if (!m_deps.reveal) m_deps.reveal = [](const QString& path) { Reveal::system().show({path}); };
}

// An unset and an empty setting are treated alike: both lead to the default file in the support
// folder.
QString DataSettings::indexPath() const {
    if (std::optional<QString> opened = m_parts.defaults.string(QStringLiteral("dbPath"));
        opened && !opened->isEmpty())
        return *opened;
    return Core::supportDir() + QStringLiteral("/index.sqlite");
}

QString DataSettings::indexDisplay() const {
    return displayPath(indexPath());
}

// "dups" gives "corvane-dups.csv" in the home folder.
QString DataSettings::proposedPath(const QString& what) {
    return QDir::homePath() + QStringLiteral("/corvane-") + what + QStringLiteral(".csv");
}

// Without a chooser the call ends after the signal, and nothing is exported unless exportTo()
// follows.
void DataSettings::exportCsv(const QString& what) {
    if (!m_deps.chooser) {
        emit chooseFile(what, proposedPath(what));
        return;
    }
    if (const std::optional<QString> path = m_deps.chooser(what, proposedPath(what));
        path && !path->isEmpty())
        exportTo(what, *path);
}

void DataSettings::exportTo(const QString& what, const QString& path) {
    if (path.isEmpty()) return;
    run(&m_parts.activity, &m_parts.notices, m_deps.core, what, path);
}

// Static and given all it needs, so closing the settings does not stop an export.
QCoro::Task<void> DataSettings::run(QPointer<Activity> activity, QPointer<Notices> notices, Core* core,
                                    QString what, QString path) {
    const QUuid job = activity->start(QStringLiteral("Exporting ") + what + QStringLiteral(" to CSV"),
                                      QStringLiteral("square.and.arrow.up"), QString(), true);
    nlohmann::json request = {{"op", "export"}, {"what", what.toStdString()}, {"path", path.toStdString()}};
    std::optional<Exported> done;
    QString failure;
    try {
        done = co_await core->query<Exported>(std::move(request));
    } catch (const std::exception& e) {
        failure = CoreError::describe(e);
    }
    // The wait may outlast either object; then the outcome goes unreported.
    if (!activity || !notices) co_return;
    if (!done) {
        notices->setError(failure);
        activity->finish(job, Activity::State::failed, failure);
        co_return;
    }
    const QString rows = QLocale().toString(done->rows);
    notices->setToast(Toast(QStringLiteral("Exported ") + rows + QStringLiteral(" rows")));
    // Shows the path from the core's answer, not the requested one.
    activity->finish(job, Activity::State::done, rows + QStringLiteral(" rows → ") + displayPath(done->path));
}

void DataSettings::revealIndex() {
    m_deps.reveal(indexPath());
}

void DataSettings::showWelcomeGuide() {
    // Stored before the guide is shown, so the setting changes even without a callback.
    m_parts.defaults.set(QStringLiteral("onboarded"), false);
    if (m_parts.showOnboarding) m_parts.showOnboarding();
}

QUrl DataSettings::fileUrl(const QString& path) {
    return QUrl::fromLocalFile(path);
}

QString DataSettings::localPath(const QUrl& url) {
    return url.isLocalFile() ? url.toLocalFile() : QString();
}
