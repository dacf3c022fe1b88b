// Which renderer the windows draw with. Without a GPU, OpenGL comes from Mesa's llvmpipe, which
// maps LLVM and compiles shaders with it at the first frame: about 100 MB more resident and a
// slower first frame than Qt Quick's software renderer, which draws these windows alone (their
// videos through SoftwareFrames). So where the machine has no GPU render node and the
// environment names no renderer, the software renderer is chosen.
#pragma once

#include <QProcessEnvironment>
#include <QString>

namespace SceneGraph {

// Whether the software renderer is to be chosen: `environment` sets none of QT_QUICK_BACKEND,
// QSG_RHI_BACKEND and QT_QUICK_FORCE_RHI (the user's own choice wins), and `driFolder` holds no
// render node (renderD*) a GPU driver would open.
bool softwareWanted(const QProcessEnvironment& environment,
                    const QString& driFolder = QStringLiteral("/dev/dri"));

// Chooses the software renderer when softwareWanted() for this process; before the first window.
void choose();

}  // namespace SceneGraph
