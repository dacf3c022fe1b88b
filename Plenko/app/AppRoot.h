// The composition root: it builds the application's long-lived parts in the start-up order,
// owns them and hands each out. In this order: the job list, the Ilvo runner, the meaning-index
// runner, the similar-photo finder, the photo analyser, the downloads installer, the
// maintenance and optimizer models, the permission model, the media and document settings and
// the two shrink engines, each runner given the job list; then the state (the scan settings,
// the core open, the first progress read, the Trash and Quick Look), the retired photo model's
// removal, the launch switches, onboarding and the first savings load, and last the built-in
// test runs a launch switch asks for.
//
// GUI thread only; what the root is built over must outlive it.
#pragma once

#include <QCoroTask>
#include <QString>
#include <QUrl>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "AppServices.h"
#include "PlenkoApp.h"
#include "SelfTest.h"

class Activity;
class AppState;
class Core;
class Defaults;
class DocSettings;
class EmbedRunner;
class ExtrasInstaller;
class IlvoRunner;
class KeepAwake;
class Maintenance;
class MediaSettings;
class Optimizer;
class Permissions;
class PhotosLibrary;
class PostScanPasses;
class ShrinkEncoder;
class ShrinkEngine;
class SimilarFinder;
class Trash;
class VisualAnalyzer;
enum class ShrinkKind;

class AppRoot {
  public:
    // What the application is built over. Every member left empty takes the application's own:
    // Core::shared(), Defaults::standard(), KeepAwake::system(), Core::supportDir, the runners
    // as post-scan passes, SelfTest::run, GemmaEmbedEngine::smokeAndExit, the photo library's
    // resetCache(), 250 ms, Trash::system(), PhotosLibrary::shared(), QDesktopServices::openUrl,
    // the meaning-index runner's query vector, the engines' own encoders. Tests fill some in.
    struct Deps {
        Core* core = nullptr;
        Defaults* defaults = nullptr;
        KeepAwake* keepAwake = nullptr;
        std::function<QString()> supportDir;
        std::shared_ptr<PostScanPasses> passes;
        std::function<void(AppState&, const QString&)> selfTest;
        std::function<void(const QString&)> embedSmoke;
        std::function<void()> resetPhotosCache;
        std::chrono::milliseconds pollInterval{250};
        Trash* trash = nullptr;
        PhotosLibrary* photos = nullptr;
        std::function<void(const QUrl&)> openURL;
        std::function<QCoro::Task<std::vector<float>>(QString)> embedQuery;
        std::function<std::vector<std::unique_ptr<ShrinkEncoder>>(ShrinkKind)> shrinkEncoders;
    };

    explicit AppRoot(Deps deps);
    AppRoot();
    ~AppRoot();
    AppRoot(const AppRoot&) = delete;
    AppRoot& operator=(const AppRoot&) = delete;

    AppState& state() const { return *m_state; }
    Core& core() const { return m_core; }
    Defaults& defaults() const { return m_defaults; }
    Trash& trash() const { return m_trash; }
    PhotosLibrary& photos() const { return m_photos; }
    Activity& activity() const { return *m_activity; }
    IlvoRunner& ilvo() const { return *m_ilvo; }
    EmbedRunner& embed() const { return *m_embed; }
    SimilarFinder& similar() const { return *m_similar; }
    VisualAnalyzer& visual() const { return *m_visual; }
    ExtrasInstaller& extras() const { return *m_extras; }
    Maintenance& maintenance() const { return *m_maintenance; }
    Optimizer& optimizer() const { return *m_optimizer; }
    Permissions& permissions() const { return *m_permissions; }
    MediaSettings& mediaSettings() const { return *m_mediaSettings; }
    DocSettings& docSettings() const { return *m_docSettings; }
    ShrinkEngine& shrinkMedia() const { return *m_shrinkMedia; }
    ShrinkEngine& shrinkDocs() const { return *m_shrinkDocs; }
    // What the shell's windows are built over.
    PlenkoApp::Parts shellParts() const;
    // The services the views hand their models (the QML singleton AppServices).
    AppServices::Pointers viewServices() const;
    // What the built-in test run drives.
    SelfTest::Parts selfTestParts() const;

  private:
    void buildServices(Deps& deps);
    void buildState(Deps& deps);
    void removeRetiredModelOnce();
    void startTestRuns(Deps& deps);

    Core& m_core;
    Defaults& m_defaults;
    Trash& m_trash;
    PhotosLibrary& m_photos;
    std::function<QString()> m_supportDir;

    std::unique_ptr<Activity> m_activity;
    std::unique_ptr<IlvoRunner> m_ilvo;
    std::unique_ptr<EmbedRunner> m_embed;
    std::unique_ptr<SimilarFinder> m_similar;
    std::unique_ptr<VisualAnalyzer> m_visual;
    std::unique_ptr<ExtrasInstaller> m_extras;
    std::unique_ptr<Maintenance> m_maintenance;
    std::unique_ptr<Optimizer> m_optimizer;
    std::unique_ptr<Permissions> m_permissions;
    std::unique_ptr<MediaSettings> m_mediaSettings;
    std::unique_ptr<DocSettings> m_docSettings;
    std::unique_ptr<ShrinkEngine> m_shrinkMedia;
    std::unique_ptr<ShrinkEngine> m_shrinkDocs;
    // Last: it points at everything above.
    std::unique_ptr<AppState> m_state;
};
