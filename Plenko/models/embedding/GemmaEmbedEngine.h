// The on-device embedding model: a model folder loaded into an engine that turns texts into unit
// vectors of one shared space, on the CPU, and pictures too when it has its vision tower. load() reads the
// configuration, the pooling file and the tokenizer, checks the special tokens and reads the chosen towers'
// weights in their stored types (a layer stored with scales as affine quantised integers, at the bit width
// its shapes give); embed() tokenises, sorts by length, packs batches by a token budget and normalises the
// pooled outputs to the asked length. The engine serialises its model calls with its own lock;
// tokens() and document() take none. Failures are CoreError messages beginning "Embedding"
// (or "Couldn't read " for a configuration file); file, JSON and weight-file errors pass through.
// Sound files (GemmaEmbedAudio.cpp) are decoded by ffmpeg, turned into log-mel frames, run through
// the audio tower, which is built from its set-aside tensors on first use, and read by the text
// network in place of audio placeholders.
#pragma once

#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "EmbedEngine.h"
#include "GemmaConfig.h"
#include "GemmaTextModel.h"
#include "HFDownload.h"
#include "Safetensors.h"
#include "Tokenizer.h"

class GemmaAudioModel;

// A tensor of a mapped weight file (kept alive with it), or a float copy made from one.
struct GemmaStoredTensor {
    std::shared_ptr<const ml::safetensors::File> file;  // null for a copy
    ml::safetensors::Entry entry;                       // name, type and shape (data: file only)
    ml::Weight copy;

