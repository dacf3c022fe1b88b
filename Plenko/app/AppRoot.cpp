/*
 * Builds the application's object graph in the constructor and hands out unowned pointers to it. A
 * dependency comes from Deps or, where that is empty, from the application's own object, so a test
 * runs the same construction as the program. The services come first and are joined to the job
 * list; the state is built over them, and only then can they be given its notices and index
 * revision. Launching follows, then the test runs the settings ask for. Deps passes through these
 * steps by reference and some callbacks are moved out on the way, so their order matters.
 */
#include "AppRoot.h"

#include <QTimer>

#include "Activity.h"
#include "AppState.h"
#include "ArchiveEncoder.h"
#include "AudioEncoder.h"
#include "Blocking.h"
#include "Core.h"
#include "Defaults.h"
#include "DocSettings.h"
#include "EmbedRunner.h"
#include "ExtrasInstaller.h"
#include "GemmaEmbedEngine.h"
#include "IlvoRunner.h"
#include "ImageEncoder.h"
#include "InPlaceCompressor.h"
#include "KeepAwake.h"
#include "Maintenance.h"
#include "MediaSettings.h"
#include "OfficeEncoder.h"
#include "Optimizer.h"
#include "PDFEncoder.h"
#include "Permissions.h"
#include "PhotosLibrary.h"
#include "RunnerPasses.h"
#include "SelfTest.h"
#include "ShrinkEngine.h"
#include "ShrinkHandOff.h"
#include "SimilarFinder.h"
#include "TextEncoder.h"
#include "Trash.h"
#include "VideoEncoder.h"
#include "VisualAnalyzer.h"

namespace {

// Runs the retired photo model's removal off the GUI thread and remembers a success.
// `defaults` must outlive the task.
QCoro::Task<void> removeMobileCLIPTask(QString support, Defaults* defaults) {
    auto work = [support] { return VisualAnalyzer::removeMobileCLIP(support); };
    // The lambda and the task get statements of their own because g++ 12 destroys a capturing
    // lambda twice when it is made inside a co_await expression.
    QCoro::Task<bool> removing = Blocking::run(std::move(work));
    const bool gone = co_await std::move(removing);
    // A failed removal leaves the flag unset, so the next ordinary start tries again.
    if (gone) defaults->set(QStringLiteral("mobileclipRemoved"), true);
}

// The application's own encoders of each kind, in the order a file is offered to them.
std::vector<std::unique_ptr<ShrinkEncoder>> ownEncoders(ShrinkKind kind) {
    // The encoders are made anew on each call, so the media and document engines share none of
    // these.
    std::vector<std::unique_ptr<ShrinkEncoder>> out;
    if (kind == ShrinkKind::media) {
        out.push_back(std::make_unique<ImageEncoder>());
        out.push_back(std::make_unique<VideoEncoder>());
        out.push_back(std::make_unique<AudioEncoder>());
    } else {
        out.push_back(std::make_unique<InPlaceCompressor>());
        out.push_back(std::make_unique<PDFEncoder>());
        out.push_back(std::make_unique<OfficeEncoder>());
        out.push_back(std::make_unique<ArchiveEncoder>());
        out.push_back(std::make_unique<TextEncoder>());
    }
    return out;
}

}  // namespace

// The references bind to the given object or to the shared one, and neither is owned. Deps is
// taken by value so that the build steps can move callbacks out of it.
AppRoot::AppRoot(Deps deps)
    : m_core(deps.core ? *deps.core : Core::shared()),
      m_defaults(deps.defaults ? *deps.defaults : Defaults::standard()),
      m_trash(deps.trash ? *deps.trash : Trash::system()),
      m_photos(deps.photos ? *deps.photos : PhotosLibrary::shared()),
      m_supportDir(deps.supportDir ? std::move(deps.supportDir)
                                   : std::function<QString()>(&Core::supportDir)) {
    buildServices(deps);
    buildState(deps);
    removeRetiredModelOnce();
    // Comes after buildState() has given the services their notices and revision, so that work
    // started by launching finds them wired.
    m_state->launch();
    startTestRuns(deps);
}

AppRoot::AppRoot() : AppRoot(Deps()) {}

// Defined here, where the member types are complete: the header only forward-declares them, and
// unique_ptr needs the full type to delete its object. Members go in reverse order of declaration,
// so m_state, which points at the others, goes first.
AppRoot::~AppRoot() = default;

