/*
 * Turns pictures into vectors through the engine, scores those vectors against fixed sets of
 * prompt and label vectors, and holds them for one later pickup. Scoring only reads the vectors
 * given at construction, so it takes no lock. Prompt vectors are matched to kPrompts and label
 * vectors to labelWords() by index alone, so the texts must be embedded in the order promptTexts()
 * and labelTexts() return them. remember() and recall() share the one state that changes, a map
 * guarded by m_lock.
 */
#include "GemmaImageEmbedder.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <QFile>
#include <algorithm>
#include <cmath>
#include <numeric>
#include <vips/vips8>

#include "GemmaEmbedEngine.h"

namespace {

using Group = GemmaImageEmbedder::Prompt::Group;

constexpr int64_t kSoftTokens = 70;
constexpr size_t kCacheLimit = 8192;

// The dot product over the shorter length, summed in single precision.
float dot(const std::vector<float>& a, const std::vector<float>& b) {
    const size_t n = std::min(a.size(), b.size());
    float sum = 0;
    for (size_t i = 0; i < n; ++i) sum += a[i] * b[i];
    return sum;
}

// The shares of a softmax at `scale` over the dot products of `v` with each of `rows`.
std::vector<double> softmax(const std::vector<std::vector<float>>& rows, const std::vector<float>& v,
                            double scale) {
    // Only differences between the scaled products matter. At scale 50, products of 0.30 and 0.28
    // become 15 and 14, then 1 and about 0.368 after the shift by the top, and so shares of about
    // 0.73 and 0.27.
    std::vector<double> p(rows.size());
    for (size_t i = 0; i < rows.size(); ++i) p[i] = scale * double(dot(rows[i], v));
    // Subtracting the highest value keeps every exponent at or below 0, so exp() can't overflow,
    // and the top entry adds exactly 1, so the sum can't be 0. The check for empty input avoids
    // dereferencing the end iterator.
    const double top = p.empty() ? 0 : *std::max_element(p.begin(), p.end());
    double sum = 0;
    for (double& x : p) sum += (x = std::exp(x - top));
    for (double& x : p) x /= sum;
    return p;
}

// Indices of `p` from the highest value to the lowest, equal values in index order.
std::vector<size_t> order(const std::vector<double>& p) {
    std::vector<size_t> idx(p.size());
    std::iota(idx.begin(), idx.end(), 0);
    // The stable sort keeps equal shares in table order, so results don't vary between runs.
    std::stable_sort(idx.begin(), idx.end(), [&](size_t a, size_t b) { return p[a] > p[b]; });
    return idx;
}

// True for an empty set of rows, so callers check the number of rows separately.
bool sameLength(const std::vector<std::vector<float>>& rows, size_t n) {
    return std::all_of(rows.begin(), rows.end(), [n](const std::vector<float>& r) { return r.size() == n; });
}

// Both text lists start with this prefix. Changing it changes what is embedded, so vectors made
// with the old prefix no longer belong to these texts.
const QString kQuery = QStringLiteral("task: search result | query: ");

}  // namespace

// The position in this table is the key that links a prompt to its vector. Reordering or replacing
// entries makes existing prompt vectors point at the wrong tag and group, and zeroShot() can't
// notice as long as the count stays the same.
const std::array<GemmaImageEmbedder::Prompt, 24> GemmaImageEmbedder::kPrompts = {{
    {"a photo of family or friends", "a candid photo of family or friends together", Group::memory},
    {"a selfie", "a selfie of a smiling person", Group::memory},
    {"a photo of a child", "a photo of a young child", Group::memory},
    {"a pet photo", "a photo of a pet dog or cat", Group::memory},
    {"a cat photo", "a photo of a cat at home", Group::memory},
    {"a dog photo", "a photo of a dog", Group::memory},
    {"a celebration", "a photo of a birthday party or celebration", Group::memory},
    {"a wedding photo", "a wedding photo", Group::memory},
    {"a travel photo", "a vacation photo of a beautiful place", Group::memory},
    {"a group photo", "a group photo of people posing", Group::memory},
    {"a landscape", "a photo of a landscape or city street", Group::neutral},
    {"a night scene", "a photo of the sky or a street at night", Group::neutral},
    {"a building", "a photo of a building or room", Group::neutral},
    {"a food photo", "a photo of a meal", Group::neutral},
    {"a photo of an object", "a photo of an everyday object", Group::neutral},
    {"a screenshot", "a screenshot of a phone app or website", Group::utility},
    {"a document", "a scanned document or a page of printed text", Group::utility},
    {"a receipt", "a photo of a receipt, ticket or invoice", Group::utility},
    {"notes", "a photo of handwritten notes or a whiteboard", Group::utility},
    {"a meme", "a meme with text", Group::utility},
    {"a product label", "a close-up photo of a product label, tag or barcode", Group::utility},
    {"a photo of a screen", "a photo taken of a computer monitor or TV screen", Group::utility},
    {"an accidental photo", "a blurry accidental photo of the floor or the inside of a pocket",
     Group::utility},
    {"a QR code", "a QR code", Group::utility},
}};

