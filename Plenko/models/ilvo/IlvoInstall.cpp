// IlvoRunner: installing, choosing and removing models.
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <cmath>
#include <filesystem>

#include "Core.h"
#include "CoreError.h"
#include "Defaults.h"
#include "IlvoCatalog.h"
#include "IlvoEngine.h"
#include "IlvoPending.h"
#include "IlvoRunner.h"
#include "ScanSettings.h"

namespace {

const QString kModelKey = QStringLiteral("ilvoModel");

// Removes `path` (a folder, or a link, which is removed itself) when it lies below `root` and
// no folder between them is a link, so a removal never reaches outside through a link.
void removeBelow(const QString& root, const QString& path) {
    namespace fs = std::filesystem;
    // Both paths are cleaned first, so ".." parts are resolved in the text and cannot get past the
    // prefix test.
    const QString top = QDir::cleanPath(root);
    const QString target = QDir::cleanPath(path);
    // The added slash keeps "/data/app2" from counting as below "/data/app", and it also rules out
    // removing the root itself.
    if (!target.startsWith(top + QLatin1Char('/'))) return;
    const QStringList parts = target.mid(top.size() + 1).split(QLatin1Char('/'));
    fs::path at = fs::path(QFile::encodeName(top).toStdString());
    std::error_code ec;
    // Stops before the last part: for a/b/c below the root, a and a/b are tested. The last part
    // may be a link, since remove_all deletes the link and not what it points to.
    for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
        at /= QFile::encodeName(parts[i]).toStdString();
        if (fs::is_symlink(fs::symlink_status(at, ec))) return;
    }
    // With an error code the call does not throw, and a failed removal is passed over.
    fs::remove_all(fs::path(QFile::encodeName(target).toStdString()), ec);
}

QString hubRoot() {
    return QDir::homePath() + QStringLiteral("/.cache/huggingface/hub");
}

// " 50%": the fraction as a whole percentage, halves away from zero.
QString percent(int64_t received, int64_t expected) {
    // Without a known total there is no percentage, and a division by zero is avoided.
    if (expected < 1) return {};
    return QStringLiteral(" %1%").arg(std::llround(double(received) / double(expected) * 100.0));
}

}  // namespace

QCoro::Task<void> IlvoRunner::clearAnswers(Core* core) {
    try {
        nlohmann::json request = {{"op", "ilvo_clear"}};
        co_await core->run(std::move(request));
    } catch (...) {
        // The answers stay; the next pass still uses the new model.
    }
}

QCoro::Task<void> IlvoRunner::startWhenWaiting(QPointer<IlvoRunner> self) {
    if (!self) co_return;
    qint64 waiting = 0;
    try {
        // One candidate is enough, as only the page's count of waiting files is used.
        nlohmann::json request = {{"op", "candidates"}, {"limit", 1}};
        const CandidatesPage page = co_await self->m_core.query<CandidatesPage>(std::move(request));
        waiting = page.ilvoTodo;
    } catch (...) {
        co_return;
    }
    // The runner may have been deleted during the query, so the pointer is tested again.
    if (self && waiting >= 1) self->start(false);
}

void IlvoRunner::install(const std::optional<QString>& id) {
    QString repo = id.value_or(QString()).trimmed();
    if (repo.isEmpty()) repo = chosenModel();
    // The id becomes an address and a folder: only owner/name with plain parts.
    if (!validId(repo)) {
        setStatus({Kind::failed, QStringLiteral("Use a Hugging Face name like org/model")});
        return;
    }
    if (busy()) return;
    // Taken before the setting is overwritten. The new model counts as chosen while it downloads,
    // and failInstall() needs the old id to go back.
    const QString previous = chosenModel();
    m_defaults.set(kModelKey, repo);
    m_installLog.clear();
    setStatus({Kind::installing, {}});
    std::optional<QUuid> job;
    if (m_activity) {
        QString title = repo;
        for (const IlvoCatalog::Model& m : IlvoCatalog::all(m_defaults))
            if (m.id == repo) {
                title = m.title;
                break;
            }
        job = m_activity->start(QStringLiteral("Installing ") + title, QStringLiteral("arrow.down.circle"),
                                QStringLiteral("Downloading…"), true);
    }
    // The task is not awaited here. A QCoro task starts at once and runs on by itself, reporting
    // through the status and the activity.
    installing(this, repo, previous, job);
}

