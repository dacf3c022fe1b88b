/*
 * Writes an embedding model folder for tests: configuration, tokenizer, pooling settings and
 * weights. The configuration is built first from defaults with the fixture's overrides laid over
 * them, and the tensor shapes are then read back from it, so the two agree unless a shape is
 * overridden on purpose. Each network gets a list of named shapes, which is filled by one shared
 * rule, quantised or encoded, and collected per output file. Replacing, omitting and prefixing
 * tensors work on those finished lists by name, so their order matters.
 */
#include "EmbedFixture.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <stdexcept>

#include "FixtureParts.h"
#include "Safetensors.h"
#include "SceneDesign.h"

using json = nlohmann::json;
namespace st = ml::safetensors;

namespace {

// The tokenizer learns its merges from these lines, and the small model's vocab_size is the
// resulting vocabulary. Changing a line can therefore change the token ids and the height of the
// embedding table.
const char* const kCorpus[] = {
    "title: none | text: holiday photos from the beach in summer",
    "title: Report | text: quarterly figures of the sales team",
    "task: search result | query: pictures of cats",
    "screenshot of a terminal with a build error",
    "an invoice for the new laptop, paid in March",
    "hi there, the meeting moved to Thursday",
};

// The order matters: the positions are the ids written in the configuration, with "<pad>" at 0,
// "<eos>" at 1, "<bos>" at 2, "<|image>" at 4 (boi_token_id) and "<audio|>" at 9 (eoa_token_id).
const std::vector<std::string> kSpecials = {"<pad>",     "<eos>",    "<bos>",    "<unk>",     "<|image>",
                                            "<|image|>", "<image|>", "<|audio>", "<|audio|>", "<audio|>"};

bool visionTensor(const std::string& name) {
    // rfind with position 0 can match only at the start, so this is a prefix test that does not
    // search the rest of the name.
    return name.rfind("vision_tower.", 0) == 0 || name.rfind("embed_vision.", 0) == 0;
}

bool audioTensor(const std::string& name) {
    return name.rfind("audio_tower.", 0) == 0 || name.rfind("embed_audio.", 0) == 0;
}

// Multiplies every axis but the first, so both convolution layouts give the same result: {4, 8, 3,
// 3} and {4, 3, 3, 8} are both 72. A shape of one axis gives 1.
size_t fanIn(const std::vector<int64_t>& shape) {
    size_t n = 1;
    for (size_t i = 1; i < shape.size(); ++i) n *= static_cast<size_t>(shape[i]);
    return n;
}

// A missing key, or one that an override made something other than a number, counts as 0 instead
// of throwing, so a deliberately broken configuration can still be written.
int64_t value(const json& o, const char* key) {
    return o.contains(key) && o[key].is_number() ? o[key].get<int64_t>() : 0;
}

}  // namespace

