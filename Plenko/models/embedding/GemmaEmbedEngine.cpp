#include "GemmaEmbedEngine.h"

#include <QCoreApplication>
#include <QTimer>
#include <cstdio>

void GemmaEmbedEngine::smokeAndExit(const QString& directory) {
    QTimer::singleShot(0, [directory] {
        std::fprintf(stderr, "Plenko: the embedding smoke test is not available yet (model folder %s)\n",
                     qUtf8Printable(directory));
        QCoreApplication::exit(1);
    });
}
