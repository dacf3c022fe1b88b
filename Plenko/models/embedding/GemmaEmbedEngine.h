// The on-device embedding model: a model folder loaded into an engine that turns texts into unit
// vectors of one shared space, on the CPU, and pictures too when it has its vision tower. load() reads the
// configuration, the pooling file and the tokenizer, checks the special tokens and reads the chosen towers'
// weights in their stored types (a layer stored with scales as affine quantised integers, at the bit width
// its shapes give); embed() tokenises, sorts by length, packs batches by a token budget and normalises the
// pooled outputs to the asked length. The engine serialises its model calls with its own lock;
// tokens() and document() take none. Failures are CoreError messages beginning "Embedding"
// (or "Couldn't read " for a configuration file); file, JSON and weight-file errors pass through.
#pragma once

#include <QString>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "EmbedEngine.h"
#include "GemmaConfig.h"
#include "GemmaTextModel.h"
#include "Tokenizer.h"

namespace ml {
class Runtime;
}
// Pictures are libvips images; a file that uses them includes <vips/vips8> (before any Qt header,
// or with QT_NO_KEYWORDS, as glib has members named "signals").
namespace vips {
class VImage;
}

class GemmaEmbedEngine final : public EmbedEngine {
  public:
    // The configuration files of a model folder, in the order a download fetches them.
    static const std::vector<QString>& configFiles();

    // Loads the folder `directory` with `towers` (the text tower always). `threads` <= 0 uses
    // every hardware thread.
    static std::shared_ptr<GemmaEmbedEngine> load(const QString& directory, GemmaTowers towers,
                                                  int threads = 0);

    // One unit vector of `dim` floats per text (UTF-8), in the order of the texts.
    std::vector<std::vector<float>> embed(const std::vector<std::string>& texts, int64_t dim) override;
    // The network's tokens of one text: begin marker, at most 478 text tokens, end marker.
    std::vector<int32_t> tokens(const std::string& text) const;
    // The document prompt "title: T | text: X"; an absent or blank title is "none".
    static std::string document(const std::optional<std::string>& title, const std::string& text);

    // How many texts each batch takes, for token counts sorted longest first.
    static std::vector<int64_t> batchSizes(const std::vector<int64_t>& sortedLengths);
    // The pooled rows [n, E] cut to their first `dim` values and scaled to unit length.
    static std::vector<std::vector<float>> finish(const ml::Tensor& pooled, int64_t dim);

    // The first page of the picture file at `path`; "Couldn't open NAME" when it is none.
    static vips::VImage loadImage(const QString& path);
    // The (width, height) a picture of w × h pixels is scaled to: whole squares of k · patch
    // pixels, at most `softTokens` of them, keeping the aspect ratio as far as they allow.
    static std::pair<int64_t, int64_t> targetSize(int64_t w, int64_t h, const GemmaVisionConfig& vision,
                                                  int64_t softTokens);
    // The picture in sRGB (an embedded profile honoured), drawn onto white and resized to its
    // target size. Pure; runs on any number of threads at once.
    static PreparedImage pixels(const vips::VImage& image, const GemmaVisionConfig& vision,
                                int64_t softTokens);
    // How many pictures each batch takes, for their patch counts in order: as many as keep the
    // largest count times the batch's size within 10,080, at least one.
    static std::vector<int64_t> imageBatchSizes(const std::vector<int64_t>& patchCounts);
    // One unit vector of `dim` floats per picture, in order; the engine's lock is taken per batch.
    std::vector<std::vector<float>> embedImages(const std::vector<vips::VImage>& images, int64_t dim,
                                                int64_t softTokens) override;
    std::vector<std::vector<float>> embedPrepared(const std::vector<PreparedImage>& prepared,
                                                  int64_t dim) override;

    // Loads the folder and compares its vectors with the golden file's "texts" and "images"
    // (texts pass at cosine 0.995, pictures at 0.98): a line per item and "N/M passed".
    static QString goldenCheck(const QString& directory, const QString& goldenPath, int threads = 0);
    // The cosine of two vectors in floats; NaN when one is empty or their lengths differ.
    static float cosine(const std::vector<float>& a, const std::vector<float>& b);

    // Drops the network; later embeddings fail with "Embedding model is unloaded".
    void unload() override;
    bool loaded() const;

    const GemmaEmbedConfig& cfg() const override { return m_cfg; }
    const nlohmann::json& rawConfig() const { return m_rawConfig; }
    GemmaTowers towers() const { return m_towers; }

    // Starts the smoke test of the model in `directory` and returns at once; the process ends
    // when it is done. Without the harness it says so on standard error and the event loop
    // exits with status 1.
    static void smokeAndExit(const QString& directory);

    GemmaEmbedEngine(std::unique_ptr<GemmaEmbedModel> model, plenko::tok::Tokenizer tok, GemmaEmbedConfig cfg,
                     nlohmann::json rawConfig, std::map<std::string, ml::Weight> auxWeights,
                     GemmaTowers towers, std::shared_ptr<ml::Runtime> runtime);

  private:
    std::vector<std::vector<float>> embedBatch(const std::vector<PreparedImage>& batch, int64_t dim);

    std::shared_ptr<ml::Runtime> m_runtime;
    std::unique_ptr<GemmaEmbedModel> m_model;
    plenko::tok::Tokenizer m_tok;
    GemmaEmbedConfig m_cfg;
    nlohmann::json m_rawConfig;
    std::map<std::string, ml::Weight> m_auxWeights;
    GemmaTowers m_towers;
    mutable std::mutex m_lock;
};
