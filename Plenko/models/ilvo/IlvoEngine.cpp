/*
 * Turns one file description into four answers with a single network run. load() checks the
 * configurations and the tokenizer before it builds the model and fills in the weights. predict()
 * tokenises the description once, build() packs it behind each question and its options into a
 * row, collate() pads the rows into a batch, and answer() turns the outputs into probabilities.
 * The positions of the mask tokens in front of the options, the markers, travel with each row, and
 * their number tells answer() how many scores count. Answers are named by row position, so rows
 * must keep the order of questions().
 */
#include "IlvoEngine.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <cmath>

#include "CoreError.h"
#include "Error.h"
#include "Json.h"
#include "Runtime.h"
#include "Safetensors.h"

using json = nlohmann::json;

namespace {

constexpr int64_t kPieceTokens = 48;  // tokens kept of one option's text

double round4(double v) {
    return std::nearbyint(v * 10000.0) / 10000.0;
}

std::string replaceAll(std::string s, const std::string& what, const std::string& with) {
    // An empty search text matches at every position, so the loop below would never end.
    if (what.empty()) return s;
    // The search goes on behind the inserted text, so a replacement that contains the searched
    // text is not replaced again.
    for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + with.size()))
        s.replace(at, what.size(), with);
    return s;
}

json readObject(const QString& directory, const QString& relative) {
    const QString path = QDir(directory).filePath(relative);
    json j = ml::parse_json(readIlvoFile(path), QFileInfo(path).fileName().toStdString());
    if (!j.is_object()) throw CoreError(QStringLiteral("Couldn't read ") + QFileInfo(path).fileName());
    return j;
}

// The weight file's names as the model knows them: the head's packed projection is stored as
// "in_proj_weight"/"in_proj_bias", and the scorer's and action head's entries may lack their
// ".layers." part.
std::string modelName(std::string name) {
    name = replaceAll(std::move(name), ".in_proj_weight", ".in_proj.weight");
    name = replaceAll(std::move(name), ".in_proj_bias", ".in_proj.bias");
    for (const std::string prefix : {"scorer", "act_head"})
        if (name.rfind(prefix + ".", 0) == 0 && name.rfind(prefix + ".layers.", 0) != 0)
            name = prefix + ".layers." + name.substr(prefix.size() + 1);
    return name;
}

void applyWeights(IlvoDecisionModel& model, const QString& path) {
    const ml::safetensors::File file = ml::safetensors::File::open(path.toStdString());
    std::map<std::string, const ml::safetensors::Entry*> named;
    // Two stored names can map to one model name, such as "x.in_proj_weight" and
    // "x.in_proj.weight". That is an error here, as otherwise the later entry would be dropped
    // silently.
    for (const auto& [name, entry] : file.entries())
        if (!named.emplace(modelName(name), &entry).second)
            throw ml::Error(file.name() + " holds " + modelName(name) + " twice");
    // Checked against the model's parameters before the weights are taken from the file.
    ml::safetensors::verify(named, model.parameters(), file.name());
    std::map<std::string, ml::Weight> weights;
    for (const auto& [name, entry] : named) weights.emplace(name, file.weight(*entry, ml::DType::F16));
    model.setWeights(std::move(weights));
}

}  // namespace

// IlvoRunner::installing downloads in this order too, and counts each entry as an equal share of
// the progress.
const std::vector<QString>& IlvoEngine::files() {
    static const std::vector<QString> list = {
        QStringLiteral("model.safetensors"), QStringLiteral("rl_agent_config.json"),
        QStringLiteral("encoder/config.json"), QStringLiteral("tokenizer/tokenizer.json"),
        QStringLiteral("tokenizer/tokenizer_config.json")};
    return list;
}

const std::vector<IlvoEngine::Question>& IlvoEngine::questions() {
    // `options` and `rendered` run in parallel: the rendered texts go into the row, the options
    // name the results. Their order carries meaning, because answer() takes a score option's index
    // as its level and reads the second option of a yes/no question as "true". `qtype` picks the
    // temperature and the kind name in bucket(), so it has to agree with `kind`.
    static const std::vector<Question> table = [] {
        const std::vector<std::string> yesNo = {"false: no, the statement does not hold",
                                                "true: yes, the statement holds"};
        return std::vector<Question>{
            {"action",
             "choice",
             0,
             "A person is cleaning up their Mac's disk. Decide what to do with this file.",
             {"keep", "review", "trash"},
             {"keep: still useful, personal, or hard to replace",
              "review: unclear; the person should look at it",
              "trash: safe to delete; no longer needed or easy to get again"}},
            {"importance",
             "score",
             1,
             "How important is this file to the person?",
             {"0", "1", "2"},
             {"level 0: not important", "level 1: somewhat important", "level 2: very important"}},
            {"recreatable",
             "noul",
             2,
             "Could this file be re-downloaded, reinstalled or regenerated easily?",
             {"false", "true"},
             yesNo},
            {"memory",
             "noul",
             2,
             "Is this file likely a personal memory with sentimental or nostalgic value to the person: "
             "photos or "
             "videos of family, friends, pets, trips, celebrations or milestones, childhood, voice "
             "recordings, "
             "letters, or their own old creative work and projects?",
             {"false", "true"},
             yesNo},
        };
    }();
    return table;
}

