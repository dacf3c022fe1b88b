#include "AppState.h"

#include <QDesktopServices>
#include <QDir>
#include <QTimer>

#include "Blocking.h"
#include "Core.h"
#include "Defaults.h"
#include "DocSettings.h"
#include "EmbedRunner.h"
#include "ExtrasInstaller.h"
#include "GemmaEmbedEngine.h"
#include "IlvoRunner.h"
#include "KeepAwake.h"
#include "Maintenance.h"
#include "MediaSettings.h"
#include "Optimizer.h"
#include "Permissions.h"
#include "PhotosLibrary.h"
#include "SavingsSummary.h"
#include "SelfTest.h"
#include "ShrinkEngine.h"
#include "SimilarFinder.h"
#include "Trash.h"
#include "VisualAnalyzer.h"
#include "corvane.h"

namespace {

const QString kRoots = QStringLiteral("roots");
const QString kIncludeHidden = QStringLiteral("includeHidden");
const QString kOneFilesystem = QStringLiteral("oneFilesystem");
const QString kReadLastUsed = QStringLiteral("readLastUsed");
const QString kFindDupes = QStringLiteral("findDupes");
const QString kDupMinKB = QStringLiteral("dupMinKB");
const QString kIlvoAuto = QStringLiteral("ilvoAuto");
const QString kVisionAuto = QStringLiteral("visionAuto");

// Runs the retired photo model's removal off the GUI thread and remembers a success.
// `defaults` must outlive the task.
QCoro::Task<void> removeMobileCLIPTask(QString support, Defaults* defaults) {
    auto work = [support] { return VisualAnalyzer::removeMobileCLIP(support); };
    const bool gone = co_await Blocking::run(std::move(work));
    if (gone) defaults->set(QStringLiteral("mobileclipRemoved"), true);
}

template <class F>
void assignSetting(F& field, const F& value, AppState* self, void (AppState::*changed)()) {
    if (field != value) {
        field = value;
        emit(self->*changed)();
    }
}

}  // namespace

