/*
 * Passes around pointers to the services without owning them. The types are only declared, so
 * including this stays cheap, and code that calls a service includes that service's own header.
 * The set is fixed at construction; there are no setters, and changing it means assigning a whole
 * new Services.
 */
#pragma once

class DocSettings;
class EmbedRunner;
class ExtrasInstaller;
class IlvoRunner;
class Maintenance;
class MediaSettings;
class Optimizer;
class Permissions;
class ShrinkEngine;
class SimilarFinder;
class VisualAnalyzer;

// The long-lived services as the parts that still look them up through the state see them:
// pointers only, filled in by the composition root (Plenko/app/AppRoot.h), which builds and
// owns each one.
class Services {
  public:
    struct Pointers {
        IlvoRunner* ilvo = nullptr;
        EmbedRunner* embed = nullptr;
        SimilarFinder* similar = nullptr;
        VisualAnalyzer* visual = nullptr;
        ExtrasInstaller* extras = nullptr;
        Maintenance* maintenance = nullptr;
        Optimizer* optimizer = nullptr;
        Permissions* permissions = nullptr;
        MediaSettings* mediaSettings = nullptr;
        DocSettings* docSettings = nullptr;
        // Both engines have the same type, so the compiler does not notice when the two are
        // swapped.
        ShrinkEngine* shrinkMedia = nullptr;
        ShrinkEngine* shrinkDocs = nullptr;
    };

    // Until a filled object is assigned over it, every getter gives null.
    Services() = default;
    // Copies the pointers only; the services must outlive every copy of this object.
    explicit Services(Pointers p) : m(p) {}

    IlvoRunner* ilvo() const { return m.ilvo; }
    EmbedRunner* embed() const { return m.embed; }
    SimilarFinder* similar() const { return m.similar; }
    VisualAnalyzer* visual() const { return m.visual; }
    ExtrasInstaller* extras() const { return m.extras; }
    Maintenance* maintenance() const { return m.maintenance; }
    Optimizer* optimizer() const { return m.optimizer; }
    Permissions* permissions() const { return m.permissions; }
    MediaSettings* mediaSettings() const { return m.mediaSettings; }
    DocSettings* docSettings() const { return m.docSettings; }
    ShrinkEngine* shrinkMedia() const { return m.shrinkMedia; }
    ShrinkEngine* shrinkDocs() const { return m.shrinkDocs; }

  private:
    Pointers m;
};