std::unique_ptr<IlvoEngine> IlvoEngine::load(const QString& directory, int threads) {
    const json encoderJson = readObject(directory, QStringLiteral("encoder/config.json"));
    const json agentJson = readObject(directory, QStringLiteral("rl_agent_config.json"));
    const IlvoEncoderConfig encoder = IlvoEncoderConfig::parse(encoderJson);
    const IlvoAgentConfig agent = IlvoAgentConfig::parse(agentJson, encoder.maxPositions);
    IlvoWords words(QDir(directory).filePath(QStringLiteral("tokenizer")));
    // Every id the tokenizer can give must have a row in the embedding table.
    if (words.vocabSize() > encoder.vocabSize)
        throw CoreError(QStringLiteral("Ilvo tokenizer does not fit the model's vocabulary"));
    // The model works with this runtime by reference, so the engine is handed both and keeps them
    // together.
    auto runtime = std::make_shared<ml::Runtime>(threads);
    auto model = std::make_shared<IlvoDecisionModel>(encoder, agent, *runtime);
    applyWeights(*model, QDir(directory).filePath(QStringLiteral("model.safetensors")));
    return std::make_unique<IlvoEngine>(std::move(model), std::move(words), agent, std::move(runtime));
}

// m_runtime is declared before m_model, and members are destroyed in reverse order, so the engine
// lets go of the model before the runtime it borrows.
IlvoEngine::IlvoEngine(std::shared_ptr<const IlvoNetwork> model, IlvoWords tok, IlvoAgentConfig cfg,
                       std::shared_ptr<ml::Runtime> runtime)
    : m_runtime(std::move(runtime)),
      m_model(std::move(model)),
      m_tok(std::move(tok)),
      m_cfg(std::move(cfg)) {}

std::vector<int32_t> IlvoEngine::descriptionIds(const std::string& description) const {
    // Mask text inside a description would otherwise put a further mask token into the row, where
    // that token introduces an option. build() cleans the question and option texts in the same
    // way.
    return m_tok.ids(replaceAll(description, m_tok.mask, " "));
}

// Lays out one row as cls, question, sep, the options each led by a mask token, sep, description,
// sep. Question and options share the headMaxLen budget, and the description takes what is left of
// maxLen.
IlvoEngine::Prepared IlvoEngine::build(const Question& q, const std::vector<int32_t>& state) const {
    const int64_t B = m_cfg.headMaxLen, M = m_cfg.maxLen;
    std::vector<std::vector<int32_t>> pieces;
    for (const auto& text : q.rendered) {
        std::string spaced = " ";
        spaced += replaceAll(text, m_tok.mask, " ");
        std::vector<int32_t> ids = m_tok.ids(spaced);
        if (static_cast<int64_t>(ids.size()) > kPieceTokens) ids.resize(kPieceTokens);
        // Inserted after the cut so that it always survives. A piece is therefore at most 49
        // tokens long, not 48.
        ids.insert(ids.begin(), m_tok.maskId);
        pieces.push_back(std::move(ids));
    }
    auto room = [&] {
        int64_t used = 0;
        for (const auto& p : pieces) used += static_cast<int64_t>(p.size());
        return B - used;
    };
    int64_t left = room();
    // With too little room left for the question, the options are shortened evenly. For a budget
    // of 192, four full pieces take 4 × 49 = 196 and leave -4. The cut is then (192 - 16) / 4 =
    // 44, the pieces take 176, and 16 tokens are left. The lower limit of 4 keeps each mask token
    // and some text even for a tiny budget.
    if (left <= 15) {
        const int64_t cut =
            std::max<int64_t>(4, (B - 16) / std::max<int64_t>(static_cast<int64_t>(q.options.size()), 1));
        for (auto& p : pieces)
            if (static_cast<int64_t>(p.size()) > cut) p.resize(static_cast<size_t>(cut));
        left = room();
    }
    std::vector<int32_t> question =
        m_tok.ids(q.kind + " question: " + replaceAll(q.instructions, m_tok.mask, " "));
    // The question keeps up to 8 tokens even when `left` is smaller or negative, so a very small
    // budget can be exceeded.
    if (static_cast<int64_t>(question.size()) > std::max<int64_t>(8, left))
        question.resize(static_cast<size_t>(std::max<int64_t>(8, left)));

    Prepared row{{}, {}, q.qtype, q.options, q.kind};
    row.ids.push_back(m_tok.cls);
    row.ids.insert(row.ids.end(), question.begin(), question.end());
    row.ids.push_back(m_tok.sep);
    for (const auto& p : pieces) {
        // The index of the option's mask token, taken before the piece is appended. After a
        // question of 20 tokens, cls is at 0 and sep at 21, so the first marker is 22. If that
        // piece has 11 tokens, the next marker is 33.
        row.markers.push_back(static_cast<int64_t>(row.ids.size()));
        row.ids.insert(row.ids.end(), p.begin(), p.end());
    }
    row.ids.push_back(m_tok.sep);
    // The 1 reserves the closing separator: with maxLen 512 and 120 tokens so far, 391 description
    // tokens fit. The lower limit of 0 keeps the end iterator from falling before the beginning.
    const int64_t keep = std::max<int64_t>(M - static_cast<int64_t>(row.ids.size()) - 1, 0);
    row.ids.insert(row.ids.end(), state.begin(),
                   state.begin() + std::min<int64_t>(keep, static_cast<int64_t>(state.size())));
    row.ids.push_back(m_tok.sep);
    // Takes effect only when question and options alone fill the row. Markers that were cut off go
    // too, and predict() notices the loss because the row then has fewer markers than options.
    if (static_cast<int64_t>(row.ids.size()) > M) row.ids.resize(static_cast<size_t>(M));
    std::erase_if(row.markers, [&](int64_t m) { return m >= M; });
    return row;
}

