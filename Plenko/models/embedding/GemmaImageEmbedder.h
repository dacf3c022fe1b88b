// The image side of the embedding model, lent to photo analysis for one pass: a decoded picture
// becomes a unit vector of the meaning index's length, which is scored against 24 built-in
// descriptions of what a photo can show (how much it is a memory, how much a utility shot)
// and against a short word list (the scene labels). Each vector is kept with its file's change
// stamp until the meaning-index runner recalls it, so the runner does not run the vision tower
// on that photo again. EmbedRunner makes the embedder over its loaded engine and keeps it;
// the looks of a pass share it from the blocking pool.
#pragma once

#include <QMutex>
#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

class GemmaEmbedEngine;
namespace vips {
class VImage;
}

// What the embedder asks of the engine: pictures to unit vectors. The real engine's is
// GemmaImageEngine; tests give their own.
class ImageEmbedEngine {
  public:
    virtual ~ImageEmbedEngine() = default;
    // One vector of `dim` values per picture, in order; throws on failure. Any thread.
    virtual std::vector<std::vector<float>> embedImages(const std::vector<vips::VImage>& images, int64_t dim,
                                                        int64_t softTokens) = 0;
};

// GemmaEmbedEngine::embedImages behind ImageEmbedEngine; the engine serialises its own calls.
class GemmaImageEngine final : public ImageEmbedEngine {
  public:
    explicit GemmaImageEngine(std::shared_ptr<GemmaEmbedEngine> engine) : m_engine(std::move(engine)) {}
    std::vector<std::vector<float>> embedImages(const std::vector<vips::VImage>& images, int64_t dim,
                                                int64_t softTokens) override;
    const std::shared_ptr<GemmaEmbedEngine>& engine() const { return m_engine; }

  private:
    std::shared_ptr<GemmaEmbedEngine> m_engine;
};

class GemmaImageEmbedder {
  public:
    struct Prompt {
        enum class Group { memory, neutral, utility };
        const char* tag;   // stored as the photo's tag
        const char* text;  // what is embedded
        Group group;
    };
    // The built-in descriptions, in table order.
    static const std::array<Prompt, 24> kPrompts;

    // The scene words the labels are chosen from: the living ones, the paperwork ones (with
    // "_" between words, as label identifiers are written) and some neutral ones.
    static const QStringList& labelWords();

    struct ZeroShot {
        double memory = 0;
        double utility = 0;
        std::optional<QString> tag;
        bool topIsUtility = false;
        double top = 0;
        bool operator==(const ZeroShot&) const = default;
    };

    struct Label {
        QString identifier;  // one of labelWords()
        double confidence = 0;
    };

    // The 24 texts to embed for kPrompts: "task: search result | query: " and the prompt's text.
    static QStringList promptTexts();
    // The texts of labelWords(): "task: search result | query: a photo of " and the word with
    // its "_" as blanks.
    static QStringList labelTexts();

    // `promptVectors` are the vectors of promptTexts(), `labelVectors` those of labelTexts()
    // (empty: no labels). A new lock and an empty cache.
    GemmaImageEmbedder(std::shared_ptr<ImageEmbedEngine> engine, int64_t dim,
                       std::vector<std::vector<float>> promptVectors,
                       std::vector<std::vector<float>> labelVectors = {});

    int64_t dim() const { return m_dim; }
    const std::shared_ptr<ImageEmbedEngine>& engine() const { return m_engine; }
    const std::vector<std::vector<float>>& promptVectors() const { return m_promptVectors; }

    // The picture's vector (70 soft tokens); empty when the engine returns none. Engine errors
    // pass through. Off the GUI thread.
    std::vector<float> embed(const vips::VImage& image) const;

    // The memory and utility shares of a softmax at `scale` over the prompts' dot products with
    // `v`, the best prompt's share, and its tag when it leads the runner-up by half again. All
    // zeros and no tag unless there are exactly 24 prompt vectors as long as `v`.
    static ZeroShot zeroShot(const std::vector<std::vector<float>>& prompts, const std::vector<float>& v,
                             double scale);
    // zeroShot() with this embedder's prompt vectors at scale 50.
    ZeroShot score(const std::vector<float>& v) const { return zeroShot(m_promptVectors, v, 50); }

    // Every prompt's tag with its dot product with `v` (over the shorter length), highest
    // first, ties in table order.
    std::vector<std::pair<QString, float>> ranked(const std::vector<float>& v) const;

    // Every label word with its share of a softmax at 50 over the words' dot products with `v`,
    // highest first, ties in word order; empty without label vectors of `v`'s length.
    std::vector<Label> labels(const std::vector<float>& v) const;

    // Keeps `vector` for `path` under the file's current stamp, for the runner. Nothing for an
    // empty vector or a file whose attributes cannot be read; a cache that holds 8192 entries
    // is emptied first.
    void remember(const QString& path, std::vector<float> vector);
    // Takes the entry of `path` out of the cache and returns its vector when the file's stamp
    // is still the one it was kept under; none otherwise.
    std::optional<std::vector<float>> recall(const QString& path);
    // Entries kept (tests).
    size_t cached() const;

    // The file's size in bytes, ":" and its modification time in seconds since 1970; none
    // when its attributes cannot be read.
    static std::optional<QString> stamp(const QString& path);

  private:
    struct Entry {
        QString stamp;
        std::vector<float> vect;
    };

    const std::shared_ptr<ImageEmbedEngine> m_engine;
    const int64_t m_dim;
    const std::vector<std::vector<float>> m_promptVectors;
    const std::vector<std::vector<float>> m_labelVectors;
    mutable QMutex m_lock;
    std::unordered_map<QString, Entry> m_cache;  // guarded by m_lock
};
