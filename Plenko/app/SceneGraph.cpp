/*
 * Decides from the environment and the device folder whether Qt Quick should use its software
 * renderer, and applies that choice.
 */
#include "SceneGraph.h"

#include <QDir>
#include <QQuickWindow>
#include <QSGRendererInterface>

namespace SceneGraph {

bool softwareWanted(const QProcessEnvironment& environment, const QString& driFolder) {
    for (const char* chosen : {"QT_QUICK_BACKEND", "QSG_RHI_BACKEND", "QT_QUICK_FORCE_RHI"})
        if (!environment.value(QString::fromLatin1(chosen)).isEmpty()) return false;
    // QDir::System lists device nodes; a missing folder gives an empty list, so software.
    return QDir(driFolder).entryList({QStringLiteral("renderD*")}, QDir::System | QDir::Files).isEmpty();
}

void choose() {
    if (softwareWanted(QProcessEnvironment::systemEnvironment()))
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
}

}  // namespace SceneGraph
