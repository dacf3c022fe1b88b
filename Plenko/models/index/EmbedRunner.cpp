// The runner's state and settings, the model folders and the small shared operations.
#include "EmbedRunner.h"

#include <QDateTime>
#include <QFileInfo>
#include <QTimer>
#include <algorithm>
#include <cmath>

#include "Core.h"
#include "Defaults.h"
#include "FrameGrabber.h"
#include "GemmaEmbedEngine.h"
#include "GemmaImageEmbedder.h"
#include "IndexRevision.h"
#include "Tools.h"

namespace {

const QString kModel = QStringLiteral("embedModel");
const QString kDim = QStringLiteral("embedDim");
const QString kTowers = QStringLiteral("embedTowers");
const QString kAuto = QStringLiteral("embedAuto");
const QString kDir = QStringLiteral("embedDir");

// A model file counts when it is there and not empty (an empty one is what a failed
// download leaves, and the download fetches it again).
bool present(const QString& folder, const QString& file) {
    // isFile() also keeps a folder that happens to bear the file's name from counting.
    const QFileInfo info(folder + QLatin1Char('/') + file);
    return info.isFile() && info.size() > 0;
}

}  // namespace

EmbedRunner::EmbedRunner(Defaults& defaults, QObject* parent) : EmbedRunner(defaults, Deps{}, parent) {}

EmbedRunner::EmbedRunner(Defaults& defaults, Deps deps, QObject* parent)
    : QObject(parent), m_defaults(defaults), m_deps(std::move(deps)) {
    const std::optional<QString> model = m_defaults.string(kModel);
    // A stored id that the catalogue does not know gives way to the first entry, "8bit". The
    // stored value itself is left as it is until setVariantID() writes.
    m_variantID = model && EmbedCatalog::variant(*model) ? *model : EmbedCatalog::all().front().id;
    const qint64 dim = m_defaults.integer(kDim).value_or(0);
    // An unset length reads as 0, which is not in `dimensions`, so it ends at 512 just as a stored
    // 300 does.
    m_dim = std::find(dimensions.begin(), dimensions.end(), dim) != dimensions.end() ? int(dim) : 512;
    const std::optional<qint64> towers = m_defaults.integer(kTowers);
    // The mask 6 keeps two bits and | 1 sets the lowest, whatever was stored: 12 becomes 4 and
    // then 5, and 0 becomes 1. Only an unset value gives 3.
    m_towers = GemmaTowers::fromRaw(towers ? ((*towers & 6) | 1) : 3);
    m_auto = m_defaults.contains(kAuto) ? m_defaults.boolValue(kAuto, true) : true;
    // The scope is read once the event loop runs, after the core has been opened.
    QPointer<EmbedRunner> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self) self->loadScope();
    });
}

EmbedRunner::~EmbedRunner() {
    // The clock is not owned by the runner and may outlive it, so a ticket still waiting is
    // withdrawn here.
    if (m_idle) (m_deps.clock ? *m_deps.clock : DelayClock::system()).cancel(*m_idle);
}

void EmbedRunner::setActivity(Activity* activity) {
    m_activity = activity;
    emit activityChanged();
}

void EmbedRunner::setWindow(IndexRevision* revision, ScanRun* scan) {
    m_revision = revision;
    m_scan = scan;
}

IndexRevision* EmbedRunner::revision() const {
    return m_revision;
}

Core& EmbedRunner::core() const {
    // Resolved at each call and not in the constructor, so building the runner does not touch
    // Core::shared().
    return m_deps.core ? *m_deps.core : Core::shared();
}

