// The on-device embedding model. Not available yet in this build: only what the application
// state calls of it exists, the towers a model can have and the developer smoke test, which
// reports that there is no model engine and ends the process with a failure status.
#pragma once

#include <QFlags>
#include <QString>

enum class GemmaTower { text = 1, vision = 2, audio = 4 };
Q_DECLARE_FLAGS(GemmaTowers, GemmaTower)
Q_DECLARE_OPERATORS_FOR_FLAGS(GemmaTowers)

class GemmaEmbedEngine {
  public:
    // Starts the smoke test of the model in `directory` and returns at once; the process ends
    // when it is done. Without a model engine it says so on standard error and the event loop
    // exits with status 1.
    static void smokeAndExit(const QString& directory);
};
