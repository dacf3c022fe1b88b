// The image side of the embedding model as photo analysis borrows it from the meaning-index
// runner: the engine, the vector length, the vectors of the built-in prompts (in the order of
// kPrompts) and a cache of the picture vectors a pass computed, keyed by path with the file's
// change stamp, so that the indexing pass can take a vector over instead of running the
// vision tower again. Shared between threads; the cache is guarded by its own lock.
#pragma once

#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace vips {
class VImage;
}

// What the embedder asks of the engine: pictures to unit vectors. Any thread.
class ImageEmbedEngine {
  public:
    virtual ~ImageEmbedEngine() = default;
    virtual std::vector<std::vector<float>> embedImages(const std::vector<vips::VImage>& images, int64_t dim,
                                                        int64_t softTokens) = 0;
};

class GemmaImageEmbedder {
  public:
    struct Prompt {
        enum class Group { memory, neutral, utility };
        const char* tag;   // the value stored as a photo's tag
        const char* text;  // the description that is embedded
        Group group;
    };
    // The 24 built-in prompts, in their fixed order.
    static const std::array<Prompt, 24> kPrompts;
    // Their texts as the model takes them: "task: search result | query: " + text.
    static QStringList promptTexts();

    // `promptVectors` are the vectors of promptTexts(), in order; `labelVectors` are not used
    // here yet. A new lock and an empty cache.
    GemmaImageEmbedder(std::shared_ptr<ImageEmbedEngine> engine, int64_t dim,
                       std::vector<std::vector<float>> promptVectors,
                       std::vector<std::vector<float>> labelVectors = {});

    const std::shared_ptr<ImageEmbedEngine>& engine() const { return m_engine; }
    int64_t dim() const { return m_dim; }
    const std::vector<std::vector<float>>& promptVectors() const { return m_prompts; }

    // Keeps `vec` for `path` under the file's current stamp; nothing for an empty vector or a
    // file without a stamp. Past 8191 entries the cache is emptied first.
    void remember(const QString& path, std::vector<float> vec);
    // Takes the entry of `path` out of the cache: its vector when the file's stamp is still the
    // one it was kept under, else none. Each entry is used at most once.
    std::optional<std::vector<float>> recall(const QString& path);
    size_t cached() const;

    // The file's size in bytes (-1 when unknown), ":" and its modification time in seconds
    // since 1970; none when the file cannot be looked at.
    static std::optional<QString> stamp(const QString& path);

  private:
    struct Entry {
        QString stamp;
        std::vector<float> vec;
    };

    std::shared_ptr<ImageEmbedEngine> m_engine;
    int64_t m_dim;
    std::vector<std::vector<float>> m_prompts;
    mutable std::mutex m_lock;
    std::unordered_map<std::string, Entry> m_cache;  // guarded by m_lock
};