// The list is built once, on the first call, and shared afterwards. Its order has to match the
// label vectors, as with kPrompts.
const QStringList& GemmaImageEmbedder::labelWords() {
    static const QStringList words = {
        // living beings
        QStringLiteral("people"), QStringLiteral("adult"), QStringLiteral("child"), QStringLiteral("baby"),
        QStringLiteral("animal"), QStringLiteral("cat"), QStringLiteral("dog"), QStringLiteral("mammal"),
        QStringLiteral("bird"), QStringLiteral("feline"), QStringLiteral("canine"), QStringLiteral("pet"),
        QStringLiteral("horse"),
        // paperwork
        QStringLiteral("screenshot"), QStringLiteral("document"), QStringLiteral("printed_page"),
        QStringLiteral("receipt"), QStringLiteral("text"), QStringLiteral("handwriting"),
        // neither
        QStringLiteral("landscape"), QStringLiteral("food"), QStringLiteral("building"),
        QStringLiteral("beach"), QStringLiteral("mountain"), QStringLiteral("sky"), QStringLiteral("city"),
        QStringLiteral("flower"), QStringLiteral("plant"), QStringLiteral("car"), QStringLiteral("room"),
        QStringLiteral("night"), QStringLiteral("water")};
    return words;
}

QStringList GemmaImageEmbedder::promptTexts() {
    QStringList texts;
    for (const Prompt& p : kPrompts) texts << kQuery + QString::fromUtf8(p.text);
    return texts;
}

QStringList GemmaImageEmbedder::labelTexts() {
    QStringList texts;
    // The word is copied because replace() edits in place: "printed_page" is embedded as "a photo
    // of printed page" while the identifier keeps its underscore.
    for (const QString& w : labelWords())
        texts << kQuery + QStringLiteral("a photo of ") +
                     QString(w).replace(QLatin1Char('_'), QLatin1Char(' '));
    return texts;
}

// Counts and lengths of the vectors aren't checked here; zeroShot() and labels() check them at
// each call and answer with an empty result on a mismatch.
GemmaImageEmbedder::GemmaImageEmbedder(std::shared_ptr<ImageEmbedEngine> engine, int64_t dim,
                                       std::vector<std::vector<float>> promptVectors,
                                       std::vector<std::vector<float>> labelVectors)
    : m_engine(std::move(engine)),
      m_dim(dim),
      m_promptVectors(std::move(promptVectors)),
      m_labelVectors(std::move(labelVectors)) {}

std::vector<std::vector<float>> GemmaImageEngine::embedImages(const std::vector<vips::VImage>& images,
                                                              int64_t dim, int64_t softTokens) {
    return m_engine->embedImages(images, dim, softTokens);
}

std::vector<float> GemmaImageEmbedder::embed(const vips::VImage& image) const {
    std::vector<std::vector<float>> out = m_engine->embedImages({image}, m_dim, kSoftTokens);
    if (out.empty()) return {};
    return std::move(out.front());
}

GemmaImageEmbedder::ZeroShot GemmaImageEmbedder::zeroShot(const std::vector<std::vector<float>>& prompts,
                                                          const std::vector<float>& v, double scale) {
    ZeroShot answer;
    // Besides guarding the index match with kPrompts, this ensures that p has 24 entries, so
    // ranks[0] and ranks[1] below exist.
    if (prompts.size() != kPrompts.size() || !sameLength(prompts, v.size())) return answer;
    const std::vector<double> p = softmax(prompts, v, scale);
    for (size_t i = 0; i < p.size(); ++i) {
        // Neutral prompts take their part of the softmax but are added to neither sum, so memory
        // and utility together can stay well below 1.
        if (kPrompts[i].group == Group::memory) answer.memory += p[i];
        if (kPrompts[i].group == Group::utility) answer.utility += p[i];
    }
    const std::vector<size_t> ranks = order(p);
    answer.top = p[ranks[0]];
    // The tag needs a clear lead. With a runner-up at 0.30 the limit is 0.45, so a best share of
    // 0.48 gives a tag and one of 0.40 gives none.
    if (1.5 * p[ranks[1]] <= answer.top) answer.tag = QString::fromUtf8(kPrompts[ranks[0]].tag);
    // Set from the best prompt even when its lead was too small for a tag.
    answer.topIsUtility = kPrompts[ranks[0]].group == Group::utility;
    return answer;
}