// The parameters are values, so the coroutine's frame owns them after install() has returned.
// `self` turns null when the runner is deleted, hence the test after each wait before a member is
// used.
QCoro::Task<void> IlvoRunner::installing(QPointer<IlvoRunner> self, QString id, QString previous,
                                         std::optional<QUuid> job) {
    if (!self) co_return;
    const std::vector<QString>& files = IlvoEngine::files();
    const QString folder = self->modelFolder(id);
    // Every file from one commit, kept in the folder: a resume fetches what is missing from
    // the revision the files already there came from. It is looked up when the first missing
    // file is about to come.
    std::optional<QString> revision;
    for (size_t i = 0; i < files.size(); ++i) {
        const QString& file = files[i];
        const QString name = QFileInfo(file).fileName();
        const QString downloading = QStringLiteral("Downloading ") + name + QStringLiteral("…");
        self->m_installLog += downloading + QLatin1Char('\n');
        emit self->changed();
        if (job && self->m_activity) self->m_activity->update(*job, downloading);
        // Reports arrive on the download's thread and are handed to the GUI thread.
        HFDownload::Progress progress = [self, job, name, i, n = files.size()](int64_t received,
                                                                               int64_t expected) {
            const double fraction = expected >= 1 ? double(received) / double(expected) : 0.0;
            const QString detail = name + percent(received, expected);
            // Each file counts the same whatever its size: half of the second of five files is (1
            // + 0.5) / 5 = 0.3. The closure tests `self` again because it can run after the runner
            // is gone.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [self, job, detail, value = (double(i) + fraction) / double(n)] {
                    if (self && job && self->m_activity) self->m_activity->update(*job, detail, value);
                },
                Qt::QueuedConnection);
        };
        // A copy in the coroutine's frame, so a running download does not depend on the runner's
        // member.
        const HFDownload download = self->m_download;
        const QString destination = folder + QLatin1Char('/') + file;
        std::optional<QString> failure;
        try {
            if (!revision && !HFDownload::present(destination)) {
                QCoro::Task<QString> pinning = download.pin(id, folder);
                revision = co_await std::move(pinning);
            }
            QCoro::Task<void> fetching =
                download.file(id, file, destination, progress, revision.value_or(QStringLiteral("main")));
            // The revision is still unset only if this file and those before it are already
            // present, so "main" is never passed for a missing file.
            co_await std::move(fetching);
        } catch (const std::exception& e) {
            failure = CoreError::describe(e);
        }
        // Tested before the failure is handled, because failInstall() is a member and needs a
        // living runner.
        if (!self) co_return;
        if (failure) co_return self->failInstall(id, previous, job, *failure);
    }
    if (!self->isDownloaded(id))
        co_return self->failInstall(id, previous, job, QStringLiteral("The checkpoint is incomplete"));
    // Added to the custom list only once all files are there, so a failed first install leaves no
    // entry behind.
    IlvoCatalog::remember(self->m_defaults, id);
    // The stored answers came from the previous model. Installing the chosen model again keeps
    // them.
    if (id != previous) co_await clearAnswers(&self->m_core);
    if (!self) co_return;
    if (self->m_settings) self->m_settings->setIlvoAuto(true);
    self->setStatus({Kind::idle, {}});
    if (job && self->m_activity)
        self->m_activity->finish(*job, Activity::State::done, QStringLiteral("Ready"));
    co_await startWhenWaiting(self);
}

void IlvoRunner::failInstall(const QString& id, const QString& previous, const std::optional<QUuid>& job,
                             const QString& why) {
    // The old choice comes back only if the new model is not complete on disk.
    if (!isDownloaded(id)) m_defaults.set(kModelKey, previous);
    // The log ends with why it stopped, below the file it was fetching.
    m_installLog += why + QLatin1Char('\n');
    setStatus({Kind::failed, why});
    if (job && m_activity) m_activity->finish(*job, Activity::State::failed, why);
}

QCoro::Task<void> IlvoRunner::use(QString id) {
    return choose(this, std::move(id));
}

QCoro::Task<void> IlvoRunner::choose(QPointer<IlvoRunner> self, QString id) {
    if (!self || !validId(id)) co_return;
    // install() makes the choice itself and goes through the same last steps once the files are
    // there.
    if (!self->isDownloaded(id)) co_return self->install(id);
    // Choosing the current model again must not clear its answers.
    if (id == self->chosenModel()) co_return;
    self->m_defaults.set(kModelKey, id);
    emit self->changed();
    co_await clearAnswers(&self->m_core);
    if (!self) co_return;
    if (self->m_settings) self->m_settings->setIlvoAuto(true);
    co_await startWhenWaiting(self);
}

QCoro::Task<void> IlvoRunner::remove(QString id) {
    return removing(this, std::move(id));
}

QCoro::Task<void> IlvoRunner::removing(QPointer<IlvoRunner> self, QString id) {
    // Refused during an install of whichever model, since that install could be writing to the
    // folder about to be deleted.
    if (!self || self->m_status.kind == Kind::installing || !validId(id)) co_return;
    const bool chosen = id == self->chosenModel();
    // Folders and list entry go before a successor is sought, so the search below does not come
    // upon the removed model again.
    self->removeFolders(id);
    IlvoCatalog::forget(self->m_defaults, id);
    if (chosen) {
        // The first downloaded model in catalog order takes over. If there is none, the default is
        // chosen although it still has to be downloaded.
        QString next = defaultModel();
        for (const IlvoCatalog::Model& m : IlvoCatalog::all(self->m_defaults))
            if (self->isDownloaded(m.id)) {
                next = m.id;
                break;
            }
        self->m_defaults.set(kModelKey, next);
        co_await clearAnswers(&self->m_core);
    }
    if (self) emit self->changed();
}

void IlvoRunner::removeFolders(const QString& id) const {
    if (!validId(id)) return;
    removeBelow(m_supportDir(), modelFolder(id));
    removeBelow(hubRoot(), hubFolder(id));
}

void IlvoRunner::uninstall() {
    stop();
    const QStringList all = folders();
    // Relies on the order of folders(): the first entry lies below the support folder, the others
    // below the hub cache. Each group is removed against its own root, as removeBelow() ignores a
    // path outside the root it is given.
    removeBelow(m_supportDir(), all.front());
    for (const QString& hub : all.mid(1)) removeBelow(hubRoot(), hub);
    setStatus({Kind::notInstalled, {}});
}

QStringList IlvoRunner::folders() const {
    QStringList out{m_supportDir() + QStringLiteral("/ilvo")};
    // Covers each listed model, downloaded or not. For a custom model this depends on its stored
    // id, so one that was forgotten is not included.
    for (const IlvoCatalog::Model& m : IlvoCatalog::all(m_defaults)) out.append(hubFolder(m.id));
    return out;
}
