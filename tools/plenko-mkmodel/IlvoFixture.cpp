/*
 * Builds a model folder: a tokenizer, two JSON configurations and one file of tensors. The
 * tokenizer is learnt first, because its vocabulary size feeds the small encoder's configuration.
 * Overrides are merged next, and the tensor shapes are read back from the merged JSON, so changing
 * a size there also changes the weights. Tensors are first listed as name, shape and kind of
 * initial value; a callback then gives each element its value before encoding and the single
 * write.
 */
#include "IlvoFixture.h"

#include <cmath>
#include <filesystem>
#include <map>
#include <stdexcept>

#include "FixtureParts.h"
#include "Half.h"
#include "Safetensors.h"

using json = nlohmann::json;
namespace st = ml::safetensors;

namespace {

// The text the fixture tokenizers learn their merges from: the engine's own prompts and a few
// descriptions like the core writes.
const char* const kCorpus[] = {
    "choice question: A person is cleaning up their Mac's disk. Decide what to do with this file.",
    "score question: How important is this file to the person?",
    "noul question: Could this file be re-downloaded, reinstalled or regenerated easily?",
    "noul question: Is this file likely a personal memory with sentimental or nostalgic value to the person",
    "keep: still useful, personal, or hard to replace",
    "review: unclear; the person should look at it",
    "trash: safe to delete; no longer needed or easy to get again",
    "level 0: not important",
    "level 1: somewhat important",
    "level 2: very important",
    "false: no, the statement does not hold",
    "true: yes, the statement holds",
    "IMG_2041.HEIC · Pictures/2019 Lisbon · 3 people",
    "node_modules cache in Projects/web · 2.1 GB · not opened in 400 days",
    "Downloads/installer.dmg · 1.2 GB · downloaded from the web",
};

// Writes one to three bytes, enough for code points below 0x10000. The byte table below needs at
// most two: 288 (0x120) becomes C4 A0.
std::string cp_utf8(int c) {
    std::string s;
    if (c < 0x80)
        s += static_cast<char>(c);
    else if (c < 0x800)
        s += {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
    else
        s += {static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
              static_cast<char>(0x80 | (c & 0x3F))};
    return s;
}

// What either tokenizer builder hands to write(): the contents of the two tokenizer files, and the
// vocabulary size that a small encoder takes as its default.
struct Tok {
    json tokenizer, config;
    int64_t vocab = 0;
};

Tok metaspace_tokenizer() {
    const std::vector<std::string> specials = {"<bos>", "<eos>", "<pad>", "<mask>", "<unk>"};
    fixture::Bpe bpe =
        fixture::metaspace(specials, std::vector<std::string>(std::begin(kCorpus), std::end(kCorpus)));
    Tok t;
    t.tokenizer = std::move(bpe.tokenizer);
    t.config = {
        {"bos_token", "<bos>"}, {"eos_token", "<eos>"}, {"pad_token", "<pad>"}, {"mask_token", "<mask>"}};
    t.vocab = bpe.vocab;
    return t;
}

// Ids run without gaps: the 256 bytes first, then the merged pieces in the order learnt, then the
// five special tokens.
Tok bytelevel_tokenizer() {
    std::vector<std::string> byteChar(256);
    int next = 256;
    for (int b = 0; b < 256; ++b) {
        // Bytes in these ranges stand for themselves; the other 68 take code points from 256 up in
        // byte order, so no two bytes share a character. The space, after the 32 control bytes,
        // becomes 256 + 32 = 288.
        bool printable = (b >= 33 && b <= 126) || (b >= 161 && b <= 172) || (b >= 174 && b <= 255);
        byteChar[static_cast<size_t>(b)] = cp_utf8(printable ? b : next++);
    }
    json vocab = json::object();
    int id = 0;
    for (const auto& c : byteChar) vocab[c] = id++;
    std::vector<std::vector<std::string>> words;
    for (const char* line : kCorpus) {
        std::string s = line;
        size_t start = 0;
        while (start < s.size()) {
            // Searching from start + 1 skips the space a word begins with, so the space stays with
            // the word after it: "keep: still" gives "keep:" and " still". Pairs are learnt within
            // these words.
            size_t sp = s.find(' ', start + 1);
            std::string w = s.substr(start, sp == std::string::npos ? std::string::npos : sp - start);
            std::vector<std::string> sym;
            // The loop variable must be unsigned: the bytes of "·" are above 127 and could be
            // negative indexes as plain char.
            for (unsigned char c : w) sym.push_back(byteChar[c]);
            words.push_back(sym);
            if (sp == std::string::npos) break;
            start = sp;
        }
    }
    json merges = json::array();
    for (const auto& [a, b] : fixture::learn(words, 250)) {
        // Different pairs can join to the same text, as "a" + "bc" and "ab" + "c" do. The text
        // gets one id, but both merges are kept.
        if (!vocab.contains(a + b)) vocab[a + b] = id++;
        merges.push_back({a, b});
    }
    json added = json::array();
    for (const char* s : {"[CLS]", "[SEP]", "[PAD]", "[MASK]", "[UNK]"}) {
        // The id is raised only in the added_tokens entry below, so the vocabulary and that entry
        // hold the same number.
        vocab[s] = id;
        added.push_back(
            {{"id", id++}, {"content", s}, {"lstrip", std::string(s) == "[MASK]"}, {"special", true}});
    }
    Tok t;
    t.tokenizer = {
        {"added_tokens", added},
        {"normalizer", {{"type", "NFC"}}},
        {"pre_tokenizer",
         {{"type", "ByteLevel"}, {"add_prefix_space", false}, {"trim_offsets", true}, {"use_regex", true}}},
        {"post_processor", {{"type", "TemplateProcessing"}}},
        {"decoder", {{"type", "ByteLevel"}}},
        {"model",
         {{"type", "BPE"},
          {"dropout", nullptr},
          {"unk_token", nullptr},
          {"byte_fallback", false},
          {"vocab", vocab},
          {"merges", merges}}}};
    t.config = {{"cls_token", "[CLS]"},
                {"sep_token", "[SEP]"},
                {"pad_token", "[PAD]"},
                {"mask_token", {{"content", "[MASK]"}, {"lstrip", true}}}};
    // Ids are consecutive from 0, so the next free one is also the count.
    t.vocab = id;
    return t;
}

}  // namespace

void IlvoFixture::write(const std::string& dir) const {
    // A shape other than "large" builds the small model, and a tokenizer other than "bytelevel"
    // the metaspace one.
    const bool large = shape == "large";
    Tok tok = tokenizer == "bytelevel" ? bytelevel_tokenizer() : metaspace_tokenizer();
    json enc = {{"vocab_size", large ? 50368 : tok.vocab},
                {"hidden_size", large ? 1024 : 32},
                {"intermediate_size", large ? 2624 : 48},
                {"num_hidden_layers", large ? 28 : 4},
                {"num_attention_heads", large ? 16 : 4},
                {"global_attn_every_n_layers", 3},
                {"local_attention", large ? 128 : 8},
                {"global_rope_theta", 160000.0},
                {"local_rope_theta", 10000.0},
                {"norm_eps", 1e-5},
                {"norm_bias", false},
                {"attention_bias", false},
                {"mlp_bias", false},
                {"max_position_embeddings", 8192}};
    // Must come before both the dump and the size lookups below, so that the file and the tensor
    // shapes see the same overrides.
    fixture::merge_into(enc, encoder);
    json ag = {{"head_layers", 2},
               {"max_len", 512},
               {"head_max_len", 192},
               {"temperature", {1.0, 1.0, 1.0}},
               {"temperature_by_options", json::object()},
               {"act_costs", {{"keep", 0.0}, {"trash", 1.0}}}};
    fixture::merge_into(ag, agent);

    const std::filesystem::path root(dir);
    std::filesystem::create_directories(root / "encoder");
    std::filesystem::create_directories(root / "tokenizer");
    fixture::write_text(root / "encoder/config.json", enc.dump(2));
    fixture::write_text(root / "rl_agent_config.json", ag.dump(2));
    fixture::write_text(root / "tokenizer/tokenizer.json", tok.tokenizer.dump());
    fixture::write_text(root / "tokenizer/tokenizer_config.json",
                        (tokenizerConfig.is_null() ? tok.config : tokenizerConfig).dump(2));

    // The arrays, in the order of the model; sizes from the written configuration.
    const int64_t V = enc.value("vocab_size", 0), h = enc.value("hidden_size", 0),
                  f = enc.value("intermediate_size", 0);
    // A key removed by an override reads as 0: without num_hidden_layers no encoder layer is
    // listed.
    const int64_t layers = enc.value("num_hidden_layers", 0), headLayers = ag.value("head_layers", 0);
    // One output more than there are costs: the default two give 3. Without an act_costs object
    // there is a single output.
    const int64_t acts =
        ag.contains("act_costs") && ag["act_costs"].is_object() ? ag["act_costs"].size() + 1 : 1;
    const bool nb = enc.value("norm_bias", false), ab = enc.value("attention_bias", false),
               mb = enc.value("mlp_bias", false);
    // The kind travels in each Spec and selects the formula in `value` below.
    enum Init { Embed, Linear, NormW, Bias };
    std::vector<fixture::Spec> arrays;
    auto norm = [&](const std::string& p, bool bias) {
        arrays.push_back({p + ".weight", {h}, Init::NormW});
        if (bias) arrays.push_back({p + ".bias", {h}, Init::Bias});
    };
    // Shapes are [out, in], so the last dimension is the input count that `value` scales by.
    auto lin = [&](const std::string& p, int64_t out, int64_t in, bool bias) {
        arrays.push_back({p + ".weight", {out, in}, Init::Linear});
        if (bias) arrays.push_back({p + ".bias", {out}, Init::Bias});
    };
    arrays.push_back({"encoder.embeddings.tok_embeddings.weight", {V, h}, Init::Embed});
    norm("encoder.embeddings.norm", nb);
    for (int64_t i = 0; i < layers; ++i) {
        const std::string p = "encoder.layers." + std::to_string(i) + ".";
        // Layer 0 has no attn_norm, so four layers give three of them but four mlp_norm.
        if (i > 0) norm(p + "attn_norm", nb);
        lin(p + "attn.Wqkv", 3 * h, h, ab);
        lin(p + "attn.Wo", h, h, ab);
        norm(p + "mlp_norm", nb);
        // Wi puts out twice what Wo takes in: with f = 48, 96 against 48.
        lin(p + "mlp.Wi", 2 * f, h, mb);
        lin(p + "mlp.Wo", h, f, mb);
    }
    norm("encoder.final_norm", nb);
    for (int64_t j = 0; j < headLayers; ++j) {
        const std::string p = "head.layers." + std::to_string(j) + ".";
        // The prefix ends in its separator, since "weight" and "bias" are appended bare:
        // "in_proj_weight" with short names, "in_proj.weight" without.
        const std::string ip = shortNames ? p + "self_attn.in_proj_" : p + "self_attn.in_proj.";
        arrays.push_back({ip + "weight", {3 * h, h}, Init::Linear});
        arrays.push_back({ip + "bias", {3 * h}, Init::Bias});
        // The head's biases are fixed; the encoder's bias flags do not reach them.
        lin(p + "self_attn.out_proj", h, h, true);
        norm(p + "norm1", true);
        norm(p + "norm2", true);
        lin(p + "linear1", 4 * h, h, true);
        lin(p + "linear2", h, 4 * h, true);
    }
    arrays.push_back({"type_emb.weight", {3, h}, Init::Embed});
    const std::string sc = shortNames ? "scorer." : "scorer.layers.",
                      ac = shortNames ? "act_head." : "act_head.layers.";
    norm(sc + "0", true);
    lin(sc + "1", h, h, true);
    lin(sc + "3", 1, h, true);
    lin(ac + "0", 256, h + 4, true);
    lin(ac + "2", acts, 256, true);
    // Listed as NormW so that its values lie around 1, and are exactly 1 in the uniform model.
    arrays.push_back({"temperature", {3}, Init::NormW});
    for (const auto& name : extra) arrays.push_back({name, {1}, Init::Bias});

    const bool uniform = designed == "uniform";
    if (!designed.empty() && !uniform) throw std::runtime_error("unknown designed model " + designed);
    // The this-> is needed: the local `type` is already in scope in its own initializer and would
    // hide the member function.
    const st::DType type = this->type();
    std::vector<st::Array> out;
    // In the uniform model the last action weights are zero, so the bias alone decides. Outputs
    // past the end of actBias stay 0: one value of 1 with three outputs gives 1, 0, 0, whose
    // softmax is about 0.58, 0.21, 0.21. Dividing by the root of the input count keeps a random
    // layer's output at a similar size for any width.
    const auto value = [&](const fixture::Spec& a, size_t i, float r) {
        if (uniform && a.name == ac + "2.bias" && i < actBias.size()) return actBias[i];
        switch (a.init) {
            case Init::Embed:
                return uniform ? 0.0f : r;
            case Init::Linear:
                return uniform ? 0.0f : r / std::sqrt(static_cast<float>(a.shape.back()));
            case Init::NormW:
                return uniform ? 1.0f : 1.0f + 0.2f * r;
            default:
                return uniform ? 0.0f : 0.2f * r;
        }
    };
    // The encoded tensors are all held in memory until the write; the large shape's embedding
    // alone has 50368 × 1024 values, about 103 MB in f16.
    for (const auto& g : fixture::generate(arrays, *this, value)) out.push_back(fixture::encode(g, type));
    st::write((root / "model.safetensors").string(), out);
}