void AppRoot::buildServices(Deps& deps) {
    m_activity =
        std::make_unique<Activity>(deps.keepAwake ? *deps.keepAwake : KeepAwake::system(), m_defaults);
    m_ilvo = std::make_unique<IlvoRunner>(m_core, m_defaults, m_supportDir);
    EmbedRunner::Deps embedDeps;
    embedDeps.core = &m_core;
    embedDeps.supportDir = m_supportDir;
    m_embed = std::make_unique<EmbedRunner>(m_defaults, std::move(embedDeps));
    m_similar = std::make_unique<SimilarFinder>(m_core, SimilarFinder::Tools{});
    m_visual = std::make_unique<VisualAnalyzer>();
    // Takes raw pointers to both runners, so they have to exist already; as a later member it is
    // also destroyed before them.
    m_extras = std::make_unique<ExtrasInstaller>(m_ilvo.get(), m_embed.get());
    m_maintenance = std::make_unique<Maintenance>();
    m_optimizer = std::make_unique<Optimizer>(m_defaults);
    Permissions::Probes permissionProbes;
    PhotosLibrary* photos = &m_photos;
    permissionProbes.photosAccess = [photos] { return photos->access(); };
    permissionProbes.requestPhotos = [photos] { return photos->requestAccess(); };
    permissionProbes.photosChanged = [photos] { photosAccessChanged(*photos); };
    // Copied, not moved: buildState() still needs the callback and moves it into the state's
    // parts. When it is empty the probe keeps its default.
    if (deps.openURL) permissionProbes.openURL = deps.openURL;
    m_permissions = std::make_unique<Permissions>(std::move(permissionProbes));

    // The shrink settings and engines; a file goes to the first encoder that takes it.
    m_mediaSettings = std::make_unique<MediaSettings>(m_defaults);
    m_docSettings = std::make_unique<DocSettings>(m_defaults);
    // One factory serves both engines and is called once for each kind. A factory in Deps replaces
    // the whole list of encoders, not single ones.
    const decltype(deps.shrinkEncoders) encoders =
        deps.shrinkEncoders ? deps.shrinkEncoders : decltype(deps.shrinkEncoders)(ownEncoders);
    m_shrinkMedia =
        std::make_unique<ShrinkEngine>(ShrinkKind::media, m_mediaSettings.get(), encoders(ShrinkKind::media));
    ShrinkEngine::emptyPreviews();
    m_shrinkDocs =
        std::make_unique<ShrinkEngine>(ShrinkKind::docs, m_docSettings.get(), encoders(ShrinkKind::docs));

    // Wiring; every reference back is weak.
    Activity* activity = m_activity.get();
    m_ilvo->setActivity(activity);
    m_similar->setActivity(activity);
    m_shrinkMedia->setActivity(activity);
    m_shrinkDocs->setActivity(activity);
    m_visual->setActivity(activity);
    m_visual->setEmbed(m_embed.get());
    VisualAnalyzer* visual = m_visual.get();
    // Lets the runner start the photo analyser without knowing its type; `then` is handed on to
    // the analyser's start(), as RunnerPasses::startVisual() does.
    m_ilvo->setVision([visual](std::function<void()> then) { visual->start(std::move(then)); });
    m_embed->setActivity(activity);
    m_extras->setActivity(activity);
    // What the shrink runs record to and move originals with.
    m_shrinkMedia->setServices(&m_core, &m_trash, &m_photos);
    m_shrinkDocs->setServices(&m_core, &m_trash, &m_photos);
}

void AppRoot::buildState(Deps& deps) {
    AppState::Parts parts{m_core, m_defaults, *m_activity, m_trash, m_photos, *m_permissions};
    Core* core = &m_core;
    // Only handed over here: the recovery runs when the state calls `opened`, not while the parts
    // are being filled.
    parts.opened = [core] { ShrinkEngine::recover(core); };
    // Passes from Deps replace all three runners at once. RunnerPasses holds plain references, so
    // the runners must live as long as the state that uses them.
    if (deps.passes)
        parts.scan.passes = std::move(deps.passes);
    else
        parts.scan.passes = std::make_shared<RunnerPasses>(*m_visual, *m_embed, *m_ilvo);
    PhotosLibrary* library = &m_photos;
    parts.scan.resetPhotosCache = deps.resetPhotosCache
                                      ? std::move(deps.resetPhotosCache)
                                      : std::function<void()>([library] { library->resetCache(); });
    parts.scan.pollInterval = deps.pollInterval;
    parts.openURL = std::move(deps.openURL);
    if (deps.embedQuery) {
        parts.embedQuery = std::move(deps.embedQuery);
    } else {
        EmbedRunner* embed = m_embed.get();
        parts.embedQuery = [embed](QString text) {
            return embed->vector(std::move(text), EmbedPrompt::query);
        };
    }
    ShrinkEngine* media = m_shrinkMedia.get();
    ShrinkEngine* docs = m_shrinkDocs.get();
    parts.queueForShrink = [media, docs](const QList<TrashItem>& items) {
        return ShrinkHandOff::queue(*media, *docs, items);
    };
    parts.shrinkable = [media, docs](const QString& path) {
        return ShrinkHandOff::takes(*media, *docs, path);
    };
    parts.canArchive = &ShrinkEngine::canArchive;
    m_state = std::make_unique<AppState>(std::move(parts));

    // What the services report to in the window.
    IndexRevision* revision = m_state->indexRevision();
    Notices* notices = m_state->notices();
    m_ilvo->setWindow(revision, notices, m_state->scanSettings());
    m_embed->setWindow(revision, m_state->scanRun());
    m_visual->setStore(&m_core, &m_defaults, revision);
    m_shrinkMedia->setWindow(notices, revision);
    m_shrinkDocs->setWindow(notices, revision);
    // The similar groups are the finder's own list: what goes to the Trash leaves it, and a Put
    // Back brings it back.
    QObject::connect(m_state->trashActions(), &TrashActions::moved, m_similar.get(), &SimilarFinder::forget);
    QObject::connect(m_state->trashActions(), &TrashActions::putBack, m_similar.get(),
                     &SimilarFinder::restore);
    // A shrink that replaces its originals moves them to the Trash itself.
    for (ShrinkEngine* engine : {m_shrinkMedia.get(), m_shrinkDocs.get()})
        QObject::connect(engine, &ShrinkEngine::trashed, m_similar.get(), &SimilarFinder::forget);
}

