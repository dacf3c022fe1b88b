// The long-lived services as the views see them: the QML singleton AppServices of an engine.
// The composition root gives an engine its services with provide() before the engine loads a
// view; a view then hands each model it makes the services that model uses
// ("analyzer: AppServices.visual"). An engine given none has a singleton whose services are all
// null, which the models take for "no such service".
//
// GUI thread only; the services must outlive the engine.
#pragma once

#include <QtQml/qqmlregistration.h>

#include <QObject>

class DocSettings;
class EmbedRunner;
class ExtrasInstaller;
class IlvoRunner;
class Maintenance;
class MediaSettings;
class Optimizer;
class Permissions;
class QJSEngine;
class QQmlEngine;
class ShrinkEngine;
class SimilarFinder;
class VisualAnalyzer;

class AppServices final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(IlvoRunner* ilvo READ ilvo CONSTANT)
    Q_PROPERTY(EmbedRunner* embed READ embed CONSTANT)
    Q_PROPERTY(SimilarFinder* similar READ similar CONSTANT)
    Q_PROPERTY(VisualAnalyzer* visual READ visual CONSTANT)
    Q_PROPERTY(ExtrasInstaller* extras READ extras CONSTANT)
    Q_PROPERTY(Maintenance* maintenance READ maintenance CONSTANT)
    Q_PROPERTY(Optimizer* optimizer READ optimizer CONSTANT)
    Q_PROPERTY(Permissions* permissions READ permissions CONSTANT)
    Q_PROPERTY(MediaSettings* mediaSettings READ mediaSettings CONSTANT)
    Q_PROPERTY(DocSettings* docSettings READ docSettings CONSTANT)
    Q_PROPERTY(ShrinkEngine* shrinkMedia READ shrinkMedia CONSTANT)
    Q_PROPERTY(ShrinkEngine* shrinkDocs READ shrinkDocs CONSTANT)
    Q_MOC_INCLUDE("DocSettings.h")
    Q_MOC_INCLUDE("EmbedRunner.h")
    Q_MOC_INCLUDE("ExtrasInstaller.h")
    Q_MOC_INCLUDE("IlvoRunner.h")
    Q_MOC_INCLUDE("Maintenance.h")
    Q_MOC_INCLUDE("MediaSettings.h")
    Q_MOC_INCLUDE("Optimizer.h")
    Q_MOC_INCLUDE("Permissions.h")
    Q_MOC_INCLUDE("ShrinkEngine.h")
    Q_MOC_INCLUDE("SimilarFinder.h")
    Q_MOC_INCLUDE("VisualAnalyzer.h")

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
        ShrinkEngine* shrinkMedia = nullptr;
        ShrinkEngine* shrinkDocs = nullptr;
    };

    // Gives `engine` its services; once, before it loads a view.
    static void provide(QQmlEngine& engine, Pointers services);
    // The engine's singleton: the one provide() made, else one without services.
    static AppServices* create(QQmlEngine* engine, QJSEngine*);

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
    AppServices(Pointers services, QObject* parent);

    Pointers m;
};
