// Installing, removing and choosing the meaning model's files, and the vector length.
#include <sys/stat.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>

#include "CoreError.h"
#include "Defaults.h"
#include "EmbedRunner.h"
#include "GemmaEmbedEngine.h"
#include "IndexRevision.h"

namespace {

// Adds up the progress of one download over its files. Reports arrive on the download's
// thread; a later report of a file replaces its earlier one.
class DownloadProgress {
  public:
    // The share of `expected` bytes received so far, at most 1.
    double update(const QString& file, qint64 bytes, qint64 expected) {
        QMutexLocker l(&m_lock);
        m_done[file] = bytes;
        qint64 sum = 0;
        for (qint64 b : std::as_const(m_done)) sum += b;
        const double fraction = std::min(double(sum) / double(std::max<qint64>(expected, 1)), 1.0);
        m_last = {file, fraction};
        return fraction;
    }
    // The file and share of the latest report, if any came.
    std::optional<std::pair<QString, double>> last() {
        QMutexLocker l(&m_lock);
        return m_last;
    }

  private:
    QMutex m_lock;
    QHash<QString, qint64> m_done;                     // guarded by m_lock
    std::optional<std::pair<QString, double>> m_last;  // guarded by m_lock
};

QString towerName(GemmaTower t) {
    switch (t) {
        case GemmaTower::text:
            return QStringLiteral("text");
        case GemmaTower::vision:
            return QStringLiteral("vision");
        case GemmaTower::audio:
            return QStringLiteral("audio");
    }
    return {};
}

GemmaTowers without(GemmaTowers set, GemmaTowers removed) {
    return GemmaTowers::fromRaw(set.rawValue() & ~removed.rawValue());
}

bool isLink(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISLNK(st.st_mode);
}

}  // namespace

void EmbedRunner::restartIndexing() {
    if (m_revision && m_auto && installedTowers().testFlag(GemmaTower::text)) start({});
}

QCoro::Task<void> EmbedRunner::install(GemmaTowers towers) {
    if (downloading()) co_return;
    const EmbedVariant variant = EmbedCatalog::variant(m_variantID).value_or(EmbedCatalog::all().front());
    const GemmaTowers wanted = towers | GemmaTower::text;
    const GemmaTowers missing = without(wanted, installedTowers());
    if (missing == GemmaTowers()) {
        setTowers(m_towers | wanted);
        restartIndexing();
        co_return;
    }
    // No pass and no loaded engine may use the folder while its files change.
    halt();
    dropEngine();
    setStatus(Status::downloading(0));
    setEta(RateETA());
    qint64 expected = 0;
    for (GemmaTower t : missing.members())
        expected += variant.bytes.count(towerName(t)) ? variant.bytes.at(towerName(t)) : 0;
    expected = std::max<qint64>(expected, 1);
    std::optional<QUuid> job;
    if (m_activity)
        job = m_activity->start(
            QStringLiteral("Downloading ") + variant.title + QStringLiteral(" meaning model"),
            QStringLiteral("arrow.down.circle"), QStringLiteral("Starting…"), true);
    const QString folder = supportFolder(variant.id).value_or(QString());
    const QString target = variant.id == m_variantID ? directory(m_variantID).value_or(folder) : folder;
    QCoro::Task<void> fetching = installing(this, variant, wanted, target, expected, job);
    co_await std::move(fetching);
}

