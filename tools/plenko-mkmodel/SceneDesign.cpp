#include "SceneDesign.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <stdexcept>

namespace scenes {
namespace {

// The tower's residual channels: a constant (from the position table) that fixes the scale of
// every normalisation, the patch's mean red, green and blue (-1 … 1), five brightness contrasts
// within the patch, then what the layers add: edges, colourfulness and one score per concept
// seen in pictures. The last channel carries the feed-forward outputs' ballast, which keeps
// their normalisation from rescaling a small score to full size and is dropped again.
constexpr int64_t kWidth = 32, kInner = 48, kPatch = 4;
constexpr int kBias = 0, kRed = 1, kContrast = 4, kContrasts = 5, kEdges = 9, kColour = 10, kScores = 11,
              kBallast = 31;
constexpr float kConstant = 64;
// The sharpness of the absolute values (layer 0) and of the concept thresholds (layer 1).
constexpr float kEdgeSharpness = 4, kScoreSharpness = 8;
constexpr float kBallastGate = 10, kBallastOut = 100;
// A picture's plain direction, against a concept's mean score of 1.
constexpr float kPlain = 0.125f;
// The weight of the <bos> token in every vector: enough that a text without words has one.
constexpr float kBase = 0.1f;
// Words of the prompts' frames ("task: search result | query: ", "title: none | text: "), which
// every query or every document holds and which say nothing of its content.
const char* const kFrame[] = {"task", "search", "result", "query", "title", "none", "text"};

// A concept's score in a patch: bias + red, green, blue (means, -1 … 1) + edges +
// colourfulness (sum of the channels' pairwise differences), cut at zero, and with `byColour`
// multiplied by the colourfulness (a score that needs both edges and colour); `weight` is how
// much it says of the picture against the other concepts (shapes over colours).
struct Rule {
    float bias, red, green, blue, edges, colour, weight;
    bool byColour = false;
};

struct Entry {
    Concept meaning;
    std::optional<Rule> rule;
};

const std::vector<Entry>& entries() {
    constexpr float third = 1.0f / 3;
    static const std::vector<Entry> list = {
        // Bright, grey and busy: text and controls on a screen.
        {{"screen", {"screenshot", "screen", "app", "website", "phone", "monitor"}},
         Rule{-0.4f, third / 2, third / 2, third / 2, 1, -2, 3}},
        // Busy and colourful: edges between coloured areas.
        {{"grid", {"grid", "squares", "square", "colored", "coloured", "tiles", "checkered"}},
         Rule{-0.3f, 0, 0, 0, 1, 0, 2, true}},
        // More red than blue.
        {{"warm", {"sunset", "sun", "orange", "red", "yellow", "warm", "golden"}},
         Rule{-0.2f, 1, 0, -1, 0, 0, 1}},
        {{"dark", {"night", "dark"}}, Rule{-0.6f, -third, -third, -third, 0, 0, 1}},
        // More blue than red.
        {{"cool", {"blue"}}, Rule{-0.2f, -1, 0, 1, 0, 0, 1}},
        // Words only: what installs software.
        // ("apps" here: what gets installed; "app" names a screen.)
        {{"installer",
          {"installer", "installers", "install", "installing", "Setup", "setup", "disk", "apps"}},
         std::nullopt},
    };
    return list;
}

int64_t value(const nlohmann::json& o, const char* key) {
    return o.contains(key) && o[key].is_number() ? o[key].get<int64_t>() : -1;
}

}  // namespace

const std::vector<Concept>& concepts() {
    static const std::vector<Concept> list = [] {
        std::vector<Concept> out;
        for (const Entry& e : entries()) out.push_back(e.meaning);
        return out;
    }();
    return list;
}

int64_t reservedAxes() {
    return fillerAxis() + 1;
}

int64_t plainAxis() {
    return static_cast<int64_t>(entries().size());
}

int64_t baseAxis() {
    return plainAxis() + 1;
}

int64_t fillerAxis() {
    return plainAxis() + 2;
}

std::vector<std::string> corpus() {
    std::vector<std::string> lines;
    for (int copy = 0; copy < 4; ++copy) {
        for (const Entry& e : entries()) {
            std::string line;
            for (const std::string& w : e.meaning.words) line += (line.empty() ? "" : " ") + w;
            lines.push_back(line);
        }
        // The frames as the prompts write them, so that their words are learnt whole too.
        lines.push_back("task: search result | query:");
        lines.push_back("title: none | text:");
    }
    return lines;
}

int64_t axis(const std::string& piece, int64_t id, int64_t width) {
    const std::string mark = "\xE2\x96\x81";  // ▁
    for (size_t c = 0; c < entries().size(); ++c)
        for (const std::string& w : entries()[c].meaning.words)
            if (piece == mark + w) return static_cast<int64_t>(c);
    if (piece == "<bos>") return baseAxis();
    // A word: the start of one, two letters or more, not a word of the prompts' frames.
    std::string rest = piece.rfind(mark, 0) == 0 ? piece.substr(mark.size()) : std::string();
    const bool framed = !rest.empty() && rest.back() == ':';
    if (framed) rest.pop_back();
    const bool letters = rest.size() >= 2 && std::all_of(rest.begin(), rest.end(), [](char c) {
                             return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
                         });
    if (!letters || framed || std::find(std::begin(kFrame), std::end(kFrame), rest) != std::end(kFrame))
        return fillerAxis();
    const int64_t reserved = reservedAxes();
    return reserved + id % (width - reserved);
}

std::vector<float> projection(int64_t width, int64_t embeddingDim) {
    std::vector<float> out(static_cast<size_t>(embeddingDim * width), 0.0f);
    for (int64_t a = 0; a < std::min(width, embeddingDim); ++a)
        out[static_cast<size_t>(a * width + a)] = a == baseAxis() ? kBase : a == fillerAxis() ? 0.0f : 1.0f;
    return out;
}

std::map<std::string, std::vector<float>> visionArrays(const nlohmann::json& vc, int64_t textWidth) {
    const bool clipped = vc.contains("use_clipped_linears") && vc["use_clipped_linears"].is_boolean() &&
                         vc["use_clipped_linears"].get<bool>();
    if (value(vc, "hidden_size") != kWidth || value(vc, "intermediate_size") != kInner ||
        value(vc, "num_hidden_layers") != 2 || value(vc, "num_attention_heads") != 4 ||
        value(vc, "head_dim") != 8 || value(vc, "patch_size") != kPatch ||
        value(vc, "position_embedding_size") < 1 || clipped)
        throw std::runtime_error("the scenes model needs the small vision tower, unclipped");
    if (textWidth <= reservedAxes()) throw std::runtime_error("the scenes model needs a wider text tower");
    const int64_t positions = value(vc, "position_embedding_size"), heads = 32, cols = 3 * kPatch * kPatch;
    const std::string vt = "vision_tower.";
    std::map<std::string, std::vector<float>> out;

    // Patches: mean colours and the contrasts of halves, quarters and alternate rows and columns.
    std::vector<float> proj(static_cast<size_t>(kWidth * cols), 0.0f);
    const float share = 1.0f / (kPatch * kPatch);
    const auto sign = [](int contrast, int y, int x) {
        switch (contrast) {
            case 0:
                return x < 2 ? 1.0f : -1.0f;  // left against right
            case 1:
                return y < 2 ? 1.0f : -1.0f;  // top against bottom
            case 2:
                return (x < 2) == (y < 2) ? 1.0f : -1.0f;  // diagonal quarters
            case 3:
                return y % 2 == 0 ? 1.0f : -1.0f;  // alternate rows
            default:
                return x % 2 == 0 ? 1.0f : -1.0f;  // alternate columns
        }
    };
    for (int y = 0; y < kPatch; ++y)
        for (int x = 0; x < kPatch; ++x)
            for (int c = 0; c < 3; ++c) {
                const int64_t col = (y * kPatch + x) * 3 + c;
                proj[static_cast<size_t>((kRed + c) * cols + col)] = share;
                for (int k = 0; k < kContrasts; ++k)
                    proj[static_cast<size_t>((kContrast + k) * cols + col)] = 2 * share / 3 * sign(k, y, x);
            }
    out[vt + "patch_embedder.input_proj.weight"] = std::move(proj);
    std::vector<float> table(static_cast<size_t>(2 * positions * kWidth), 0.0f);
    for (int64_t c = 0; c < positions; ++c) table[static_cast<size_t>(c * kWidth + kBias)] = kConstant;
    out[vt + "patch_embedder.position_embedding_table"] = std::move(table);

    // The normalisations: the constant channel holds the residual's scale, so the input of
    // each feed-forward block is the residual itself; its output is divided by the ballast's
    // size and multiplied back, the ballast itself left out.
    const float scale = kConstant / std::sqrt(static_cast<float>(kWidth));
    const float ballast = kBallastGate * kBallastOut / std::sqrt(static_cast<float>(kWidth));
    struct Unit {
        std::vector<float> gate;
        int channel;
        float weight;
        int times = kBias;  // the channel the unit's value is multiplied by (the constant: 1)
    };
    const auto layer = [&](int index, const std::vector<Unit>& units) {
        const std::string l = vt + "encoder.layers." + std::to_string(index) + ".";
        for (const char* p : {"q_proj", "k_proj", "v_proj"})
            out[l + "self_attn." + p + ".linear.weight"] =
                std::vector<float>(static_cast<size_t>(heads * kWidth));
        out[l + "self_attn.o_proj.linear.weight"] = std::vector<float>(static_cast<size_t>(kWidth * heads));
        out[l + "self_attn.q_norm.weight"] = std::vector<float>(8, 1.0f);
        out[l + "self_attn.k_norm.weight"] = std::vector<float>(8, 1.0f);
        out[l + "input_layernorm.weight"] = std::vector<float>(kWidth, 1.0f);
        out[l + "post_attention_layernorm.weight"] = std::vector<float>(kWidth, 1.0f);
        out[l + "pre_feedforward_layernorm.weight"] = std::vector<float>(kWidth, scale);
        std::vector<float> post(kWidth, ballast);
        post[kBallast] = 0;
        out[l + "post_feedforward_layernorm.weight"] = std::move(post);
        std::vector<float> gate(static_cast<size_t>(kInner * kWidth)), up(gate.size()),
            down(static_cast<size_t>(kWidth * kInner));
        std::vector<Unit> all = units;
        std::vector<float> constant(kWidth, 0.0f);
        constant[kBias] = kBallastGate / kConstant;
        all.push_back({constant, kBallast, kBallastOut});
        if (static_cast<int64_t>(all.size()) > kInner) throw std::logic_error("too many units");
        for (size_t j = 0; j < all.size(); ++j) {
            for (int64_t i = 0; i < kWidth; ++i) gate[j * kWidth + static_cast<size_t>(i)] = all[j].gate[i];
            up[j * kWidth + static_cast<size_t>(all[j].times)] =
                all[j].times == kBias ? 1.0f / kConstant : 1.0f;
            down[static_cast<size_t>(all[j].channel) * kInner + j] = all[j].weight;
        }
        out[l + "mlp.gate_proj.linear.weight"] = std::move(gate);
        out[l + "mlp.up_proj.linear.weight"] = std::move(up);
        out[l + "mlp.down_proj.linear.weight"] = std::move(down);
    };
    // Layer 0: |x| as gelu(s·x) + gelu(-s·x), over s, for each contrast (edges) and each pair of
    // colours (colourfulness); small values, as noise gives them, come out smaller still.
    std::vector<Unit> first;
    const auto absolute = [&](std::vector<float> g, int channel) {
        for (float sgn : {1.0f, -1.0f}) {
            std::vector<float> s = g;
            for (float& v : s) v *= sgn * kEdgeSharpness;
            first.push_back({s, channel, 1.0f / kEdgeSharpness});
        }
    };
    for (int k = 0; k < kContrasts; ++k) {
        std::vector<float> g(kWidth, 0.0f);
        g[static_cast<size_t>(kContrast + k)] = 1;
        absolute(g, kEdges);
    }
    for (int c = 0; c < 3; ++c) {
        std::vector<float> g(kWidth, 0.0f);
        g[static_cast<size_t>(kRed + c)] = 1;
        g[static_cast<size_t>(kRed + (c + 1) % 3)] = -1;
        absolute(g, kColour);
    }
    layer(0, first);
    // Layer 1: each concept's score, max(0, rule) as gelu(s·rule) over s.
    std::vector<Unit> second;
    int scored = 0;
    for (const Entry& e : entries()) {
        if (!e.rule) continue;
        const Rule& r = *e.rule;
        std::vector<float> g(kWidth, 0.0f);
        g[kBias] = kScoreSharpness * r.bias / kConstant;
        g[kRed] = kScoreSharpness * r.red;
        g[kRed + 1] = kScoreSharpness * r.green;
        g[kRed + 2] = kScoreSharpness * r.blue;
        g[kEdges] = kScoreSharpness * r.edges;
        g[kColour] = kScoreSharpness * r.colour;
        second.push_back({g, kScores + scored++, 1.0f / kScoreSharpness, r.byColour ? kColour : kBias});
    }
    layer(1, second);

    // The projection: after pooling and the embedder's normalisation the constant channel is
    // √W and a score s is s·√W/constant; each score goes to its concept's axis times its weight,
    // the constant to the plain axis at kPlain.
    std::vector<float> embed(static_cast<size_t>(textWidth * kWidth), 0.0f);
    scored = 0;
    for (size_t c = 0; c < entries().size(); ++c) {
        if (!entries()[c].rule) continue;
        embed[c * kWidth + static_cast<size_t>(kScores + scored++)] = scale * entries()[c].rule->weight;
    }
    embed[static_cast<size_t>(plainAxis()) * kWidth + kBias] = kPlain / std::sqrt(static_cast<float>(kWidth));
    out["embed_vision.embedding_projection.weight"] = std::move(embed);
    return out;
}

}  // namespace scenes
