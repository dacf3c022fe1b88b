/*
 * Carries picture vectors from one pass to a later one, so that the later pass need not compute
 * them again. A pass hands a finished vector to remember, which files it under the path with the
 * file's stamp; recall takes it out and hands it on if a fresh stamp still matches. The map is
 * touched under m_lock, while the disk is looked at outside it.
 */
#include "GemmaImageEmbedder.h"

#include <sys/stat.h>

#include <QFile>

namespace {

// remember tests this before it inserts, and with >, so the map can grow to 8192 entries; the next
// call then finds 8192 > 8191 and empties it.
constexpr size_t kCacheLimit = 8191;

}  // namespace

using G = GemmaImageEmbedder::Prompt::Group;

const std::array<GemmaImageEmbedder::Prompt, 24> GemmaImageEmbedder::kPrompts = {{
    {"a photo of family or friends", "a candid photo of family or friends together", G::memory},
    {"a selfie", "a selfie of a smiling person", G::memory},
    {"a photo of a child", "a photo of a young child", G::memory},
    {"a pet photo", "a photo of a pet dog or cat", G::memory},
    {"a cat photo", "a photo of a cat at home", G::memory},
    {"a dog photo", "a photo of a dog", G::memory},
    {"a celebration", "a photo of a birthday party or celebration", G::memory},
    {"a wedding photo", "a wedding photo", G::memory},
    {"a travel photo", "a vacation photo of a beautiful place", G::memory},
    {"a group photo", "a group photo of people posing", G::memory},
    {"a landscape", "a photo of a landscape or city street", G::neutral},
    {"a night scene", "a photo of the sky or a street at night", G::neutral},
    {"a building", "a photo of a building or room", G::neutral},
    {"a food photo", "a photo of a meal", G::neutral},
    {"a photo of an object", "a photo of an everyday object", G::neutral},
    {"a screenshot", "a screenshot of a phone app or website", G::utility},
    {"a document", "a scanned document or a page of printed text", G::utility},
    {"a receipt", "a photo of a receipt, ticket or invoice", G::utility},
    {"notes", "a photo of handwritten notes or a whiteboard", G::utility},
    {"a meme", "a meme with text", G::utility},
    {"a product label", "a close-up photo of a product label, tag or barcode", G::utility},
    {"a photo of a screen", "a photo taken of a computer monitor or TV screen", G::utility},
    {"an accidental photo", "a blurry accidental photo of the floor or the inside of a pocket", G::utility},
    {"a QR code", "a QR code", G::utility},
}};

QStringList GemmaImageEmbedder::promptTexts() {
    QStringList out;
    for (const Prompt& p : kPrompts)
        out.append(QStringLiteral("task: search result | query: ") + QString::fromUtf8(p.text));
    return out;
}

GemmaImageEmbedder::GemmaImageEmbedder(std::shared_ptr<ImageEmbedEngine> engine, int64_t dim,
                                       std::vector<std::vector<float>> promptVectors,
                                       std::vector<std::vector<float>>)
    : m_engine(std::move(engine)), m_dim(dim), m_prompts(std::move(promptVectors)) {}

void GemmaImageEmbedder::remember(const QString& path, std::vector<float> vec) {
    if (vec.empty()) return;
    // The stamp is taken before the lock, so that a slow disk does not hold up other threads.
    std::optional<QString> now = stamp(path);
    if (!now) return;
    std::lock_guard<std::mutex> l(m_lock);
    // The whole map goes, not its oldest entries, and this happens even when `path` has an entry
    // that would just be replaced.
    if (m_cache.size() > kCacheLimit) m_cache.clear();
    m_cache[path.toStdString()] = Entry{*now, std::move(vec)};
}

std::optional<std::vector<float>> GemmaImageEmbedder::recall(const QString& path) {
    Entry entry;
    {
        std::lock_guard<std::mutex> l(m_lock);
        auto it = m_cache.find(path.toStdString());
        if (it == m_cache.end()) return std::nullopt;
        // Moved out and erased under one hold of the lock, so of two threads asking for the same
        // path just one gets the vector. An entry whose stamp no longer fits is therefore dropped
        // for good.
        entry = std::move(it->second);
        m_cache.erase(it);
    }
    const std::optional<QString> now = stamp(path);
    if (!now || *now != entry.stamp) return std::nullopt;
    // A member of a local is not moved by a plain return; without std::move the vector would be
    // copied.
    return std::move(entry.vec);
}

size_t GemmaImageEmbedder::cached() const {
    std::lock_guard<std::mutex> l(m_lock);
    return m_cache.size();
}

std::optional<QString> GemmaImageEmbedder::stamp(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return std::nullopt;
    // 2048 bytes changed at 1000 s and 250000000 ns give "2048:1000.250000".
    const double modified = double(st.st_mtim.tv_sec) + double(st.st_mtim.tv_nsec) / 1e9;
    return QString::number(qint64(st.st_size)) + QLatin1Char(':') + QString::number(modified, 'f', 6);
}