QCoro::Task<void> EmbedRunner::installing(QPointer<EmbedRunner> self, EmbedVariant variant,
                                          GemmaTowers wanted, QString folder, qint64 expected,
                                          std::optional<QUuid> job) {
    auto fail = [&self, &job](const QString& message) {
        self->raiseDiskTick();
        self->setStatus(Status::failed(message));
        if (job && self->m_activity) self->m_activity->finish(*job, Activity::State::failed, message);
    };
    std::error_code made;
    std::filesystem::create_directories(QFile::encodeName(folder).toStdString(), made);
    if (made)
        co_return fail(QStringLiteral("Couldn't create the folder %1: %2")
                           .arg(folder, QString::fromLocal8Bit(made.message().c_str())));

    // Shows a share of the download in the status, its time left and the job.
    const auto showProgress = [](EmbedRunner* runner, const std::optional<QUuid>& job, const QString& file,
                                 double fraction) {
        runner->setStatus(Status::downloading(fraction));
        RateETA eta = runner->m_eta;
        eta.feed(fraction, 1, runner->nowSeconds());
        runner->setEta(eta);
        if (job && runner->m_activity)
            runner->m_activity->update(*job,
                                       file + QStringLiteral(" · ") +
                                           QString::number(std::lround(fraction * 100)) + QLatin1Char('%'),
                                       std::optional<std::optional<double>>(fraction));
    };
    auto totals = std::make_shared<DownloadProgress>();
    FileProgress report = [self, totals, expected, job, showProgress](const QString& file, int64_t done,
                                                                      int64_t) {
        const double fraction = totals->update(file, done, expected);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, job, file, fraction, showProgress] {
                // A report that arrives after the download ended changes nothing.
                if (!self || !self->downloading()) return;
                showProgress(self.data(), job, file, fraction);
            },
            Qt::QueuedConnection);
    };
    std::optional<QString> failure;
    try {
        QCoro::Task<void> fetching =
            self->m_deps.download
                ? self->m_deps.download(variant.repo, wanted, folder, report)
                : GemmaEmbedEngine::download(variant.repo, wanted, folder, report, self->m_download);
        co_await std::move(fetching);
    } catch (const std::exception& e) {
        failure = CoreError::describe(e);
    }
    if (!self) co_return;
    if (!failure && without(wanted, self->installedTowers()) != GemmaTowers())
        failure = QStringLiteral("The download is incomplete");
    if (failure) co_return fail(*failure);
    // The download can end before the reports it queued on its way have been handled (they
    // are then dropped): the job shows the latest one before it turns to "Ready".
    if (const auto last = totals->last()) showProgress(self.data(), job, last->first, last->second);
    self->raiseDiskTick();
    self->setTowers(self->m_towers | wanted);
    self->setStatus(Status::idle());
    if (job && self->m_activity)
        self->m_activity->finish(*job, Activity::State::done, QStringLiteral("Ready"));
    self->restartIndexing();
}

void EmbedRunner::removeTower(GemmaTowers tower) {
    if (tower.testFlag(GemmaTower::text) || downloading()) return;
    halt();
    dropEngine();
    if (const std::optional<QString> folder = directory(m_variantID))
        for (GemmaTower t : tower.members())
            QFile::remove(*folder + QLatin1Char('/') + QString::fromStdString(GemmaTowers::weightFile(t)));
    setTowers(without(m_towers, tower));
    raiseDiskTick();
    if (!busy()) setStatus(Status::idle());
    restartIndexing();
}

void EmbedRunner::deleteVariant(const QString& id) {
    const std::optional<QString> folder = supportFolder(id);
    if (!folder) return;
    const bool current = id == m_variantID;
    if (current) {
        // A folder the user chose ("embedDir") is never deleted.
        if (downloading() || !m_defaults.string(QStringLiteral("embedDir")).value_or(QString()).isEmpty())
            return;
        halt();
        dropEngine();
        m_followUp = nullptr;
    }
    // Only the variant's own folder below embed/models, and never through a link: a linked
    // folder on the way could point anywhere.
    const QString models = QFileInfo(*folder).absolutePath();
    const QString embed = QFileInfo(models).absolutePath();
    if (!isLink(embed) && !isLink(models) && !isLink(*folder)) QDir(*folder).removeRecursively();
    raiseDiskTick();
    if (current) setStatus(Status::idle());
}

void EmbedRunner::selectVariant(const QString& id) {
    if (!EmbedCatalog::variant(id) || id == m_variantID || downloading()) return;
    halt();
    dropEngine();
    setVariantID(id);
    raiseDiskTick();
    setStatus(Status::idle());
    restartIndexing();
}

void EmbedRunner::setDimension(int d) {
    if (std::find(dimensions.begin(), dimensions.end(), d) == dimensions.end() || d == m_dim) return;
    halt();
    setDim(d);
    // The image embedder was made for the old length; the engine applies the length per call.
    m_images.reset();
    m_imagesEngine.reset();
    if (m_status.kind == Kind::failed) setStatus(Status::idle());
    restartIndexing();
}
