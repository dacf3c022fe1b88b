// The smoke test's throughput benchmark: 1,024 generated file descriptions tokenised and embedded
// in batches of 64, then the pictures of a folder decoded, prepared and embedded in batches, with
// each batch's time split into decoding, patches and the model call.
#include <QFileInfo>
#include <vips/vips8>

#include "EmbedSmokeParts.h"
#include "GemmaEmbedEngine.h"
#include "VipsPicture.h"

using json = nlohmann::json;
using namespace EmbedSmoke;

namespace {

// 1,024 documents in batches of 64 make 16 full batches.
constexpr int kDocuments = 1024;
constexpr int kTextBatch = 64;
constexpr int kPixels = 1024;

// Document i of the corpus: a file description as the meaning index writes them.
std::string corpusText(int i) {
    // The text depends on i alone, so every run measures the same corpus. Document 0 is
    // "IMG_4000-final copy.jpg, image, 1.0 MB, in ~/Documents/Projects/Folder 0/sub, modified
    // March 2020". The cycles have different lengths (4, 7, 13, 37 and so on), so neighbouring
    // documents differ in several places.
    static const char* const extensions[] = {"jpg", "pdf", "mov", "zip"};
    static const char* const kinds[] = {"image", "document", "video",    "archive",
                                        "audio", "file",     "installer"};
    static const char* const months[] = {"March", "July", "October"};
    return "IMG_" + std::to_string(i + 4000) + "-" + (i % 13 == 0 ? "final copy" : "edit") + "." +
           extensions[i % 4] + ", " + kinds[i % 7] + ", " + std::to_string(i % 900 + 1) + "." +
           std::to_string(i % 10) + " MB, in ~/Documents/Projects/Folder " + std::to_string(i % 37) +
           "/sub, modified " + months[i % 3] + " 202" + std::to_string(i % 6);
}

// 0.32 s over 16 pictures is 20 ms each. A count of 0 gives inf or nan, which is printed as such.
double milliseconds(double seconds, size_t count) {
    return seconds / double(count) * 1000;
}

void textPart(GemmaEmbedEngine& engine, const std::vector<std::string>& documents) {
    // An untimed first call, so that the cost of starting up doesn't fall on the figures. It takes
    // the first 8 documents, so the list must hold at least that many.
    engine.embed(std::vector<std::string>(documents.begin(), documents.begin() + 8), kDim);
    auto start = Clock::now();
    size_t tokens = 0;
    // Each document is tokenised alone and only its length is kept; the embedding below starts
    // again from the texts.
    for (const std::string& d : documents) tokens += engine.tokens(d).size();
    say(QString::asprintf("BENCH tokenize %zu docs: %.3fs (avg %.1f tokens)", documents.size(), since(start),
                          double(tokens) / double(documents.size())));
    start = Clock::now();
    for (size_t at = 0; at < documents.size(); at += kTextBatch) {
        // The end is capped at the list's size, which makes a last batch that isn't full come out
        // shorter.
        const auto end = documents.begin() + qsizetype(std::min(documents.size(), at + kTextBatch));
        engine.embed(std::vector<std::string>(documents.begin() + qsizetype(at), end), kDim);
    }
    const double seconds = since(start);
    say(QString::asprintf("BENCH text %zu docs in batches of %d: %.3fs = %.0f docs/s", documents.size(),
                          kTextBatch, seconds, double(documents.size()) / seconds));
}

// One embedding of the first picture that decodes, untimed; any failure is dropped.
void warmUp(GemmaEmbedEngine& engine, const QStringList& paths, int64_t budget) {
    for (const QString& path : paths) {
        const std::optional<vips::VImage> image = VipsPicture::decode(path, kPixels);
        // Entries that don't decode are passed over; the first that does ends the search, even if
        // embedding it fails.
        if (!image) continue;
        try {
            engine.embedImages({*image}, kDim, budget);
        } catch (...) {
        }
        return;
    }
}

}  // namespace