    const ml::Shape& shape() const { return entry.shape; }
    // The values as a weight in their own type; a packed integer array throws.
    ml::Weight weight() const { return file ? file->stored(entry) : copy; }
};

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

    // A tower file's name ("model.safetensors", "model.vision.safetensors", ...), its bytes so
    // far and its bytes in all; called on the download's thread.
    using FileProgress = std::function<void(const QString& file, int64_t done, int64_t total)>;

    // Fills the model folder `into` from the hub repository `repo`: the configuration files,
    // then one weight file per tower of `towers` (the text tower always, then vision, audio),
    // each holding only its tower's tensors of the repository's "model.safetensors". Files
    // already there and not empty are kept; the first failure ends it (CoreError, see
    // HFDownload). `hub` is where the files come from.
    static QCoro::Task<void> download(QString repo, GemmaTowers towers, QString into,
                                      FileProgress progress = {}, HFDownload hub = {});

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

    // The first page of the picture file at `path`; "NAME is not a regular file" for a FIFO, a
    // device or a folder (found out without waiting), "Couldn't open NAME" when it is none, and
    // "Picture too large: W × H pixels" from the header when a frame declares more pixels than
    // any picture is decoded at (PixelLimit).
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

    // Sound files: the first 30 s of a file (or the 30 s around the middle of one longer than
    // 120 s) as 16 kHz mono samples, decoded by one ffmpeg child read through a pipe and resampled
    // with libsoxr when the file's rate is another. A FIFO, a device or a folder is refused at
    // once ("NAME is not a regular file").
    static std::vector<float> decodeAudio(const QString& path);
    // Whether samples at `rate` Hz must be resampled to reach 16 kHz (any rate but exactly 16000).
    static bool needsResampling(double rate);
    static std::vector<float> resample(const std::vector<float>& samples, double rate, const QString& name);
    // 128 log-mel energies per 10 ms frame of 20 ms, [frames · 128] row by row, and whether each
    // frame lies wholly inside the sound (the others are zeros). "Audio is too short to embed"
    // below 129 samples.
    struct LogMel {
        std::vector<float> mel;
        std::vector<bool> valid;
    };
    static LogMel logMel(const std::vector<float>& samples);
    // The mel filter bank [257 FFT bins, 128 bands] row by row, and the periodic Hann window of 320.
    static const std::vector<float>& melFilters();
    static const std::vector<float>& melWindow();

    // Whether the audio tower was asked for and its tensors are present (false after unload()).
    bool hasAudio() const override;
    // One unit vector per sound file, in order; the first failure fails the call.
    std::vector<std::vector<float>> embedAudio(const std::vector<QString>& files, int64_t dim) override;
    // The clip's soft tokens [count, text width]: its valid output frames of the audio tower.
    ml::Tensor audioSoftTokens(const std::vector<float>& samples, const QString& name);
    // One vector of soft tokens read in place of `placeholder`s between `open` and `close`, with
    // optional texts before and after.
    std::vector<float> embedSoftTokens(const ml::Tensor& tokens, int32_t open, int32_t placeholder,
                                       int32_t close, const std::string& prefix, const std::string& suffix,
                                       int64_t dim);

    // Drops the network; later embeddings fail with "Embedding model is unloaded".
    void unload() override;
    bool loaded() const;

    const GemmaEmbedConfig& cfg() const override { return m_cfg; }
    const nlohmann::json& rawConfig() const { return m_rawConfig; }
    GemmaTowers towers() const { return m_towers; }

    // --- the developer smoke test and benchmark (Plenko/models/index/EmbedSmoke*.cpp: its runner
    // benchmark goes through the meaning index's own image path)

    // The image path of the meaning index for a slice of picture paths: one vector per path,
    // empty where none was made. Awaited on the GUI thread.
    using RunnerImages = std::function<QCoro::Task<std::vector<std::vector<float>>>(
        QStringList paths, std::shared_ptr<EmbedEngine> engine, int64_t dim)>;
    // What the smoke test reaches beyond the engine; empty members take the application's own:
    // the model hub, the meaning-index runner's benchImages().
    struct SmokeHooks {
        HFDownload hub;
        RunnerImages runnerImages;
    };
    // Starts the smoke test of the model in `directory` on a thread of its own and returns at
    // once. Its options are user defaults ("embedTowers", "embedFetch", "embedImage", ...); it
    // prints "EMBED " and "BENCH " lines to standard output and then ends the event loop with
    // QCoreApplication::exit(): status 0 when its checks pass, 1 when one failed or anything
    // threw ("EMBED error: " + the message, as the last line).
    static void smokeAndExit(const QString& directory, SmokeHooks hooks = {});
    // The audio check: the comma-separated sound files `paths` against four texts, the files'
    // vectors and log-mel features written to `out` when given. Throws.
    static void audioSmoke(GemmaEmbedEngine& engine, const QString& paths, const std::optional<QString>& out);
    // The throughput benchmark: 1,024 generated documents, then the pictures of the folder
    // `images` in batches. Blocks its thread throughout; throws.
    static void runBench(GemmaEmbedEngine& engine, const QString& images);

    GemmaEmbedEngine(std::unique_ptr<GemmaEmbedModel> model, plenko::tok::Tokenizer tok, GemmaEmbedConfig cfg,
                     nlohmann::json rawConfig, std::map<std::string, GemmaStoredTensor> auxWeights,
                     GemmaTowers towers, std::shared_ptr<ml::Runtime> runtime);

  private:
    std::vector<std::vector<float>> embedBatch(const std::vector<PreparedImage>& batch, int64_t dim);
    // The audio tower, built from the set-aside tensors on first use; the lock must be held.
    const GemmaAudioModel& audioModel();
    std::vector<int32_t> plain(const std::string& text, int32_t placeholder) const;

    std::shared_ptr<ml::Runtime> m_runtime;
    std::unique_ptr<GemmaEmbedModel> m_model;
    plenko::tok::Tokenizer m_tok;
    GemmaEmbedConfig m_cfg;
    nlohmann::json m_rawConfig;
    std::map<std::string, GemmaStoredTensor> m_auxWeights;
    std::shared_ptr<const GemmaAudioModel> m_audio;
    GemmaTowers m_towers;
    mutable std::mutex m_lock;
};