AppState::AppState(Deps deps, QObject* parent)
    : QObject(parent),
      m_core(deps.core ? deps.core : &Core::shared()),
      m_defaults(deps.defaults ? deps.defaults : &Defaults::standard()),
      m_cancelScan(deps.cancelScan ? std::move(deps.cancelScan) : std::function<void()>(cv_scan_cancel)),
      m_supportDir(deps.supportDir ? std::move(deps.supportDir) : std::function<QString()>(&Core::supportDir)),
      m_passes(deps.passes ? std::move(deps.passes) : std::make_shared<PostScanPasses>()),
      m_resetPhotosCache(deps.resetPhotosCache),
      m_pollInterval(deps.pollInterval),
      m_trash(deps.trash ? deps.trash : &Trash::system()),
      m_photos(deps.photos ? deps.photos : &PhotosLibrary::shared()),
      m_openURL(deps.openURL ? std::move(deps.openURL)
                             : std::function<void(const QUrl&)>([](const QUrl& url) { QDesktopServices::openUrl(url); })) {
    if (!m_resetPhotosCache) {
        PhotosLibrary* photos = m_photos;
        m_resetPhotosCache = [photos] { photos->resetCache(); };
    }
    // 1. Window state has its initial values (the member initialisers).
    // 2. The services, in this order.
    m_activity = std::make_unique<Activity>(deps.keepAwake ? *deps.keepAwake : KeepAwake::system(), *m_defaults);
    m_ilvo = std::make_unique<IlvoRunner>();
    m_embed = std::make_unique<EmbedRunner>(*m_defaults);
    if (deps.embedQuery) {
        m_embedQuery = std::move(deps.embedQuery);
    } else {
        EmbedRunner* embed = m_embed.get();
        m_embedQuery = [embed](QString text) { return embed->vector(std::move(text), EmbedPrompt::query); };
    }
    m_similar = std::make_unique<SimilarFinder>();
    m_visual = std::make_unique<VisualAnalyzer>();
    m_extras = std::make_unique<ExtrasInstaller>();
    m_maintenance = std::make_unique<Maintenance>();
    m_optimizer = std::make_unique<Optimizer>();
    m_permissions = std::make_unique<Permissions>();
    // 3. The shrink settings and engines; a file goes to the first encoder that takes it.
    m_mediaSettings = std::make_unique<MediaSettings>();
    m_docSettings = std::make_unique<DocSettings>();
    std::vector<std::unique_ptr<ShrinkEncoder>> media;
    if (deps.shrinkEncoders) {
        media = deps.shrinkEncoders(ShrinkKind::media);
    } else {
        media.push_back(std::make_unique<ImageEncoder>());
        media.push_back(std::make_unique<VideoEncoder>());
        media.push_back(std::make_unique<AudioEncoder>());
    }
    m_shrinkMedia = std::make_unique<ShrinkEngine>(ShrinkKind::media, m_mediaSettings.get(), std::move(media));
    std::vector<std::unique_ptr<ShrinkEncoder>> docs;
    if (deps.shrinkEncoders) {
        docs = deps.shrinkEncoders(ShrinkKind::docs);
    } else {
        docs.push_back(std::make_unique<InPlaceCompressor>());
        docs.push_back(std::make_unique<PDFEncoder>());
        docs.push_back(std::make_unique<OfficeEncoder>());
        docs.push_back(std::make_unique<ArchiveEncoder>());
        docs.push_back(std::make_unique<TextEncoder>());
    }
    m_shrinkDocs = std::make_unique<ShrinkEngine>(ShrinkKind::docs, m_docSettings.get(), std::move(docs));

    // 4. The settings, without writing them back.
    readSettings();

    // 5. The core. A failure is shown once the window is up; everything else goes on.
    try {
        m_core->open(m_defaults->string(QStringLiteral("dbPath")));
    } catch (const CoreError& e) {
        m_error = e.message();
    }

    // 6. The scan state as the core knows it.
    m_progress = m_core->progressSync();

    // 7.
    removeMobileCLIPOnce();

    // 8. Wiring; every reference back is weak.
    m_ilvo->setActivity(m_activity.get());
    m_similar->setActivity(m_activity.get());
    m_shrinkMedia->setActivity(m_activity.get());
    m_shrinkDocs->setActivity(m_activity.get());
    m_visual->setActivity(m_activity.get());
    m_visual->setEmbed(m_embed.get());
    m_embed->setActivity(m_activity.get());
    m_embed->setState(this);
    m_extras->setActivity(m_activity.get());

    // 9.-11. The launch switches and onboarding.
    if (auto name = m_defaults->string(QStringLiteral("startPage"))) {
        if (auto page = Pages::named(*name)) setPage(*page);
    }
    const bool autoScan = m_defaults->boolValue(QStringLiteral("autoScan"));
    if (autoScan) scan();
    const bool selfTest = m_defaults->string(QStringLiteral("selfTest")).has_value();
    setShowOnboarding(!m_defaults->boolValue(QStringLiteral("onboarded")) && !selfTest && !autoScan);

    // 12.
    refreshSaved();

    // 13.-14. The test runs, after normal start-up.
    if (auto report = m_defaults->string(QStringLiteral("selfTest"))) {
        auto run = deps.selfTest ? std::move(deps.selfTest) : std::function<void(AppState&, const QString&)>(&SelfTest::run);
        QTimer::singleShot(0, this, [this, run, path = *report] { run(*this, path); });
    }
    if (auto folder = m_defaults->string(QStringLiteral("embedSmoke"))) {
        if (deps.embedSmoke)
            deps.embedSmoke(*folder);
        else
            GemmaEmbedEngine::smokeAndExit(*folder);
    }
}

AppState::AppState(QObject* parent) : AppState(Deps(), parent) {}

AppState::~AppState() = default;

void AppState::readSettings() {
    const Defaults& d = *m_defaults;
    m_roots = d.stringList(kRoots).value_or(QStringList{QDir::homePath()});
    m_includeHidden = d.boolValue(kIncludeHidden, true);
    m_oneFilesystem = d.boolValue(kOneFilesystem, true);
    m_readLastUsed = d.boolValue(kReadLastUsed, true);
    m_findDupes = d.boolValue(kFindDupes, true);
    m_dupMinKB = d.integer(kDupMinKB).value_or(4);
    m_ilvoAuto = d.boolValue(kIlvoAuto, false);
    m_visionAuto = d.boolValue(kVisionAuto, true);
}

void AppState::save() {
    Defaults& d = *m_defaults;
    d.set(kRoots, m_roots);
    d.set(kIncludeHidden, m_includeHidden);
    d.set(kOneFilesystem, m_oneFilesystem);
    d.set(kReadLastUsed, m_readLastUsed);
    d.set(kFindDupes, m_findDupes);
    d.set(kDupMinKB, m_dupMinKB);
    d.set(kIlvoAuto, m_ilvoAuto);
    d.set(kVisionAuto, m_visionAuto);
}

void AppState::removeMobileCLIPOnce() {
    Defaults& d = *m_defaults;
    if (d.boolValue(QStringLiteral("mobileclipRemoved"))) return;
    // Test runs leave the installation as it is.
    if (d.string(QStringLiteral("selfTest")) || d.string(QStringLiteral("embedSmoke"))) return;
    d.remove(QStringLiteral("clipModel"));
    d.remove(QStringLiteral("visionBackend"));
    removeMobileCLIPTask(m_supportDir(), m_defaults);
}

// --- setters: emit only on change