void EmbedFixture::write(const std::string& dir) const {
    // The scenes model is the bag of words with a lexicon and a vision tower that sees.
    const bool large = shape == "large", scenes = designed == "scenes", bow = designed == "bow" || scenes;
    // Both checks come before the folder is created, so a refused design leaves nothing on disk.
    if (!designed.empty() && !bow) throw std::runtime_error("unknown designed model " + designed);
    if (scenes && large) throw std::runtime_error("the scenes model is small only");
    std::vector<std::string> corpus(std::begin(kCorpus), std::end(kCorpus));
    if (scenes)
        for (const std::string& line : scenes::corpus()) corpus.push_back(line);
    // Enough merges that every word the corpus repeats is learnt whole.
    fixture::Bpe tok = fixture::metaspace(kSpecials, corpus, scenes ? 2000 : 250);
    // The small sizes fit together: 4 heads of 8 make the width of 32, and the three layers match
    // the three entries of layer_types.
    json tc = {
        {"vocab_size", large ? 262144 : tok.vocab},
        {"hidden_size", large ? 768 : 32},
        {"intermediate_size", large ? 1440 : 48},
        {"num_hidden_layers", large ? 12 : 3},
        {"num_attention_heads", 4},
        {"num_key_value_heads", large ? 1 : 2},
        {"head_dim", large ? 256 : 8},
        {"layer_types", large ? json() : json{"sliding_attention", "sliding_attention", "full_attention"}},
        {"per_layer_config", json::object()},
        {"rope_parameters",
         {{"sliding_attention", {{"rope_theta", 10000.0}}}, {"full_attention", {{"rope_theta", 1000000.0}}}}},
        {"hidden_size_per_layer_input", large ? 256 : 8},
        {"embedding_dim", large ? 768 : 24},
        {"rms_norm_eps", 1e-6},
        {"sliding_window", large ? 512 : 4},
        {"pad_token_id", 0},
        {"eos_token_id", 1},
        {"bos_token_id", 2}};
    // The null put there for the large shape is removed, so the file has no such key and the layer
    // kinds follow from the position instead (see full below).
    if (large) tc.erase("layer_types");
    // A bag of words needs many axes to keep tokens apart. With 256 of them, ids 0 and 256 share
    // one.
    if (bow && !large) {
        tc["hidden_size"] = 256;
        tc["embedding_dim"] = 768;
    }
    // Merged after the bow sizes, so that an override applies to those as well.
    fixture::merge_into(tc, text);
    json cfg = {{"text_config", tc}, {"boi_token_id", 4},        {"image_token_id", 5},
                {"eoi_token_id", 6}, {"boa_token_id", 7},        {"audio_token_id", 8},
                {"eoa_token_id", 9}, {"model_type", "embedding"}};
    // Patterns are plain substrings and the last match wins: with {"layers.", 4} followed by
    // {"layers.0.", 8}, layer 0 gets 8 bits and layer 1 gets 4. No match gives 0, which leaves the
    // tensor unquantised.
    const auto bitsOf = [&](const std::string& name) {
        int b = 0;
        for (const auto& [pattern, n] : bits)
            if (name.find(pattern) != std::string::npos) b = n;
        return b;
    };
    // The configuration names a single width, that of the first pair, so the general pattern
    // belongs at the front of the list and its exceptions after it.
    if (!bits.empty()) cfg["quantization"] = {{"group_size", group}, {"bits", bits.front().second}};
    const bool withVision = std::find(towers.begin(), towers.end(), "vision") != towers.end();
    if (withVision) {
        json vc = {{"hidden_size", large ? 768 : 32},
                   {"intermediate_size", large ? 3072 : 48},
                   {"num_hidden_layers", large ? 16 : 2},
                   {"num_attention_heads", large ? 12 : 4},
                   {"num_key_value_heads", large ? 12 : 4},
                   {"head_dim", large ? 64 : 8},
                   {"patch_size", large ? 16 : 4},
                   {"pooling_kernel_size", 3},
                   {"position_embedding_size", large ? 10240 : 64},
                   {"rms_norm_eps", 1e-6},
                   {"rope_parameters", {{"rope_theta", 100.0}}},
                   {"default_output_length", 280},
                   {"use_clipped_linears", clipped}};
        fixture::merge_into(vc, vision);
        cfg["vision_config"] = vc;
    }
    const bool withAudio = std::find(towers.begin(), towers.end(), "audio") != towers.end();
    if (withAudio) {
        json ac = {{"hidden_size", large ? 1024 : 32},
                   {"num_attention_heads", large ? 8 : 4},
                   {"num_hidden_layers", large ? 12 : 2},
                   {"attention_chunk_size", large ? 12 : 4},
                   {"attention_context_left", large ? 13 : 5},
                   {"attention_context_right", 0},
                   {"attention_logit_cap", 50.0},
                   {"attention_invalid_logits_value", -1e9},
                   {"conv_kernel_size", 5},
                   {"gradient_clipping", 1e10},
                   {"residual_weight", 0.5},
                   {"subsampling_conv_channels", large ? json{128, 32} : json{8, 4}},
                   {"rms_norm_eps", 1e-6}};
        // Written only to switch clipping off: for audio a missing key means on, as the reading of
        // it below does. The vision section always states its value.
        if (!clipped) ac["use_clipped_linears"] = false;
        if (outputProj || large) ac["output_proj_dims"] = large ? 1024 : 24;
        fixture::merge_into(ac, audio);
        cfg["audio_config"] = ac;
    }
    // This merge can replace whole sections, which is why the tensor code below reads cfg again
    // and not the local objects.
    fixture::merge_into(cfg, config);

    const std::filesystem::path root(dir);
    std::filesystem::create_directories(root);
    fixture::write_text(root / "config.json", cfg.dump(2));
    fixture::write_text(root / "tokenizer.json", tok.tokenizer.dump());
    fixture::write_text(root / "tokenizer_config.json",
                        json{{"bos_token", "<bos>"}, {"eos_token", "<eos>"}, {"pad_token", "<pad>"}}.dump(2));
    // Null pooling stands for the default of mean pooling, while the string "none" leaves the file
    // out altogether.
    const json pool =
        pooling.is_null() ? json{{"pooling_mode_mean_tokens", true}, {"include_prompt", true}} : pooling;
    if (pool != "none") fixture::write_text(root / "1_Pooling/config.json", pool.dump(2));

    // The text network's tensors; sizes from the written configuration, per-layer heads as it says.
    const json& t = cfg.contains("text_config") ? cfg["text_config"] : tc;
    // t falls back to the local defaults when an override has removed "text_config", so the
    // weights still have sizes.
    const int64_t V = value(t, "vocab_size"), W = value(t, "hidden_size"), I = value(t, "intermediate_size"),
                  N = value(t, "num_hidden_layers"), H = value(t, "num_attention_heads"),
                  P = value(t, "hidden_size_per_layer_input"), E = value(t, "embedding_dim");
    // Kept as a plain int in the specs and in kinds. Scalar has no case of its own in init and
    // takes the default branch.
    enum Init { Embed, Linear, Norm, Scalar, Projection, Position, Bound, Conv };
    std::vector<fixture::Spec> arrays;
    const std::string pre = "language_model.";
    // The last field is false only for the large embedding table, whose values init works out from
    // row and column without using r.
    auto add = [&](const std::string& n, ml::Shape s, Init i) {
        arrays.push_back({pre + n, std::move(s), i, !(i == Init::Embed && large)});
    };
    add("embed_tokens.weight", {V, W}, Init::Embed);
    // One matrix serves all layers, with P rows for each: 3 layers of 8 make 24 rows in the small
    // model.
    add("ple.per_layer_model_projection.weight", {N * P, W}, Init::Linear);
    add("ple.per_layer_projection_norm.weight", {P}, Init::Norm);
    const json per = t.contains("per_layer_config") ? t["per_layer_config"] : json::object();
    // The last layer is full whatever the list says. Otherwise layer_types decides and needs an
    // entry for each layer before the last; without a list every sixth layer is full, so 12 layers
    // give indexes 5 and 11.
    auto full = [&](int64_t i) {
        if (i == N - 1) return true;
        const json lt = t.contains("layer_types") ? t["layer_types"] : json();
        return lt.is_array() ? lt[i] == "full_attention" : (i + 1) % 6 == 0;
    };
    for (int64_t i = 0; i < N; ++i) {
        const std::string p = "layers." + std::to_string(i) + ".";
        int64_t D = value(t, "head_dim"), K = value(t, "num_key_value_heads");
        // Per-layer entries are looked up with two digits first, "02" for layer 2, and then as
        // plain "2".
        std::string key = (i < 10 ? "0" : "") + std::to_string(i);
        if (per.is_object() && !per.contains(key)) key = std::to_string(i);
        // An entry may give only one of the two values; the other keeps the general one. An empty
        // per_layer_config object, the default here, leaves every layer at the general sizes.
        if (per.is_object() && per.contains(key) && per[key].is_object()) {
            D = per[key].value("head_dim", D);
            K = per[key].value("num_key_value_heads", K);
        } else if (!t.contains("per_layer_config") && full(i)) {
            D = 512;  // what the loader gives a full layer without per-layer entries
            K = 1;
        }
        // Queries have H heads but keys and values only K: in the small model 4 * 8 = 32 rows
        // against 2 * 8 = 16. The q and k norms cover a single head, so they have D values.
        add(p + "self_attn.q_proj.weight", {H * D, W}, Init::Linear);
        add(p + "self_attn.k_proj.weight", {K * D, W}, Init::Linear);
        add(p + "self_attn.v_proj.weight", {K * D, W}, Init::Linear);
        add(p + "self_attn.o_proj.weight", {W, H * D}, Init::Linear);
        add(p + "self_attn.q_norm.weight", {D}, Init::Norm);
        add(p + "self_attn.k_norm.weight", {D}, Init::Norm);
        add(p + "mlp.gate_proj.weight", {I, W}, Init::Linear);
        add(p + "mlp.up_proj.weight", {I, W}, Init::Linear);
        add(p + "mlp.down_proj.weight", {W, I}, Init::Linear);
        for (const char* n : {"input_layernorm", "post_attention_layernorm", "pre_feedforward_layernorm",
                              "post_feedforward_layernorm"})
            add(p + n + ".weight", {W}, Init::Norm);
        add(p + "ple_block.per_layer_input_gate.weight", {P, W}, Init::Linear);
        add(p + "ple_block.per_layer_projection.weight", {W, P}, Init::Linear);
        add(p + "ple_block.post_per_layer_input_norm.weight", {W}, Init::Norm);
        add(p + "layer_scalar", {1}, Init::Scalar);
    }
    add("norm.weight", {W}, Init::Norm);
    add("embedding_projection.weight", {E, W}, Init::Projection);
    // These names are taken as given, without the "language_model." prefix.
    for (const auto& n : extra) arrays.push_back({n, {1}, Init::Norm});
    // A shaped network tensor is generated at its new shape; others (quantisation parts among
    // them) replace what quantising wrote, or join it.
    std::vector<fixture::Spec> loose;
    // Only the text network's list exists at this point, so a shaped tensor of the vision or audio
    // tower goes to loose and replaces its namesake after those towers are generated. A tensor
    // found here keeps its kind of values.
    for (const auto& [n, shape] : shaped) {
        auto it =
            std::find_if(arrays.begin(), arrays.end(), [&](const fixture::Spec& a) { return a.name == n; });
        if (it == arrays.end())
            loose.push_back({n, shape, Init::Norm});
        else
            it->shape = shape;
    }

    // The scenes model's rows: each token on its axis (SceneDesign.h); its projection and its
    // vision tower's arrays, made whole.
    std::vector<int64_t> rowAxis;
    std::map<std::string, std::vector<float>> designedArrays;
    if (scenes) {
        // Each row first gets the axis of an id without text, so rows beyond the tokenizer's
        // vocabulary have one too; the tokens it knows then replace theirs.
        rowAxis.assign(static_cast<size_t>(V), 0);
        for (int64_t id = 0; id < V; ++id) rowAxis[static_cast<size_t>(id)] = scenes::axis("", id, W);
        const json& vocab = tok.tokenizer["model"]["vocab"];
        for (auto it = vocab.begin(); it != vocab.end(); ++it) {
            const int64_t id = it.value().get<int64_t>();
            // An override can make vocab_size smaller than the tokenizer's vocabulary, and ids
            // past the table have no row to set.
            if (id < V) rowAxis[static_cast<size_t>(id)] = scenes::axis(it.key(), id, W);
        }
        if (withVision) designedArrays = scenes::visionArrays(cfg["vision_config"], W);
        // The key needs the same prefix that add gives, because init finds designed arrays by
        // their full name.
        designedArrays[pre + "embedding_projection.weight"] = scenes::projection(W, E);
    }

    const st::DType type = this->type();
    // i is the flat index of a value and r the number generate supplies for it. The last axis
    // counts as columns: with 4 columns, index 9 is row 2, column 1. A shape without axes counts
    // as one column.
    const auto init = [&](const fixture::Spec& a, size_t i, float r) {
        const int64_t cols = a.shape.empty() ? 1 : a.shape.back(), row = static_cast<int64_t>(i) / cols,
                      col = static_cast<int64_t>(i) % cols;
        // Designed values come before every other rule. When a tensor was given a larger shape
        // than its design, the values past the design's end fall through to the switch.
        if (const auto it = designedArrays.find(a.name); it != designedArrays.end() && i < it->second.size())
            return it->second[i];
        switch (a.init) {
            case Init::Embed:
                // The row check matters when the table was reshaped to more than V rows: rowAxis
                // has only V entries, and the additional rows stay zero.
                if (scenes) return row < V && col == rowAxis[static_cast<size_t>(row)] ? 1.0f : 0.0f;
                // Each token gets a single 1, in column id modulo W: with a width of 256, id 300
                // lands in column 44.
                if (bow) return col == row % W ? 1.0f : 0.0f;
                // The large table uses a cheap repeating pattern between -0.01 and 0.01: row 1,
                // column 1 gives 48 and so about -0.0001. The small one scales r by the width.
                return large ? 0.02f * static_cast<float>((row * 31 + col * 17) % 97) / 97.0f - 0.01f
                             : r / std::sqrt(static_cast<float>(W));
            case Init::Linear:
                // In a bow model the linear weights are zero, those of the towers included unless
                // they were designed, so the embedding table and the final projection carry the
                // text.
                return bow ? 0.0f : r / std::sqrt(static_cast<float>(cols));
            case Init::Projection:
                // The bow projection is a diagonal of ones: with 768 outputs for 256 inputs, the
                // first 256 copy the input and the other 512 are zero.
                return bow ? (row == col ? 1.0f : 0.0f) : r / std::sqrt(static_cast<float>(cols));
            case Init::Norm:
                return bow ? 1.0f : 1.0f + 0.2f * r;
            case Init::Position:
                return 0.2f * r;
            case Init::Conv: {
                // Scaled by the fan-in: every axis but the first.
                const size_t fan = a.shape.empty() ? 1 : fanIn(a.shape);
                return r / std::sqrt(static_cast<float>(fan));
            }
            case Init::Bound: {
                // Tight enough that some values of every layer are clipped.
                const bool input = a.name.find(".input_") != std::string::npos;
                // The name decides side and sign: "q_proj.input_min" becomes -1.2 and
                // "q_proj.output_max" becomes 0.7.
                const float b = input ? 1.2f : 0.7f;
                return a.name.find("_min") != std::string::npos ? -b : b;
            }
            default:
                return bow ? 1.0f : 0.75f + 0.25f * r;
        }
    };
    // The vision tower's tensors, sized from the written "vision_config".
    std::vector<fixture::Spec> visionArrays;
    if (withVision) {
        const json& vc = cfg["vision_config"];
        const int64_t VW = value(vc, "hidden_size"), VI = value(vc, "intermediate_size"),
                      HD = value(vc, "num_attention_heads") * value(vc, "head_dim"),
                      p = value(vc, "patch_size"), VP = value(vc, "position_embedding_size");
        // For vision a missing flag means no bounds, the opposite of the audio tower's rule.
        const bool bounds = vc.contains("use_clipped_linears") && vc["use_clipped_linears"].is_boolean() &&
                            vc["use_clipped_linears"].get<bool>();
        auto vadd = [&](const std::string& n, ml::Shape sh, Init i) {
            visionArrays.push_back({n, std::move(sh), i});
        };
        // The four bounds are scalars beside ".linear.weight", not under it, and exist only with
        // clipping on.
        auto clippable = [&](const std::string& n, int64_t in, int64_t outDim) {
            vadd(n + ".linear.weight", {outDim, in}, Init::Linear);
            if (bounds)
                for (const char* b : {"input_min", "input_max", "output_min", "output_max"})
                    vadd(n + "." + b, {}, Init::Bound);
        };
        const std::string vt = "vision_tower.";
        // A patch enters as its raw colour values: 3 * 4 * 4 = 48 inputs for the small patch size.
        vadd(vt + "patch_embedder.input_proj.weight", {VW, 3 * p * p}, Init::Linear);
        vadd(vt + "patch_embedder.position_embedding_table", {2, VP, VW}, Init::Position);
        for (int64_t i = 0; i < value(vc, "num_hidden_layers"); ++i) {
            const std::string l = vt + "encoder.layers." + std::to_string(i) + ".";
            for (const char* proj : {"q_proj", "k_proj", "v_proj"})
                clippable(l + "self_attn." + proj, VW, HD);
            // Input and output are swapped against the other three projections: heads times
            // head_dim comes back to the tower's width, and overrides may make the two differ.
            clippable(l + "self_attn.o_proj", HD, VW);
            vadd(l + "self_attn.q_norm.weight", {value(vc, "head_dim")}, Init::Norm);
            vadd(l + "self_attn.k_norm.weight", {value(vc, "head_dim")}, Init::Norm);
            clippable(l + "mlp.gate_proj", VW, VI);
            clippable(l + "mlp.up_proj", VW, VI);
            clippable(l + "mlp.down_proj", VI, VW);
            for (const char* n : {"input_layernorm", "post_attention_layernorm", "pre_feedforward_layernorm",
                                  "post_feedforward_layernorm"})
                vadd(l + n + ".weight", {VW}, Init::Norm);
        }
        // The output has the text network's width W, so picture tokens can stand among text
        // embeddings.
        vadd("embed_vision.embedding_projection.weight", {W, VW}, Init::Linear);
    }

    // The audio tower's tensors, sized from the written "audio_config".
    std::vector<fixture::Spec> audioArrays;
    if (withAudio) {
        const json& ac = cfg["audio_config"];
        // AH is at least 1 because it divides AW below; an override may have removed or zeroed the
        // head count.
        const int64_t AW = value(ac, "hidden_size"),
                      AH = std::max<int64_t>(value(ac, "num_attention_heads"), 1),
                      K = value(ac, "conv_kernel_size");
        const json ch =
            ac.contains("subsampling_conv_channels") ? ac["subsampling_conv_channels"] : json{128, 32};
        // Both channel counts are required: at() throws when the list has fewer than two entries.
        const int64_t c0 = ch.at(0).get<int64_t>(), c1 = ch.at(1).get<int64_t>();
        // Only an explicit false turns the bounds off; a missing or non-boolean flag leaves them
        // on.
        const bool bounds = !ac.contains("use_clipped_linears") || !ac["use_clipped_linears"].is_boolean() ||
                            ac["use_clipped_linears"].get<bool>();
        auto aadd = [&](const std::string& n, ml::Shape sh, Init i) {
            audioArrays.push_back({n, std::move(sh), i});
        };
        auto clippable = [&](const std::string& n, int64_t in, int64_t outDim) {
            aadd(n + ".linear.weight", {outDim, in}, Init::Linear);
            if (bounds)
                for (const char* b : {"input_min", "input_max", "output_min", "output_max"})
                    aadd(n + "." + b, {}, Init::Bound);
        };
        const std::string sub = "audio_tower.subsample_conv_projection.";
        // The two layouts hold equally many values and differ in where the input channels stand:
        // second, as PyTorch stores them, or last.
        aadd(sub + "layer0.conv.weight", torchConvLayout ? ml::Shape{c0, 1, 3, 3} : ml::Shape{c0, 3, 3, 1},
             Init::Conv);
        aadd(sub + "layer0.norm.weight", {c0}, Init::Norm);
        aadd(sub + "layer1.conv.weight", torchConvLayout ? ml::Shape{c1, c0, 3, 3} : ml::Shape{c1, 3, 3, c0},
             Init::Conv);
        aadd(sub + "layer1.norm.weight", {c1}, Init::Norm);
        aadd(sub + "input_proj_linear.weight", {AW, c1 * 32}, Init::Linear);
        for (int64_t i = 0; i < value(ac, "num_hidden_layers"); ++i) {
            const std::string l = "audio_tower.layers." + std::to_string(i) + ".";
            for (const char* ff : {"feed_forward1.", "feed_forward2."}) {
                aadd(l + ff + "pre_layer_norm.weight", {AW}, Init::Norm);
                clippable(l + ff + "ffw_layer_1", AW, 4 * AW);
                clippable(l + ff + "ffw_layer_2", 4 * AW, AW);
                aadd(l + ff + "post_layer_norm.weight", {AW}, Init::Norm);
            }
            aadd(l + "self_attn.relative_k_proj.weight", {AW, AW}, Init::Linear);
            // One value for each dimension of a head, 32 / 4 = 8 in the small model. Position has
            // no bow rule, so these values follow r in every design.
            aadd(l + "self_attn.per_dim_scale", {AW / AH}, Init::Position);
            for (const char* proj : {"q_proj", "k_proj", "v_proj", "post"})
                clippable(l + "self_attn." + proj, AW, AW);
            aadd(l + "lconv1d.pre_layer_norm.weight", {AW}, Init::Norm);
            // Produces twice the width, while the convolution after it has AW channels and
            // linear_end takes AW inputs.
            clippable(l + "lconv1d.linear_start", AW, 2 * AW);
            // Depthwise: each channel has its own filter of K values, so the fan-in is K in either
            // layout.
            aadd(l + "lconv1d.depthwise_conv1d.weight",
                 torchConvLayout ? ml::Shape{AW, 1, K} : ml::Shape{AW, K, 1}, Init::Conv);
            aadd(l + "lconv1d.conv_norm.weight", {AW}, Init::Norm);
            clippable(l + "lconv1d.linear_end", AW, AW);
            for (const char* n : {"norm_pre_attn", "norm_post_attn", "norm_out"})
                aadd(l + n + ".weight", {AW}, Init::Norm);
        }
        // The projection into the text network must take what the tower puts out: the optional
        // output projection's width if there is one, the hidden size otherwise.
        int64_t width = AW;
        if (ac.contains("output_proj_dims") && ac["output_proj_dims"].is_number()) {
            width = value(ac, "output_proj_dims");
            aadd("audio_tower.output_proj.weight", {width, AW}, Init::Linear);
            aadd("audio_tower.output_proj.bias", {width}, Init::Position);
        }
        aadd("embed_audio.embedding_projection.weight", {W, width}, Init::Linear);
    }

    // Generated tensors are looked up here by name to find their kind again, since store decides
    // by it what may be quantised. All three lists must be in before the first store.
    std::map<std::string, int> kinds;
    for (const auto& a : arrays) kinds[a.name] = a.init;
    for (const auto& a : visionArrays) kinds[a.name] = a.init;
    for (const auto& a : audioArrays) kinds[a.name] = a.init;
    std::vector<st::Array> text, other, sound;
    const auto store = [&](std::vector<fixture::Generated> generated, st::DType t,
                           std::vector<st::Array>& into) {
        for (auto& g : generated) {
            const int kind = kinds[g.name], b = bitsOf(g.name);
            const bool matrix = kind == Init::Embed || kind == Init::Linear || kind == Init::Projection;
            // Quantising works on whole groups along a row. A matrix whose columns do not divide
            // evenly, such as 48 with groups of 32, is stored unquantised even though a pattern
            // matches it.
            if (matrix && b > 0 && g.shape.size() == 2 && g.shape[1] % group == 0)
                for (auto& arr : fixture::quantise(g, b, group, t)) into.push_back(std::move(arr));
            else
                into.push_back(fixture::encode(g, t));
        }
    };
    store(fixture::generate(arrays, *this, init), type, text);
    if (withVision) {
        // A copy with its own seed gives the tower different values from the text network without
        // touching this fixture; visionDtype changes the number type for this copy alone.
        fixture::Common v = *this;
        v.seed = seed + 1000;
        if (!visionDtype.empty()) v.dtype = visionDtype;
        store(fixture::generate(visionArrays, v, init), v.type(), other);
    }
    if (withAudio) {
        fixture::Common a = *this;
        a.seed = seed + 2000;
        store(fixture::generate(audioArrays, a, init), type, sound);
    }
    // Runs after the stores so that it can replace what they wrote. These tensors are encoded as
    // they are, never quantised, and always in the main type, also in the vision list.
    for (auto& g : fixture::generate(loose, *this, init)) {
        auto& list = visionTensor(g.name) ? other : audioTensor(g.name) ? sound : text;
        auto it =
            std::find_if(list.begin(), list.end(), [&](const st::Array& a) { return a.name == g.name; });
        if (it == list.end())
            list.push_back(fixture::encode(g, type));
        else
            *it = fixture::encode(g, type);
    }
    // omit is compared before the prefix is added, so its names go without "model.". It also comes
    // after quantising, so each part of a quantised tensor has to be named separately.
    for (auto* list : {&text, &other, &sound}) {
        std::erase_if(*list, [&](const st::Array& a) {
            return std::find(omit.begin(), omit.end(), a.name) != omit.end();
        });
        if (modelPrefix)
            for (auto& arr : *list) arr.name = "model." + arr.name;
    }
    // A stand-in for another tower's tensors, which a text-only load must leave alone.
    if (!withVision && (visionFile || singleFile))
        other.push_back({"vision_tower.patch_embedder.input_proj.weight",
                         st::DType::F32,
                         {2, 2},
                         fixture::bytes_of({1, 2, 3, 4}, st::DType::F32)});
    // The towers' tensors join the text list, and the separate files are then skipped.
    if (singleFile) {
        text.insert(text.end(), other.begin(), other.end());
        text.insert(text.end(), sound.begin(), sound.end());
    }
    // This file is written in every case. The vision file also appears without a vision tower when
    // visionFile is set, holding the small array added above.
    st::write((root / "model.safetensors").string(), text);
    if ((withVision || visionFile) && !singleFile)
        st::write((root / "model.vision.safetensors").string(), other);
    if (withAudio && !singleFile) st::write((root / "model.audio.safetensors").string(), sound);
}