// Stores the rows one after another in flat arrays, seqLen or optionWidth entries per row. Shorter
// rows are filled up with pad tokens, and the masks hold 1 only for real entries. The four
// questions have 3, 3, 2 and 2 options, so the width is 3 and the yes/no rows get the marker mask
// 1, 1, 0.
IlvoEngine::Batch IlvoEngine::collate(const std::vector<Prepared>& rows) const {
    Batch b;
    for (const auto& r : rows) {
        b.seqLen = std::max<int64_t>(b.seqLen, static_cast<int64_t>(r.ids.size()));
        b.optionWidth = std::max<int64_t>(b.optionWidth, static_cast<int64_t>(r.markers.size()));
    }
    b.optionWidth = std::max<int64_t>(b.optionWidth, 2);
    const size_t n = rows.size();
    b.inputIds.assign(n * static_cast<size_t>(b.seqLen), m_tok.pad);
    b.attentionMask.assign(b.inputIds.size(), 0);
    // Unused slots point at position 0, which is a valid index, and the marker mask tells them
    // from real ones.
    b.markerPos.assign(n * static_cast<size_t>(b.optionWidth), 0);
    b.markerMask.assign(b.markerPos.size(), 0);
    for (size_t r = 0; r < n; ++r) {
        const size_t at = r * static_cast<size_t>(b.seqLen), mat = r * static_cast<size_t>(b.optionWidth);
        for (size_t i = 0; i < rows[r].ids.size(); ++i) {
            b.inputIds[at + i] = rows[r].ids[i];
            b.attentionMask[at + i] = 1;
        }
        for (size_t k = 0; k < rows[r].markers.size(); ++k) {
            b.markerPos[mat + k] = static_cast<int32_t>(rows[r].markers[k]);
            b.markerMask[mat + k] = 1;
        }
    }
    return b;
}

// Builds the key looked up in byOptions: type 0 with three options gives "choice:3-5", type 2 with
// two gives "noul:2". The spelling has to match the keys of "temperature_by_options", or the
// temperature of the kind is used instead.
std::string IlvoEngine::bucket(int32_t qtype, int64_t n) {
    static const char* const kinds[] = {"choice", "score", "noul"};
    const std::string kind = qtype >= 0 && qtype < 3 ? kinds[qtype] : "";
    const char* range = n <= 2 ? "2" : n <= 5 ? "3-5" : n <= 10 ? "6-10" : "11+";
    return kind + ":" + range;
}

std::vector<double> IlvoEngine::softmax(const std::vector<double>& v) {
    if (v.empty()) return {};
    // Subtracting the largest value makes the largest exponent 0, so exp() cannot overflow for
    // finite input and the sum is at least 1. {2, 1, 0} gives about 0.665, 0.245 and 0.090. If the
    // sum is NaN, the comparison below fails and the shares come out equal.
    const double top = *std::max_element(v.begin(), v.end());
    std::vector<double> e(v.size());
    double sum = 0;
    for (size_t i = 0; i < v.size(); ++i) sum += (e[i] = std::exp(v[i] - top));
    for (double& x : e) x = sum > 0 ? x / sum : 1.0 / static_cast<double>(v.size());
    return e;
}

