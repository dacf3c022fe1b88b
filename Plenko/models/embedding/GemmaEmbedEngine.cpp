/*
 * Loads an embedding model from a folder, checks configuration, tokenizer and tensors against each
 * other, and turns texts into scaled vectors. Loading reads the JSON files first, then gathers the
 * tensors and passes them through gemmaQuantise, gemmaMissing and gemmaWeights, an order the audio
 * tower's build follows too. Embedding tokenizes without the lock, sorts by length, runs the
 * batches under m_lock and has finish() cut and scale each row. Unloading empties the model under
 * the same lock, so whoever takes the lock must test m_model before using it.
 */
#include "GemmaEmbedEngine.h"

#include <malloc.h>

#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <cmath>
#include <fstream>
#include <numeric>
#include <set>
#include <sstream>

#include "CoreError.h"
#include "GemmaWeights.h"
#include "Json.h"
#include "Runtime.h"
#include "Safetensors.h"

using json = nlohmann::json;

namespace {

constexpr size_t kTextTokens = 478;  // room for the two markers in 480

// An empty file comes back as an empty string, not as an error, and is left to the parser.
std::string readFile(const QString& path) {
    std::ifstream in(path.toStdString(), std::ios::binary);
    if (!in) throw CoreError(QStringLiteral("Couldn't read ") + QFileInfo(path).fileName());
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

json readObject(const QString& path) {
    json j = ml::parse_json(readFile(path), QFileInfo(path).fileName().toStdString());
    if (!j.is_object()) throw CoreError(QStringLiteral("Couldn't read ") + QFileInfo(path).fileName());
    return j;
}

// The pooling file, when readable, must ask for mean pooling over every real position.
void checkPooling(const QString& path) {
    json j;
    try {
        j = ml::parse_json(readFile(path), "1_Pooling/config.json");
    } catch (const std::exception&) {
        return;
    }
    if (!j.is_object()) return;
    // The string key wins over the boolean flag. With neither a string nor a true flag the mode
    // stays unset and is refused as unknown.
    std::optional<std::string> mode;
    auto m = j.find("pooling_mode");
    if (m != j.end() && m->is_string())
        mode = m->get<std::string>();
    else if (auto t = j.find("pooling_mode_mean_tokens"); t != j.end() && t->is_boolean() && t->get<bool>())
        mode = "mean";
    // Throws on every call, which is why `mode` can be dereferenced after the first test below.
    auto refuse = [](const std::string& word) {
        throw CoreError(QStringLiteral("Embedding model expects %1 pooling, only mean pooling is supported")
                            .arg(QString::fromStdString(word)));
    };
    if (!mode) refuse("unknown");
    if (*mode != "mean") refuse(*mode);
    // Only an explicit false is refused; an absent or non-boolean value passes.
    auto ip = j.find("include_prompt");
    if (ip != j.end() && ip->is_boolean() && !ip->get<bool>()) refuse("mean");
}

// Makes sure the tokenizer and the config agree on the special ids, since sequences are built from
// the config's ids while text goes through the tokenizer. The image markers are compared whichever
// towers were asked for.
void checkTokens(const plenko::tok::Tokenizer& tok, const GemmaEmbedConfig& cfg, GemmaTowers towers) {
    const std::pair<const char*, int64_t> markers[] = {{"<bos>", cfg.text.bosId},
                                                       {"<eos>", cfg.text.eosId},
                                                       {"<|image>", cfg.boiTokenId},
                                                       {"<|image|>", cfg.imageTokenId},
                                                       {"<image|>", cfg.eoiTokenId}};
    for (const auto& [token, id] : markers) {
        const auto have = tok.token_id(token);
        if (!have || *have != id)
            throw CoreError(
                QStringLiteral("Embedding tokenizer maps %1 to %2, config says %3")
                    .arg(QString::fromUtf8(token), have ? QString::number(*have) : QStringLiteral("nothing"))
                    .arg(id));
    }
    // Ids the network itself puts into a batch must have a row in the table.
    std::vector<int64_t> used = {cfg.text.padId, cfg.text.bosId, cfg.text.eosId};
    if (towers.testFlag(GemmaTower::vision)) used.insert(used.end(), {cfg.boiTokenId, cfg.eoiTokenId});
    if (towers.testFlag(GemmaTower::audio)) used.insert(used.end(), {cfg.boaTokenId, cfg.eoaTokenId});
    // Valid ids run from 0 to vocabSize - 1.
    for (int64_t id : used)
        if (id < 0 || id >= cfg.text.vocabSize)
            throw CoreError(QStringLiteral("Embedding token id %1 is outside the vocabulary").arg(id));
}

}  // namespace

// Falls back to 64 only when the quantization object or its group size is absent. A value that is
// present but unusable throws, so a wrong size can't pass as the default.
int64_t gemmaGroupSize(const json& raw) {
    const auto q = raw.find("quantization");
    if (q == raw.end() || !q->is_object()) return 64;
    const auto g = q->find("group_size");
    if (g == q->end()) return 64;
    // Checkpoints use 32, 64 or 128. Anything that is not a whole number in a small range is a
    // broken or hostile file: a zero or a product that wraps would divide by zero later.
    if (g->is_number_integer()) {
        // An unsigned value too large for int64_t turns negative here and so fails the range test.
        const int64_t group = g->get<int64_t>();
        if (group >= 1 && group <= kMaxGroupSize) return group;
    }
    throw CoreError(QStringLiteral("Embedding config has an unusable quantization group size ") +
                    QString::fromStdString(g->dump()));
}

namespace {

// The layer a parameter named "P.weight" belongs to ("P"), or nothing for another name.
std::string layerOf(const std::string& name) {
    const std::string suffix = ".weight";
    const bool weight =
        name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
    // The empty string stands for "no layer". It can't match in gemmaQuantise's second pass,
    // because the first pass never stores it as a key.
    return weight ? name.substr(0, name.size() - suffix.size()) : std::string();
}

}  // namespace

// Finds the layers stored quantised and works out their bit width from tensor shapes alone.
// `params` is rewritten in place to the stored shapes, while the returned records keep the logical
// ones. A problem is thrown only after the first pass, before `params` has been touched.
std::map<std::string, GemmaQuantised> gemmaQuantise(int64_t group, GemmaParameters& params,
                                                    const GemmaTensors& found) {
    std::optional<QString> problem;
    std::map<std::string, GemmaQuantised> out;
    for (const auto& [name, shape] : params) {
        const std::string p = layerOf(name);
        if (p.empty()) continue;
        auto scales = found.find(p + ".scales"), weight = found.find(name);
        // Without scales the layer is plain floats. A missing weight is passed over here too,
        // since it stays in `params` for gemmaMissing to report.
        if (scales == found.end() || weight == found.end()) continue;
        const ml::Shape &ws = weight->second.shape(), &ss = scales->second.shape();
        if (shape.size() != 2) {
            problem = QStringLiteral("Unexpected quantized tensor ") + QString::fromStdString(p);
            continue;
        }
        // A row has ws[1] words of 32 bits and ss[1] groups of `group` elements. For 768 columns,
        // group 64 and 96 words there are 12 groups: 96 * 32 / (64 * 12) = 4 bits. Shapes that
        // don't qualify give 0, which is not a known width.
        const int64_t bits =
            ws.size() == 2 && ss.size() == 2 && ss[1] >= 1 && group > 0 ? ws[1] * 32 / (group * ss[1]) : 0;
        const bool known = bits == 2 || bits == 3 || bits == 4 || bits == 5 || bits == 6 || bits == 8;
        // The division rounds down, so the product is checked as well: 97 words would also give 4,
        // but 3104 is not 3072.
        if (known && ws[1] * 32 == bits * ss[1] * group)
            out[p] = {static_cast<int>(bits), group, shape};
        else
            problem = QStringLiteral("Can't infer the quantization of ") + QString::fromStdString(p);
    }
    if (problem) throw CoreError(*problem);
    GemmaParameters after;
    for (auto& [name, shape] : params) {
        auto it = out.find(layerOf(name));
        if (it == out.end()) {
            after.emplace_back(name, std::move(shape));
            continue;
        }
        const GemmaQuantised& q = it->second;
        // One scale and one bias per group: 768 columns in groups of 64 make 12.
        const ml::Shape grouped = {shape[0], shape[1] / q.group};
        // The packed width in words: 768 columns at 4 bits are 768 * 4 / 32 = 96.
        after.emplace_back(name, ml::Shape{shape[0], shape[1] * q.bits / 32});
        after.emplace_back(it->first + ".scales", grouped);
        after.emplace_back(it->first + ".biases", grouped);
    }
    params = std::move(after);
    return out;
}

std::vector<std::string> gemmaMissing(const GemmaParameters& params, const GemmaTensors& found) {
    std::vector<std::string> missing;
    for (const auto& [name, shape] : params)
        if (!found.count(name)) missing.push_back(name);
    // Sorted so that the few names quoted in the callers' messages don't depend on parameter
    // order.
    std::sort(missing.begin(), missing.end());
    return missing;
}

// Matches tensors to parameters and builds the weights. It rejects tensors nobody expects, but not
// absent ones, so gemmaMissing must have come back empty first; the at() calls below rely on that.
std::map<std::string, ml::Weight> gemmaWeights(const GemmaParameters& params, const GemmaTensors& found,
                                               const std::map<std::string, GemmaQuantised>& quantised) {
    // Holds pointers into `params`, which must stay unchanged while this map is in use.
    std::map<std::string, const ml::Shape*> expected;
    for (const auto& [name, shape] : params) expected.emplace(name, &shape);
    std::map<std::string, ml::Weight> weights;
    for (const auto& [name, at] : found) {
        auto it = expected.find(name);
        if (it == expected.end())
            throw CoreError(QStringLiteral("Embedding checkpoint has an unused tensor ") +
                            QString::fromStdString(name));
        if (at.shape() != *it->second)
            throw CoreError(QStringLiteral("Embedding weight %1 has shape %2, expected %3")
                                .arg(QString::fromStdString(name),
                                     QString::fromStdString(ml::shape_text(at.shape())),
                                     QString::fromStdString(ml::shape_text(*it->second))));
        const size_t dot = name.rfind('.');
        // Only the ".weight" of a quantised layer may be U32, and it must be; its scales and
        // biases count as floats.
        const bool packed = quantised.count(name.substr(0, dot)) && name.substr(dot) == ".weight";
        if (packed != (at.entry.dtype == ml::safetensors::DType::U32))
            throw CoreError(QStringLiteral("Embedding weight %1 is stored as %2, expected %3")
                                .arg(QString::fromStdString(name),
                                     QString::fromUtf8(ml::safetensors::dtype_name(at.entry.dtype)),
                                     packed ? QStringLiteral("U32") : QStringLiteral("floats")));
        // Packed weights wait for the second loop, because they need their scales and biases
        // loaded first.
        if (!packed) weights.emplace(name, at.weight());
    }
    for (const auto& [p, q] : quantised) {
        const GemmaStoredTensor& t = found.at(p + ".weight");
        // The words are read through the tensor's file. ourLayout hands U32 tensors back
        // unchanged, so they still have one.
        auto [words, owner] = t.file->words(t.entry);
        ml::Weight w = ml::Weight::affine(q.shape, words, std::move(owner), q.bits, q.group,
                                          weights.at(p + ".scales"), weights.at(p + ".biases"));
        // The scales and biases are now part of the affine weight, so a quantised layer ends up as
        // the single entry "P.weight".
        weights.erase(p + ".scales");
        weights.erase(p + ".biases");
        weights.emplace(p + ".weight", std::move(w));
    }
    return weights;
}

const std::vector<QString>& GemmaEmbedEngine::configFiles() {
    static const std::vector<QString> files = {
        QStringLiteral("config.json"), QStringLiteral("tokenizer.json"),
        QStringLiteral("tokenizer_config.json"), QStringLiteral("1_Pooling/config.json")};
    return files;
}

// Only takes over its parts; the checks that they fit together are done in load().
GemmaEmbedEngine::GemmaEmbedEngine(std::unique_ptr<GemmaEmbedModel> model, plenko::tok::Tokenizer tok,
                                   GemmaEmbedConfig cfg, json rawConfig,
                                   std::map<std::string, GemmaStoredTensor> auxWeights, GemmaTowers towers,
                                   std::shared_ptr<ml::Runtime> runtime)
    : m_runtime(std::move(runtime)),
      m_model(std::move(model)),
      m_tok(std::move(tok)),
      m_cfg(std::move(cfg)),
      m_rawConfig(std::move(rawConfig)),
      m_auxWeights(std::move(auxWeights)),
      m_towers(towers) {}

// Reads the small files before the weights, so a bad config or tokenizer fails before a tensor
// file is opened. Failures throw; a returned engine has its text weights complete, and its vision
// weights if asked for.
std::shared_ptr<GemmaEmbedEngine> GemmaEmbedEngine::load(const QString& directory, GemmaTowers towers,
                                                         int threads) {
    const QDir dir(directory);
    json raw = readObject(dir.filePath(QStringLiteral("config.json")));
    const bool vision = towers.testFlag(GemmaTower::vision), audio = towers.testFlag(GemmaTower::audio);
    GemmaEmbedConfig cfg = GemmaEmbedConfig::parse(raw, vision);
    // Only the key's presence is tested here; audioModel() parses the object on first use.
    if (audio && !raw.contains("audio_config"))
        throw CoreError(QStringLiteral("Embedding config has no audio_config"));
    checkPooling(dir.filePath(QStringLiteral("1_Pooling/config.json")));
    // The content is not used; the call only demands a readable JSON object.
    readObject(dir.filePath(QStringLiteral("tokenizer_config.json")));
    const QString tokPath = dir.filePath(QStringLiteral("tokenizer.json"));
    const std::string tokText = readFile(tokPath);
    if (!json::parse(tokText).is_object()) throw CoreError(QStringLiteral("Couldn't read tokenizer.json"));
    plenko::tok::Tokenizer tok = plenko::tok::Tokenizer::parse(tokText);
    checkTokens(tok, cfg, towers);

    // Every tower's weight file that exists, sorted by name; only the asked towers' tensors stay.
    const GemmaTowers keep = towers | GemmaTower::text;
    // A set, so the names come out sorted and each file is opened once.
    std::set<std::string> files;
    for (GemmaTower t : {GemmaTower::text, GemmaTower::vision, GemmaTower::audio})
        files.insert(GemmaTowers::weightFile(t));
    GemmaTensors found, aux;
    for (const std::string& name : files) {
        const QString path = dir.filePath(QString::fromStdString(name));
        // An absent file is no error yet; what it should have held shows up as missing tensors
        // further down.
        if (!QFileInfo::exists(path)) continue;
        auto file =
            std::make_shared<const ml::safetensors::File>(ml::safetensors::File::open(path.toStdString()));
        for (const auto& [stored, entry] : file->entries()) {
            // Drops the 6 characters of "model.", so "model.language_model.x" and
            // "language_model.x" are the same name from here on.
            std::string n = stored.rfind("model.", 0) == 0 ? stored.substr(6) : stored;
            // Rotary tensors are skipped because gemmaWeights refuses a tensor that no parameter
            // claims.
            if (!keep.owns(n) || n.find("rotary_emb.") != std::string::npos) continue;
            // The audio tower's tensors stay mapped until its first use builds it.
            auto& into = GemmaTowers(GemmaTower::audio).owns(n) ? aux : found;
            // emplace keeps the first tensor when a name turns up twice. Each entry shares
            // ownership of its file, which stays open as long as one of them needs it.
            into.emplace(n, GemmaStoredTensor{file, entry, {}});
        }
    }
    if (audio) {
        // Fails at load if the audio tower has no tensor at all; whether the set is complete is
        // checked when audioModel() builds it.
        bool any = false;
        for (const auto& [name, w] : aux) any = any || name.rfind("audio_tower.", 0) == 0;
        if (!any)
            throw CoreError(QStringLiteral("Embedding audio weights are missing (model.audio.safetensors)"));
    }

    GemmaEmbedModel::Parameters params = GemmaEmbedModel::parameters(cfg);
    const auto quantised = gemmaQuantise(gemmaGroupSize(raw), params, found);
    const std::vector<std::string> missing = gemmaMissing(params, found);
    if (!missing.empty()) {
        // The message says "vision" only when vision tensors are missing and no language model
        // tensor is, so a gap in both reads as a general one.
        bool visionGap = false, textGap = false;
        for (const auto& n : missing) {
            visionGap = visionGap || GemmaTowers(GemmaTower::vision).owns(n);
            textGap = textGap || n.rfind("language_model.", 0) == 0;
        }
        QStringList first;
        for (size_t i = 0; i < std::min<size_t>(3, missing.size()); ++i)
            first << QString::fromStdString(missing[i]);
        throw CoreError(QStringLiteral("Embedding %1weights are incomplete (%2 missing, e.g. %3)")
                            .arg(visionGap && !textGap ? QStringLiteral("vision ") : QString())
                            .arg(missing.size())
                            .arg(first.join(QStringLiteral(", "))));
    }
    std::map<std::string, ml::Weight> weights = gemmaWeights(params, found, quantised);
    // `cfg` is passed without a move because the engine still needs it in the next statement.
    auto model = std::make_unique<GemmaEmbedModel>(cfg, std::move(weights));
    return std::make_shared<GemmaEmbedEngine>(std::move(model), std::move(tok), std::move(cfg),
                                              std::move(raw), std::move(aux), keep,
                                              std::make_shared<ml::Runtime>(threads));
}

// Placeholder ids that the text happens to encode to are dropped, as plain text has no soft tokens
// to fill them.
std::vector<int32_t> GemmaEmbedEngine::tokens(const std::string& text) const {
    std::vector<int32_t> out = {static_cast<int32_t>(m_cfg.text.bosId)};
    for (int32_t id : m_tok.encode(text)) {
        if (id == m_cfg.imageTokenId || id == m_cfg.audioTokenId) continue;
        // `out` already holds bos, hence the - 1. At most 478 text ids stay, and with bos and eos
        // a sequence never exceeds 480. Skipped placeholders don't use up room.
        if (out.size() - 1 == kTextTokens) break;
        out.push_back(id);
    }
    out.push_back(static_cast<int32_t>(m_cfg.text.eosId));
    return out;
}

// A missing or blank title becomes "none". The title "  Intro " with text "x" gives "title: Intro
// | text: x"; the text itself is not trimmed.
std::string GemmaEmbedEngine::document(const std::optional<std::string>& title, const std::string& text) {
    std::string t = title.value_or("");
    const char* const space = " \t\n\r\v\f";
    const size_t a = t.find_first_not_of(space);
    t = a == std::string::npos ? std::string() : t.substr(a, t.find_last_not_of(space) - a + 1);
    return "title: " + (t.empty() ? std::string("none") : t) + " | text: " + text;
}

// Needs lengths in descending order, because the first length of a batch is taken as the width of
// all its rows. The sizes add up to the number of lengths.
std::vector<int64_t> GemmaEmbedEngine::batchSizes(const std::vector<int64_t>& sortedLengths) {
    std::vector<int64_t> sizes;
    const int64_t n = static_cast<int64_t>(sortedLengths.size());
    for (int64_t g = 0; g < n;) {
        const int64_t L = sortedLengths[g], R = n - g;
        // Up to 256 tokens a batch takes 32 rows, at most 8192 positions; longer ones keep to that
        // total, so length 480 gives 8192 / 480 = 17 rows. The floor of 1 keeps the loop moving
        // when a length exceeds 8192.
        const int64_t m = L <= 256 ? std::min<int64_t>(32, R) : std::max<int64_t>(1, std::min(R, 8192 / L));
        sizes.push_back(m);
        g += m;
    }
    return sizes;
}

// Looks at every pooled value, including those beyond `dim`, before cutting. Callers must have
// checked that `dim` lies within the embedding width, since rows are read by pointer.
std::vector<std::vector<float>> GemmaEmbedEngine::finish(const ml::Tensor& pooled, int64_t dim) {
    for (float v : pooled.values())
        if (!std::isfinite(v)) throw CoreError(QStringLiteral("Embedding model produced a non-finite value"));
    std::vector<std::vector<float>> out;
    for (int64_t r = 0; r < pooled.rows(); ++r) {
        // Cut first, then scaled, so the shortened vector has length 1. {3, 4, 12} with dim 2
        // becomes {3, 4}, is divided by 5 and gives {0.6, 0.8}.
        std::vector<float> v(pooled.row(r), pooled.row(r) + dim);
        double norm = 0;
        for (float x : v) norm += static_cast<double>(x) * x;
        // The lower bound avoids a division by zero; an all-zero row stays zero.
        const double d = std::max(std::sqrt(norm), 1e-12);
        for (float& x : v) x = static_cast<float>(x / d);
        out.push_back(std::move(v));
    }
    return out;
}

std::vector<std::vector<float>> GemmaEmbedEngine::embed(const std::vector<std::string>& texts, int64_t dim) {
    if (dim < 1 || dim > m_cfg.text.embeddingDim)
        throw CoreError(QStringLiteral("Embedding size %1 is out of range").arg(dim));
    // Comes after the size check, so a bad size throws even without texts, while an empty list
    // needs no loaded model.
    if (texts.empty()) return {};
    std::vector<std::vector<int32_t>> seqs;
    seqs.reserve(texts.size());
    for (const auto& t : texts) seqs.push_back(tokens(t));
    std::vector<size_t> order(texts.size());
    std::iota(order.begin(), order.end(), size_t{0});
    // Longest first, as batchSizes requires, which also puts similar lengths together and keeps
    // padding low. `order` maps sorted positions back to input positions, with ties in input
    // order.
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return seqs[a].size() > seqs[b].size(); });
    std::vector<int64_t> lengths;
    for (size_t i : order) lengths.push_back(static_cast<int64_t>(seqs[i].size()));

    std::vector<std::vector<float>> results(texts.size());
    std::lock_guard lock(m_lock);
    if (!m_model) throw CoreError(QStringLiteral("Embedding model is unloaded"));
    size_t g = 0;
    for (int64_t m : batchSizes(lengths)) {
        // `g` is the batch's first row and therefore its longest.
        const int64_t L = lengths[g];
        // Rows start out as padding with mask 0 and the real ids are laid over them. Lengths 5 and
        // 3 make 10 ids, and the second row's mask is 1, 1, 1, 0, 0.
        std::vector<int32_t> ids(static_cast<size_t>(m * L), static_cast<int32_t>(m_cfg.text.padId));
        std::vector<int32_t> mask(ids.size(), 0);
        for (int64_t r = 0; r < m; ++r) {
            const auto& s = seqs[order[g + r]];
            std::copy(s.begin(), s.end(), ids.begin() + r * L);
            std::fill_n(mask.begin() + r * L, s.size(), 1);
        }
        auto vectors = finish(m_model->forward(*m_runtime, ids, mask, m, L), dim);
        // Puts each vector back at its text's input position, so the caller never sees the
        // sorting.
        for (int64_t r = 0; r < m; ++r) results[order[g + r]] = std::move(vectors[r]);
        g += static_cast<size_t>(m);
    }
    return results;
}

// Waits for a running batch, since that holds the lock. The audio tensors go as well, so the tower
// can't be built afterwards; tokenizer, config and runtime stay.
void GemmaEmbedEngine::unload() {
    {
        std::lock_guard lock(m_lock);
        m_model.reset();
        m_auxWeights.clear();
        m_audio.reset();
    }
    // Asks glibc to return freed heap memory to the system, which it may otherwise keep. It runs
    // after the lock is released so that other callers aren't held up.
    malloc_trim(0);
}

// The answer can be out of date once the lock is released, so the embedding calls test m_model
// again under their own lock.
bool GemmaEmbedEngine::loaded() const {
    std::lock_guard lock(m_lock);
    return m_model != nullptr;
}