void GemmaEmbedEngine::runBench(GemmaEmbedEngine& engine, const QString& images) {
    std::vector<std::string> documents;
    for (int i = 0; i < kDocuments; ++i) documents.push_back(document(std::nullopt, corpusText(i)));
    if (boolean(QStringLiteral("embedBenchText"), true)) textPart(engine, documents);

    // A negative count takes no pictures, like 0.
    const int64_t count = std::max<int64_t>(0, integer(QStringLiteral("embedBenchCount"), 32));
    // The cut is made in sorted order before anything is decoded, so an entry that isn't a picture
    // still uses up one of the places.
    const QStringList paths = entries(images).mid(0, qsizetype(std::min<int64_t>(count, 1 << 30)));
    // Ends the benchmark before the dump too, so without pictures no file is written.
    if (paths.isEmpty()) return;
    const int64_t budget = integer(QStringLiteral("embedBenchBudget"), 70);
    // A batch below 1 is raised to 1, as the loop below would otherwise never move forward.
    const qsizetype batch =
        qsizetype(std::clamp<int64_t>(integer(QStringLiteral("embedBenchBatch"), 16), 1, 1 << 30));
    warmUp(engine, paths, budget);

    const std::optional<GemmaVisionConfig> vision = engine.cfg().vision;
    std::map<QString, std::vector<float>> vectors;
    double decoding = 0, patches = 0, model = 0;
    const auto start = Clock::now();
    // Each round runs its stages one after another over the whole batch, so the clock readings t0
    // to t3 split its time cleanly. With 32 paths and a batch of 16 there are two rounds.
    for (qsizetype at = 0; at < paths.size(); at += batch) {
        const auto t0 = Clock::now();
        std::vector<std::pair<QString, vips::VImage>> decoded;
        // A path that doesn't decode is left out without a message; one that decodes but can't be
        // prepared is named below.
        for (const QString& path : paths.mid(at, batch))
            if (auto image = VipsPicture::decode(path, kPixels)) decoded.emplace_back(path, *image);
        const auto t1 = Clock::now();
        QStringList kept;
        std::vector<PreparedImage> prepared;
        for (const auto& [path, image] : decoded) {
            std::optional<PreparedImage> ready;
            try {
                // Without a vision configuration `ready` stays empty, so every decoded picture is
                // reported as skipped.
                if (vision) ready = pixels(image, *vision, budget);
            } catch (const std::exception&) {
            }
            if (!ready) {
                say(QStringLiteral("BENCH skipped ") + path);
                continue;
            }
            // `prepared` and `kept` grow in step, which lets vector k be filed under path k after
            // the model call.
            prepared.push_back(std::move(*ready));
            kept << path;
        }
        const auto t2 = Clock::now();
        const Vectors made = prepared.empty() ? Vectors() : engine.embedPrepared(prepared, kDim);
        const auto t3 = Clock::now();
        for (qsizetype k = 0; k < kept.size() && size_t(k) < made.size(); ++k)
            vectors[kept[k]] = made[size_t(k)];
        decoding += std::chrono::duration<double>(t1 - t0).count();
        patches += std::chrono::duration<double>(t2 - t1).count();
        model += std::chrono::duration<double>(t3 - t2).count();
    }
    const double wall = since(start);
    // Only pictures that got a vector are counted, while the times include the work spent on the
    // others.
    const size_t n = vectors.size();
    say(QString::asprintf(
        "BENCH images %zu budget %lld batch %lld: wall %.2fs = %.2f img/s; decode %.1f, patches %.1f, model "
        "%.1f ms/img",
        n, static_cast<long long>(budget), static_cast<long long>(batch), wall, double(n) / wall,
        milliseconds(decoding, n), milliseconds(patches, n), milliseconds(model, n)));

    const std::optional<QString> dump = text(QStringLiteral("embedBenchDump"));
    if (!dump) return;
    json out = {{"images", json::object()}};
    // The map is keyed by path, so each picture's vector can be found by its file.
    for (const auto& [path, v] : vectors) out["images"][path.toStdString()] = v;
    if (auto queries = text(QStringLiteral("embedBenchQueries"))) {
        // The queries are embedded after the timing has ended, so they don't affect the figures.
        const std::vector<std::string> texts = lines(*queries);
        const Vectors made = engine.embed(texts, kDim);
        out["queries"] = json::object();
        // A line given twice keeps one entry (the vectors of equal texts are equal).
        for (size_t i = 0; i < texts.size(); ++i) out["queries"][texts[i]] = made[i];
    }
    write(*dump, out);
    say(QStringLiteral("BENCH wrote ") + *dump);
}