// One minus the entropy relative to its maximum: equal shares give 0, a single certain option
// gives 1, and {0.8, 0.2} gives 1 - 0.500 / 0.693, about 0.28. Fewer than two options return early
// because log(1) = 0 would be the divisor. The floor of 1e-12 keeps log() away from zero.
double IlvoEngine::confidence(const std::vector<double>& p) {
    if (p.size() < 2) return 1;
    double h = 0;
    for (double x : p) h -= x * std::log(std::max(x, 1e-12));
    return std::clamp(1 - h / std::log(static_cast<double>(p.size())), 0.0, 1.0);
}

json IlvoEngine::answer(const std::vector<Prepared>& rows, const IlvoOutputs& out) const {
    // All outputs are checked before an answer is built, so a bad value in one row fails the whole
    // call instead of giving a partial result.
    for (float v : out.scores.values())
        if (!std::isfinite(v)) throw CoreError(QStringLiteral("Ilvo produced a non-finite score"));
    for (float v : out.logits.values())
        if (!std::isfinite(v)) throw CoreError(QStringLiteral("Ilvo produced a non-finite score"));
    const int64_t width = out.scores.cols(), acts = out.logits.cols();
    json answers = json::object();
    for (size_t m = 0; m < rows.size(); ++m) {
        const Prepared& row = rows[m];
        const size_t n = row.markers.size();
        // A temperature for this kind and option count comes before the general one of the kind.
        auto tIt = m_cfg.byOptions.find(bucket(row.qtype, static_cast<int64_t>(n)));
        const double t =
            tIt != m_cfg.byOptions.end() ? tIt->second : m_cfg.temperature.at(static_cast<size_t>(row.qtype));
        std::vector<double> scaled, logits;
        // Only the row's own options are read. A yes/no row in a batch of width 3 leaves its
        // padded third score out of the softmax.
        for (size_t k = 0; k < n && static_cast<int64_t>(k) < width; ++k)
            scaled.push_back(out.scores.row(static_cast<int64_t>(m))[k] / t);
        // With a single output the softmax is 1, so "act_probability" is then 1 whatever the
        // network gave.
        for (int64_t k = 0; k < acts; ++k) logits.push_back(out.logits.row(static_cast<int64_t>(m))[k]);
        const std::vector<double> P = softmax(scaled), R = softmax(logits);
        json a = {{"type", row.kind},
                  {"confidence", round4(confidence(P))},
                  {"answer_confidence", round4(P.empty() ? 1.0 : *std::max_element(P.begin(), P.end()))},
                  {"action", {{"act_probability", round4(R.empty() ? 0.0 : R[0])}}}};
        if (row.kind == "choice") {
            // max_element returns the first of equal values, so on a tie "keep" wins over "review"
            // and "trash".
            const size_t best = static_cast<size_t>(std::max_element(P.begin(), P.end()) - P.begin());
            a["choice"] = best < row.options.size() ? json(row.options[best]) : json();
            json probs = json::object();
            for (size_t i = 0; i < std::min(P.size(), row.options.size()); ++i)
                probs[row.options[i]] = round4(P[i]);
            a["probabilities"] = probs;
        } else if (row.kind == "score") {
            double score = 0;
            // The expected level, not the likeliest one: {0.2, 0.5, 0.3} gives 0.5 + 2 × 0.3 =
            // 1.1.
            for (size_t i = 0; i < P.size(); ++i) score += static_cast<double>(i) * P[i];
            a["score"] = round4(score);
        } else {
            const double p = P.size() >= 2 ? P[1] : 0.0;
            a["noul"] = round4(p);
            // Replaces the entropy-based value set above with the probability of the likelier
            // side: p = 0.3 gives 0.7.
            a["confidence"] = round4(std::max(p, 1 - p));
        }
        answers[questions().at(m).name] = std::move(a);
    }
    return answers;
}

json IlvoEngine::predict(const std::string& description) const {
    const std::vector<int32_t> state = descriptionIds(description);
    std::vector<Prepared> rows;
    std::vector<int32_t> qtype;
    for (const Question& q : questions()) {
        Prepared row = build(q, state);
        // A lost marker means an option without a score, so the call fails before the network
        // runs.
        if (row.markers.size() != q.options.size())
            throw CoreError(QStringLiteral("Ilvo ran out of room for ") + QString::fromStdString(q.name));
        qtype.push_back(row.qtype);
        rows.push_back(std::move(row));
    }
    return answer(rows, m_model->run(collate(rows), qtype));
}
