/*
 * Creates the long-lived services and connects them. The constructor first makes the runners and
 * the permission probes, then the two shrink engines with their settings and encoders, and last
 * hands out the references between services through setters, when every object exists. The
 * activity list, the photo library and the state are passed on by address, so they must outlive
 * the services that use them.
 */
#include "Services.h"

#include "Activity.h"
#include "AppState.h"
#include "ArchiveEncoder.h"
#include "AudioEncoder.h"
#include "Core.h"
#include "Defaults.h"
#include "DocSettings.h"
#include "EmbedRunner.h"
#include "ExtrasInstaller.h"
#include "IlvoRunner.h"
#include "ImageEncoder.h"
#include "InPlaceCompressor.h"
#include "Maintenance.h"
#include "MediaSettings.h"
#include "OfficeEncoder.h"
#include "Optimizer.h"
#include "PDFEncoder.h"
#include "Permissions.h"
#include "PhotosLibrary.h"
#include "ShrinkEngine.h"
#include "SimilarFinder.h"
#include "TextEncoder.h"
#include "VideoEncoder.h"
#include "VisualAnalyzer.h"

Services::Services(Deps deps, AppState& state) {
    m_ilvo = std::make_unique<IlvoRunner>(*deps.core, deps.defaults, deps.supportDir);
    EmbedRunner::Deps embedDeps;
    embedDeps.core = deps.core;
    embedDeps.supportDir = deps.supportDir;
    m_embed = std::make_unique<EmbedRunner>(deps.defaults, std::move(embedDeps));
    m_similar =
        std::make_unique<SimilarFinder>(deps.core ? *deps.core : Core::shared(), SimilarFinder::Tools{});
    m_visual = std::make_unique<VisualAnalyzer>();
    m_extras = std::make_unique<ExtrasInstaller>();
    m_maintenance = std::make_unique<Maintenance>();
    m_optimizer = std::make_unique<Optimizer>(deps.defaults);
    Permissions::Probes permissionProbes;
    // The probes run after this constructor has returned, when `deps` is gone, so they capture a
    // pointer to the library itself.
    PhotosLibrary* photos = &deps.photos;
    permissionProbes.photosAccess = [photos] { return photos->access(); };
    permissionProbes.requestPhotos = [photos] { return photos->requestAccess(); };
    permissionProbes.photosChanged = [photos] { photosAccessChanged(*photos); };
    // Assigned only when one was given, so that an empty function does not replace what Probes
    // starts with.
    if (deps.openURL) permissionProbes.openURL = std::move(deps.openURL);
    m_permissions = std::make_unique<Permissions>(std::move(permissionProbes));

    // The shrink settings and engines; a file goes to the first encoder that takes it.
    m_mediaSettings = std::make_unique<MediaSettings>(deps.defaults);
    // Both settings objects are made before the engines, which receive plain pointers to them;
    // ownership stays here.
    m_docSettings = std::make_unique<DocSettings>(deps.defaults);
    std::vector<std::unique_ptr<ShrinkEncoder>> media;
    // A supplied factory replaces the built-in encoders entirely rather than adding to them. It is
    // called once for each kind.
    if (deps.shrinkEncoders) {
        media = deps.shrinkEncoders(ShrinkKind::media);
    } else {
        media.push_back(std::make_unique<ImageEncoder>());
        media.push_back(std::make_unique<VideoEncoder>());
        media.push_back(std::make_unique<AudioEncoder>());
    }
    m_shrinkMedia =
        std::make_unique<ShrinkEngine>(ShrinkKind::media, m_mediaSettings.get(), std::move(media));
    ShrinkEngine::emptyPreviews();
    std::vector<std::unique_ptr<ShrinkEncoder>> docs;
    if (deps.shrinkEncoders) {
        docs = deps.shrinkEncoders(ShrinkKind::docs);
    } else {
        // The order decides who gets a file that two encoders would take: InPlaceCompressor is
        // asked before the PDF, office, archive and text encoders.
        docs.push_back(std::make_unique<InPlaceCompressor>());
        docs.push_back(std::make_unique<PDFEncoder>());
        docs.push_back(std::make_unique<OfficeEncoder>());
        docs.push_back(std::make_unique<ArchiveEncoder>());
        docs.push_back(std::make_unique<TextEncoder>());
    }
    m_shrinkDocs = std::make_unique<ShrinkEngine>(ShrinkKind::docs, m_docSettings.get(), std::move(docs));

    // Wiring; every reference back is weak.
    Activity* activity = &deps.activity;
    m_ilvo->setActivity(activity);
    m_similar->setActivity(activity);
    m_shrinkMedia->setActivity(activity);
    m_shrinkDocs->setActivity(activity);
    m_visual->setActivity(activity);
    // The analyzer gets a plain pointer to the embed runner, so m_embed must be neither replaced
    // nor destroyed while the analyzer may still use it.
    m_visual->setEmbed(m_embed.get());
    m_embed->setActivity(activity);
    m_embed->setState(&state);
    m_extras->setActivity(activity);
}

// Defined here because destroying the services needs their complete types, which the includes
// above provide.
Services::~Services() = default;
