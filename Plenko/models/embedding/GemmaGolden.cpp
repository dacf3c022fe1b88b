// The golden-vector check: a model folder's text and image vectors against the reference vectors
// of a JSON file, by cosine, one report line per item and a summary line.
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <cmath>
#include <limits>
#include <vips/vips8>

#include "CoreError.h"
#include "GemmaEmbedEngine.h"

using json = nlohmann::json;

namespace {

// An item's "vec768": its numbers in order, anything else skipped.
std::vector<float> reference(const json& item) {
    // A missing or non-array "vec768" gives an empty vector, and a skipped element makes the
    // vector shorter. Either way cosine() sees unequal lengths against a full vector, returns NaN,
    // and the item is reported as a failure instead of stopping the run.
    std::vector<float> v;
    auto it = item.find("vec768");
    if (it == item.end() || !it->is_array()) return v;
    for (const auto& x : *it)
        if (x.is_number()) v.push_back(x.get<float>());
    return v;
}

// A missing key and a value that isn't a string both give an empty string, so every text item
// still has a slot in the inputs and the indices stay aligned.
std::string text(const json& item, const char* key) {
    auto it = item.find(key);
    return it != item.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// All or nothing: one element that isn't an object drops the whole list, so the later lookups by
// key only meet objects.
std::vector<json> items(const json& root, const char* key) {
    std::vector<json> out;
    auto it = root.find(key);
    if (it == root.end() || !it->is_array()) return out;
    for (const auto& x : *it)
        if (!x.is_object()) return {};
    for (const auto& x : *it) out.push_back(x);
    return out;
}

}  // namespace

float GemmaEmbedEngine::cosine(const std::vector<float>& a, const std::vector<float>& b) {
    // NaN stands for "not comparable". It fails every >= test, so callers need no separate length
    // check.
    if (a.empty() || a.size() != b.size()) return std::numeric_limits<float>::quiet_NaN();
    float dot = 0, na = 0, nb = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        dot += a[i] * b[i];
        na += a[i] * a[i];
        nb += b[i] * b[i];
    }
    // The floor keeps an all-zero vector from dividing 0 by 0; its cosine comes out as 0. For (3,
    // 4) and (4, 3) the result is 24 / (5 * 5) = 0.96.
    return dot / std::max(std::sqrt(na) * std::sqrt(nb), 1e-12f);
}

QString GemmaEmbedEngine::goldenCheck(const QString& directory, const QString& goldenPath, int threads) {
    QFile file(goldenPath);
    if (!file.open(QIODevice::ReadOnly))
        throw CoreError(QStringLiteral("Couldn't read ") + QFileInfo(goldenPath).fileName());
    const json root = json::parse(file.readAll().toStdString());
    if (!root.is_object())
        throw CoreError(QStringLiteral("Couldn't read ") + QFileInfo(goldenPath).fileName());
    const std::vector<json> texts = items(root, "texts"), images = items(root, "images");
    // The vision tower is requested only when there are pictures to check.
    auto engine =
        load(directory,
             images.empty() ? GemmaTowers(GemmaTower::text) : GemmaTower::text | GemmaTower::vision, threads);
    const int64_t dim = engine->cfg().text.embeddingDim;
    std::vector<std::string> inputs;
    for (const auto& t : texts) inputs.push_back(text(t, "input"));
    std::vector<std::vector<float>> vectors;
    // The texts are embedded in one call, so an error here ends the whole check, after the engine
    // is unloaded. Picture errors are caught one by one further down.
    try {
        vectors = engine->embed(inputs, dim);
    } catch (...) {
        engine->unload();
        throw;
    }
    QStringList lines;
    int failed = 0;
    const auto line = [](bool pass, const char* kind, float c, const QString& what) {
        return QString::asprintf("[%s] %s cos=%.5f  ", pass ? "PASS" : "FAIL", kind, static_cast<double>(c)) +
               what;
    };
    for (size_t i = 0; i < texts.size(); ++i) {
        // Relies on embed() returning one vector per input, in input order.
        const float c = cosine(vectors[i], reference(texts[i]));
        const bool pass = c >= 0.995f;
        failed += pass ? 0 : 1;
        lines << line(pass, "text ", c, QString::fromStdString(inputs[i]).left(70));
    }
    for (const auto& item : images) {
        const QString path = QString::fromStdString(text(item, "path")), name = QFileInfo(path).fileName();
        try {
            const auto v = engine->embedImages({loadImage(path)}, dim, 280);
            // at(0) throws when no vector came back, which the handler below counts as a failure
            // of this picture alone.
            const float c = cosine(v.at(0), reference(item));
            // Pictures pass at a lower cosine than texts, 0.98 against 0.995.
            const bool pass = c >= 0.98f;
            failed += pass ? 0 : 1;
            lines << line(pass, "image", c, name);
        } catch (const std::exception& e) {
            ++failed;
            lines << QStringLiteral("[FAIL] image ") + name + QStringLiteral(": ") + CoreError::describe(e);
        }
    }
    const int total = static_cast<int>(texts.size() + images.size());
    // With 5 texts, 3 pictures and 2 failures this reads "6/8 passed".
    lines << QStringLiteral("%1/%2 passed").arg(total - failed).arg(total);
    engine->unload();
    return lines.join(QLatin1Char('\n'));
}