PlenkoApp::Parts AppRoot::shellParts() const {
    PlenkoApp::Parts parts;
    parts.state = m_state.get();
    parts.permissions = m_permissions.get();
    parts.shrinkDocs = m_shrinkDocs.get();
    parts.embed = m_embed.get();
    parts.ilvo = m_ilvo.get();
    // The pointers are copied into the callback when this method runs, so the callback does not
    // refer to the root itself, but it is usable only while the root's services live.
    parts.provideViews = [services = viewServices()](QQmlEngine& engine) {
        AppServices::provide(engine, services);
    };
    return parts;
}

AppServices::Pointers AppRoot::viewServices() const {
    AppServices::Pointers p;
    p.ilvo = m_ilvo.get();
    p.embed = m_embed.get();
    p.similar = m_similar.get();
    p.visual = m_visual.get();
    p.extras = m_extras.get();
    p.maintenance = m_maintenance.get();
    p.optimizer = m_optimizer.get();
    p.permissions = m_permissions.get();
    p.mediaSettings = m_mediaSettings.get();
    p.docSettings = m_docSettings.get();
    p.shrinkMedia = m_shrinkMedia.get();
    p.shrinkDocs = m_shrinkDocs.get();
    return p;
}

// The rule callbacks capture the state pointer by value, so they stay valid after this method
// returns, for as long as the state lives.
SelfTest::Parts AppRoot::selfTestParts() const {
    AppState* state = m_state.get();
    SelfTest::Rules rules;
    rules.add = [state](QString kind, QString pattern) {
        return state->addRule(std::move(kind), std::move(pattern));
    };
    rules.addSemantic = [state](QString kind, QString description, double strictness) {
        return state->addSemanticRule(std::move(kind), std::move(description), strictness);
    };
    rules.previewSemantic = [state](QString description, double strictness) {
        return state->previewSemanticRule(std::move(description), strictness);
    };
    // The values are matched by position, so their order has to follow the members of
    // SelfTest::Parts.
    return SelfTest::Parts{m_core,
                           m_defaults,
                           *m_activity,
                           *state->scanRun(),
                           *state->trashActions(),
                           *state->quickLook(),
                           *state->indexRevision(),
                           *state->notices(),
                           std::move(rules),
                           *m_shrinkMedia,
                           *m_shrinkDocs,
                           *m_mediaSettings,
                           *m_docSettings,
                           *m_visual,
                           *m_embed,
                           *m_similar,
                           *m_ilvo};
}

// Runs at each start until the flag is set. A test run returns before anything is changed, so with
// "selfTest" set the old keys, the model and the flag all stay as they were, and the next ordinary
// start does the removal.
void AppRoot::removeRetiredModelOnce() {
    Defaults& d = m_defaults;
    if (d.boolValue(QStringLiteral("mobileclipRemoved"))) return;
    // Test runs leave the installation as it is.
    if (d.string(QStringLiteral("selfTest")) || d.string(QStringLiteral("embedSmoke"))) return;
    d.remove(QStringLiteral("clipModel"));
    d.remove(QStringLiteral("visionBackend"));
    // The returned task is dropped on purpose: a QCoro task starts at once and runs on without its
    // handle, so start-up does not wait for the removal.
    removeMobileCLIPTask(m_supportDir(), &m_defaults);
}

void AppRoot::startTestRuns(Deps& deps) {
    if (auto report = m_defaults.string(QStringLiteral("selfTest"))) {
        auto run = deps.selfTest ? std::move(deps.selfTest)
                                 : std::function<void(AppState&, const QString&)>(
                                       [parts = selfTestParts()](AppState&, const QString& path) {
                                           SelfTest::run(parts, path);
                                       });
        AppState* state = m_state.get();
        // Deferred to the event loop so that the constructor returns and the caller holds its root
        // before the test drives it. With the state as context, the call is dropped if the state
        // is destroyed first.
        QTimer::singleShot(0, state, [state, run, path = *report] { run(*state, path); });
    }
    // Called directly, inside the constructor. With both settings present the self-test is queued
    // first, yet this run starts before it.
    if (auto folder = m_defaults.string(QStringLiteral("embedSmoke"))) {
        if (deps.embedSmoke)
            deps.embedSmoke(*folder);
        else
            GemmaEmbedEngine::smokeAndExit(*folder);
    }
}
