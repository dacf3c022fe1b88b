#pragma once

#include <QString>
#include <QUrl>
#include <functional>
#include <memory>
#include <vector>

class Activity;
class Core;
class AppState;
class Defaults;
class DocSettings;
class EmbedRunner;
class ExtrasInstaller;
class IlvoRunner;
class Maintenance;
class MediaSettings;
class Optimizer;
class Permissions;
class PhotosLibrary;
class ShrinkEncoder;
class ShrinkEngine;
class SimilarFinder;
class VisualAnalyzer;
enum class ShrinkKind;

// The application's long-lived services: the model runners, the clean-up and tune-up models,
// the permissions and the two shrink engines with their settings. Made once, in this order,
// and wired to the window's activity list; AppState owns them and hands them to the parts
// that need them.
class Services {
  public:
    struct Deps {
        Defaults& defaults;
        Activity& activity;
        PhotosLibrary& photos;
        // Empty: the permissions open links with QDesktopServices.
        std::function<void(const QUrl&)> openURL;
        // Empty: each engine takes the application's own encoders.
        std::function<std::vector<std::unique_ptr<ShrinkEncoder>>(ShrinkKind)> shrinkEncoders;
        // The Ilvo runner's core and the application's data folder.
        Core* core = nullptr;
        std::function<QString()> supportDir;
    };

    // `state` is handed to the meaning-index runner, which reads the scan roots and the revision.
    Services(Deps deps, AppState& state);
    ~Services();
    Services(const Services&) = delete;
    Services& operator=(const Services&) = delete;

    IlvoRunner* ilvo() const { return m_ilvo.get(); }
    EmbedRunner* embed() const { return m_embed.get(); }
    SimilarFinder* similar() const { return m_similar.get(); }
    VisualAnalyzer* visual() const { return m_visual.get(); }
    ExtrasInstaller* extras() const { return m_extras.get(); }
    Maintenance* maintenance() const { return m_maintenance.get(); }
    Optimizer* optimizer() const { return m_optimizer.get(); }
    Permissions* permissions() const { return m_permissions.get(); }
    MediaSettings* mediaSettings() const { return m_mediaSettings.get(); }
    DocSettings* docSettings() const { return m_docSettings.get(); }
    ShrinkEngine* shrinkMedia() const { return m_shrinkMedia.get(); }
    ShrinkEngine* shrinkDocs() const { return m_shrinkDocs.get(); }

  private:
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
};