std::vector<std::pair<QString, float>> GemmaImageEmbedder::ranked(const std::vector<float>& v) const {
    std::vector<std::pair<QString, float>> out;
    // Unlike zeroShot(), this accepts a wrong number of prompt vectors and lists just the pairs
    // that exist. The values are raw dot products, not shares.
    for (size_t i = 0; i < kPrompts.size() && i < m_promptVectors.size(); ++i)
        out.emplace_back(QString::fromUtf8(kPrompts[i].tag), dot(m_promptVectors[i], v));
    std::stable_sort(out.begin(), out.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    return out;
}

std::vector<GemmaImageEmbedder::Label> GemmaImageEmbedder::labels(const std::vector<float>& v) const {
    const QStringList& words = labelWords();
    if (v.empty() || m_labelVectors.size() != size_t(words.size()) || !sameLength(m_labelVectors, v.size()))
        return {};
    // The shares sum to 1 over the whole word list, so a confidence is relative to the other
    // words, and adding a word shifts the rest.
    const std::vector<double> p = softmax(m_labelVectors, v, 50);
    std::vector<Label> out;
    for (size_t i : order(p)) out.push_back({words[qsizetype(i)], p[i]});
    return out;
}

std::optional<QString> GemmaImageEmbedder::stamp(const QString& path) {
    struct statx st {};
    const QByteArray name = QFile::encodeName(path);
    // With no flags set, a symbolic link is followed and the stamp describes its target.
    if (statx(AT_FDCWD, name.constData(), 0, STATX_SIZE | STATX_MTIME, &st) != 0) return std::nullopt;
    // The call can succeed without delivering each requested field, so the mask is checked; a
    // missing size becomes -1 and a missing time 0.
    const qint64 size = (st.stx_mask & STATX_SIZE) ? qint64(st.stx_size) : -1;
    const double mtime =
        (st.stx_mask & STATX_MTIME) ? double(st.stx_mtime.tv_sec) + double(st.stx_mtime.tv_nsec) / 1e9 : 0.0;
    // A file of 2048 bytes changed at 1700000000.25 gives "2048:1700000000.250000". The fixed six
    // decimals matter because stamps are compared as text.
    return QString::number(size) + QLatin1Char(':') + QString::number(mtime, 'f', 6);
}

void GemmaImageEmbedder::remember(const QString& path, std::vector<float> vector) {
    if (vector.empty()) return;
    // The file is queried before the lock is taken, so a slow disk doesn't hold up other threads
    // using the cache.
    std::optional<QString> now = stamp(path);
    if (!now) return;
    QMutexLocker locked(&m_lock);
    // The whole map is dropped rather than its oldest entry, since no order of use is kept. A lost
    // entry only means that recall() finds nothing for that path.
    if (m_cache.size() >= kCacheLimit) m_cache.clear();
    m_cache.insert_or_assign(path, Entry{std::move(*now), std::move(vector)});
}

std::optional<std::vector<float>> GemmaImageEmbedder::recall(const QString& path) {
    std::optional<Entry> entry;
    {
        QMutexLocker locked(&m_lock);
        auto it = m_cache.find(path);
        if (it == m_cache.end()) return std::nullopt;
        // The entry is moved out and erased under the lock, so of two threads asking for the same
        // path only one gets the vector. It is gone even if the stamp check below then fails.
        entry = std::move(it->second);
        m_cache.erase(it);
    }
    // An unreadable file gives an empty optional, which never equals a stored stamp, so a deleted
    // file also returns nothing.
    if (stamp(path) != entry->stamp) return std::nullopt;
    return std::move(entry->vect);
}

size_t GemmaImageEmbedder::cached() const {
    QMutexLocker locked(&m_lock);
    return m_cache.size();
}