void AppState::setPage(Page page) {
    if (m_page == page) return;
    m_page = page;
    emit pageChanged();
}

void AppState::setPageName(const QString& name) {
    if (auto page = Pages::named(name)) setPage(*page);
}

void AppState::setProgress(const std::optional<ScanProgress>& progress) {
    if (m_progress == progress) return;
    m_progress = progress;
    emit progressChanged();
}

void AppState::setRevision(qint64 revision) {
    if (m_revision != revision) {
        m_revision = revision;
        emit revisionChanged();
    }
    refreshSaved();
}

void AppState::setError(const std::optional<QString>& error) {
    if (m_error == error) return;
    m_error = error;
    emit errorChanged();
}

void AppState::setToast(const std::optional<Toast>& toast) {
    if (m_toast == toast) return;
    m_toast = toast;
    emit toastChanged();
}

void AppState::setPendingTrash(const std::optional<TrashRequest>& request) {
    m_pendingTrash = request;
    emit pendingTrashChanged();
}

void AppState::setPendingArchive(const std::optional<ArchiveRequest>& request) {
    m_pendingArchive = request;
    emit pendingArchiveChanged();
}

void AppState::setTrashSheetHosted(bool hosted) {
    if (m_trashSheetHosted == hosted) return;
    m_trashSheetHosted = hosted;
    emit trashSheetHostedChanged();
}

void AppState::setQuickLookURL(const std::optional<QUrl>& url) {
    if (m_quickLookURL == url) return;
    m_quickLookURL = url;
    emit quickLookURLChanged();
}

void AppState::setQuickLookItems(const QList<QUrl>& items) {
    if (m_quickLookItems == items) return;
    m_quickLookItems = items;
    emit quickLookItemsChanged();
}

void AppState::setFocusPath(const std::optional<QString>& path) {
    if (m_focusPath == path) return;
    m_focusPath = path;
    emit focusPathChanged();
}

void AppState::setFocusKinds(const std::optional<QStringList>& kinds) {
    if (m_focusKinds == kinds) return;
    m_focusKinds = kinds;
    emit focusKindsChanged();
}

void AppState::setScanJob(const std::optional<QUuid>& job) {
    if (m_scanJob == job) return;
    m_scanJob = job;
    emit scanJobChanged();
}

void AppState::setLifetimeSaved(qint64 bytes) {
    if (m_lifetimeSaved == bytes) return;
    m_lifetimeSaved = bytes;
    emit lifetimeSavedChanged();
}

QVariant AppState::lifetimeSavedVariant() const {
    return m_lifetimeSaved ? QVariant(*m_lifetimeSaved) : QVariant();
}

void AppState::setShowOnboarding(bool show) {
    if (m_showOnboarding == show) return;
    m_showOnboarding = show;
    emit showOnboardingChanged();
}

// --- settings: written back on every assignment

void AppState::setRoots(const QStringList& roots) {
    assignSetting(m_roots, roots, this, &AppState::rootsChanged);
    save();
}

void AppState::setIncludeHidden(bool on) {
    assignSetting(m_includeHidden, on, this, &AppState::includeHiddenChanged);
    save();
}

void AppState::setOneFilesystem(bool on) {
    assignSetting(m_oneFilesystem, on, this, &AppState::oneFilesystemChanged);
    save();
}

void AppState::setReadLastUsed(bool on) {
    assignSetting(m_readLastUsed, on, this, &AppState::readLastUsedChanged);
    save();
}

void AppState::setFindDupes(bool on) {
    assignSetting(m_findDupes, on, this, &AppState::findDupesChanged);
    save();
}

void AppState::setDupMinKB(qint64 kb) {
    assignSetting(m_dupMinKB, kb, this, &AppState::dupMinKBChanged);
    save();
}

void AppState::setIlvoAuto(bool on) {
    assignSetting(m_ilvoAuto, on, this, &AppState::ilvoAutoChanged);
    save();
}

void AppState::setVisionAuto(bool on) {
    assignSetting(m_visionAuto, on, this, &AppState::visionAutoChanged);
    save();
}

// --- savings

void AppState::refreshSaved() {
    loadSaved(QPointer<AppState>(this), m_core);
}

QCoro::Task<void> AppState::loadSaved(QPointer<AppState> self, Core* core) {
    const std::optional<SavingsSummary> summary = co_await SavingsSummary::load(*core);
    if (!self || !summary) co_return;
    self->setLifetimeSaved(summary->total);
}

QString AppState::displayPath(const QString& path) {
    const QString home = QDir::homePath();
    // Only the home folder itself or a path inside it: /home/anna is not inside /home/ann.
    if (!home.isEmpty() && (path == home || path.startsWith(home + QLatin1Char('/'))))
        return QLatin1Char('~') + path.mid(home.size());
    return path;
}
