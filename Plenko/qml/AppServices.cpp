#include "AppServices.h"

#include <QQmlEngine>

AppServices::AppServices(Pointers services, QObject* parent) : QObject(parent), m(services) {}

void AppServices::provide(QQmlEngine& engine, Pointers services) {
    // A child of the engine, so that the engine's singleton outlives no engine.
    auto* provided = new AppServices(services, &engine);
    QQmlEngine::setObjectOwnership(provided, QQmlEngine::CppOwnership);
}

AppServices* AppServices::create(QQmlEngine* engine, QJSEngine*) {
    if (auto* provided = engine->findChild<AppServices*>(QString(), Qt::FindDirectChildrenOnly))
        return provided;
    return new AppServices(Pointers{}, nullptr);
}