double EmbedRunner::nowSeconds() const {
    return m_deps.now ? m_deps.now() : double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

bool EmbedRunner::hasFFmpeg() const {
    if (m_deps.hasFFmpeg) return m_deps.hasFFmpeg();
    return Tools::find(QStringLiteral("ffmpeg")).has_value() &&
           Tools::find(QStringLiteral("ffprobe")).has_value();
}

// --- observed fields

QString EmbedRunner::statusText() const {
    switch (m_status.kind) {
        case Kind::idle:
            return QStringLiteral("idle");
        case Kind::loading:
            return QStringLiteral("loading");
        case Kind::downloading:
            return QStringLiteral("downloading(%1)").arg(m_status.fraction);
        case Kind::indexing:
            return QStringLiteral("indexing(%1, %2)").arg(m_status.done).arg(m_status.total);
        case Kind::failed:
            return QStringLiteral("failed(\"%1\")").arg(m_status.message);
    }
    return {};
}

void EmbedRunner::setStatus(const Status& status) {
    // All fields take part in the comparison, so a new fraction or count signals while a repeated
    // status stays silent.
    if (m_status == status) return;
    m_status = status;
    emit statusChanged();
}

void EmbedRunner::setRunning(bool on) {
    if (m_running == on) return;
    m_running = on;
    emit runningChanged();
}

void EmbedRunner::setStats(const EmbedStats& stats) {
    // m_stats starts empty and an empty optional equals no value, so the first statistics signal
    // even when they are all zero.
    if (m_stats == stats) return;
    m_stats = stats;
    emit statsChanged();
}

void EmbedRunner::setEta(const RateETA& eta) {
    m_eta = eta;
    emit etaChanged();
}

void EmbedRunner::raiseDiskTick() {
    // The number itself means nothing. installedTowers() reads the disk at each call and has no
    // change of its own to report, so this signal is what makes bindings read it again.
    ++m_diskTick;
    emit diskTickChanged();
}

void EmbedRunner::setVariantID(const QString& id) {
    // Stored before the comparison on purpose of order: after the constructor fell back from an
    // unknown id, choosing "8bit" again must still replace the bad stored value although
    // m_variantID already matches.
    m_defaults.set(kModel, id);
    if (m_variantID == id) return;
    m_variantID = id;
    emit variantIDChanged();
}

void EmbedRunner::setDim(int dim) {
    m_defaults.set(kDim, dim);
    if (m_dim == dim) return;
    m_dim = dim;
    emit dimChanged();
}

void EmbedRunner::setTowers(GemmaTowers towers) {
    // The text tower is added before storing and comparing, so an empty set is saved and held as
    // text alone.
    towers = towers | GemmaTower::text;
    m_defaults.set(kTowers, qint64(towers.rawValue()));
    if (m_towers == towers) return;
    m_towers = towers;
    emit towersChanged();
}

void EmbedRunner::setAutoIndex(bool on) {
    m_defaults.set(kAuto, on);
    if (m_auto == on) return;
    m_auto = on;
    emit autoChanged();
}

void EmbedRunner::mirrorScope(const QString& mode, const QStringList& exts) {
    // The two fields are compared separately, so a change of extensions alone does not signal the
    // mode.
    if (m_scopeMode != mode) {
        m_scopeMode = mode;
        emit scopeModeChanged();
    }
    if (m_scopeExts != exts) {
        m_scopeExts = exts;
        emit scopeExtsChanged();
    }
}

// --- folders and installed towers

std::optional<QString> EmbedRunner::directory(const QString& id) const {
    const std::optional<EmbedVariant> variant = EmbedCatalog::variant(id);
    // Only catalogue ids become folders: the folder of a variant is deleted with it.
    if (!variant) return std::nullopt;
    // The "embedDir" override belongs to the chosen variant only. With "8bit" chosen and the
    // override set, "8bit" resolves to that folder and "6bit" still to its support folder.
    if (id == m_variantID) {
        const QString own = m_defaults.string(kDir).value_or(QString());
        if (!own.isEmpty()) return own;
    }
    return supportFolder(id);
}

std::optional<QString> EmbedRunner::supportFolder(const QString& id) const {
    const std::optional<EmbedVariant> variant = EmbedCatalog::variant(id);
    if (!variant) return std::nullopt;
    QString name = variant->repo;
    // Replacing the slash keeps each repository a single folder directly below models, such as
    // "mlx-community--embeddinggemma-2-8bit".
    name.replace(QLatin1Char('/'), QLatin1String("--"));
    const QString support = m_deps.supportDir ? m_deps.supportDir() : Core::supportDir();
    return support + QStringLiteral("/embed/models/") + name;
}

bool EmbedRunner::isInstalled(const QString& id) const {
    const std::optional<QString> folder = directory(id);
    if (!folder) return false;
    for (const QString& file : GemmaEmbedEngine::configFiles())
        if (!present(*folder, file)) return false;
    return present(*folder, QString::fromStdString(GemmaTowers::weightFile(GemmaTower::text)));
}

GemmaTowers EmbedRunner::installedTowers() const {
    const std::optional<QString> folder = directory(m_variantID);
    if (!folder) return {};
    for (const QString& file : GemmaEmbedEngine::configFiles())
        if (!present(*folder, file)) return {};
    GemmaTowers found;
    // Looks for every tower whether or not the settings choose it; modalities() combines the
    // result with the choice.
    for (GemmaTower t : GemmaTowers::fromRaw(7).members())
        if (present(*folder, QString::fromStdString(GemmaTowers::weightFile(t)))) found = found | t;
    return found.testFlag(GemmaTower::text) ? found : GemmaTowers();
}

std::vector<int> EmbedRunner::modalities() const {
    const GemmaTowers installed = installedTowers();
    // Modality 0 is listed without looking at the disk, so the list is never empty. The others
    // need a tower both chosen and installed: vision and audio chosen with only vision on disk
    // gives 0 and 1.
    std::vector<int> out{0};
    if (m_towers.testFlag(GemmaTower::vision) && installed.testFlag(GemmaTower::vision)) out.push_back(1);
    if (m_towers.testFlag(GemmaTower::audio) && installed.testFlag(GemmaTower::audio)) out.push_back(2);
    return out;
}

QString EmbedRunner::signature() const {
    const std::optional<EmbedVariant> variant = EmbedCatalog::variant(m_variantID);
    const QString repo = variant ? variant->repo : EmbedCatalog::all().front().repo;
    // For example "mlx-community/embeddinggemma-2-8bit|512|p2|v70". Another variant or length
    // gives another signature, which tells vectors of different make apart.
    return repo + QLatin1Char('|') + QString::number(m_dim) + QStringLiteral("|p2|v") + QString::number(70);
}

bool EmbedRunner::busy() const {
    return m_running || m_status.kind == Kind::indexing || m_status.kind == Kind::loading;
}

std::optional<QString> EmbedRunner::etaText() const {
    // No text before the second update, without a positive rate, or once nothing is left. The rate
    // check also guards the division below: 100 total, 40 done and a rate of 2 give 30.
    if (m_eta.updates <= 1 || !m_eta.rate || *m_eta.rate <= 0 || m_eta.total <= m_eta.done)
        return std::nullopt;
    return RateETA::phrase((m_eta.total - m_eta.done) / *m_eta.rate);
}

void EmbedRunner::halt() {
    // Raising the generation is what ends a suspended pass: it compares its own number after each
    // co_await and finds itself outdated. A model call already under way is not interrupted.
    ++m_generation;
    m_task = false;
    setRunning(false);
    m_again = false;
    // Only the statuses of a pass are cleared, so a running download or a failure message stays
    // visible.
    if (m_status.kind == Kind::indexing || m_status.kind == Kind::loading) setStatus(Status::idle());
}

void EmbedRunner::dropEngine() {
    // Each engine is dropped together with its key, so a key never describes an engine that is
    // gone. Borrowers holding a shared pointer keep theirs alive, and the lease count is not
    // touched.
    m_engine.reset();
    m_engineKey.reset();
    m_loading.reset();
    m_loadingKey.reset();
    m_images.reset();
    // This is a second owner of the engine; left set, it would keep the model in memory after
    // m_engine is reset.
    m_imagesEngine.reset();
}

EmbedRunner::Poster EmbedRunner::poster() const {
    return m_deps.poster ? m_deps.poster : ffmpegPoster();
}

EmbedRunner::Poster EmbedRunner::ffmpegPoster() {
    // The lambda captures nothing and takes its arguments by value, so the suspended coroutine
    // stays valid even after the Poster that started it is gone.
    return [](QString path, int px) -> QCoro::Task<std::optional<QImage>> {
        FFmpegFrameGrabber grabber;
        QCoro::Task<FrameGrabber::Probe> probing = grabber.probe(path);
        const FrameGrabber::Probe probe = co_await std::move(probing);
        // A 90 s movie is read at 30 s. A zero, negative, infinite or NaN duration falls back to
        // the start.
        const double at = probe.duration > 0 && std::isfinite(probe.duration) ? probe.duration / 3 : 0;
        QCoro::Task<std::optional<QImage>> grabbing = grabber.frame(path, at, px);
        co_return co_await std::move(grabbing);
    };
}

QHash<QString, qint64> EmbedRunner::variantBytes() const {
    QHash<QString, qint64> out;
    // The sizes are the catalogue's fixed figures, read without network or disk; an id outside the
    // catalogue gives an empty hash.
    if (const std::optional<EmbedVariant> v = EmbedCatalog::variant(m_variantID))
        for (const auto& [tower, bytes] : v->bytes) out.insert(tower, bytes);
    return out;
}
