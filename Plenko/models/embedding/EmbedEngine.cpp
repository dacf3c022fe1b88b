/*
 * Supplies the default embedAudio(), which an engine with audio must override.
 */
#include "EmbedEngine.h"

#include "CoreError.h"

std::vector<std::vector<float>> EmbedEngine::embedAudio(const std::vector<QString>&, int64_t) {
    throw CoreError(QStringLiteral("Embedding model has no audio tower"));
}
