// What the meaning-index runner and photo analysis need of a loaded embedding engine: texts,
// pictures and sound files to unit vectors, the parsed configuration and the unload. The
// engine of the application is GemmaEmbedEngine; tests put engines of their own behind it.
// Every member may be called from any thread; the engine serialises its model calls itself.
#pragma once

#include <QString>
#include <cstdint>
#include <string>
#include <vector>

#include "GemmaConfig.h"

namespace vips {
class VImage;
}

class EmbedEngine {
  public:
    // A picture ready for the vision tower: `rgb` holds its rows top down, each pixel as red,
    // green, blue in 0 … 1, over gridH · patch rows of gridW · patch pixels.
    struct PreparedImage {
        std::vector<float> rgb;
        int64_t gridH = 0, gridW = 0;
    };

    virtual ~EmbedEngine() = default;

    // One unit vector of `dim` floats per text (UTF-8, already carrying its task prefix).
    virtual std::vector<std::vector<float>> embed(const std::vector<std::string>& texts, int64_t dim) = 0;
    // One unit vector per picture, at most `softTokens` soft tokens each.
    virtual std::vector<std::vector<float>> embedImages(const std::vector<vips::VImage>& images, int64_t dim,
                                                        int64_t softTokens) = 0;
    virtual std::vector<std::vector<float>> embedPrepared(const std::vector<PreparedImage>& prepared,
                                                          int64_t dim) = 0;
    // Whether sound files can be embedded, and one vector per file. Without the audio
    // tower embedAudio() throws CoreError "Embedding model has no audio tower".
    virtual bool hasAudio() const { return false; }
    virtual std::vector<std::vector<float>> embedAudio(const std::vector<QString>& files, int64_t dim);

    // `vision` is present only when the vision tower was loaded.
    virtual const GemmaEmbedConfig& cfg() const = 0;
    // Drops the network; later embeddings fail.
    virtual void unload() = 0;
};
