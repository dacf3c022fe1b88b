/*
 * Builds the parts of a generated model folder in memory and writes its text files. A corpus is
 * split into marked words, turned into merges by learn and then into a complete tokenizer JSON by
 * metaspace. For weights, generate turns specs into float arrays, which encode or quantise then
 * converts to file arrays through bytes_of. The only state that carries across arrays is the
 * random generator inside generate, so the order and size of the specs decide the values.
 */
#include "FixtureParts.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <stdexcept>

#include "Half.h"

using json = nlohmann::json;

namespace fixture {

// The lead byte alone gives the length of a character, and continuation bytes are not checked. A
// stray continuation byte counts as one character, and a sequence cut off at the end gives a
// shorter last piece because substr stops there.
std::vector<std::string> chars_of(const std::string& s) {
    std::vector<std::string> out;
    for (size_t i = 0; i < s.size();) {
        size_t n = 1;
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c >= 0xF0)
            n = 4;
        else if (c >= 0xE0)
            n = 3;
        else if (c >= 0xC0)
            n = 2;
        out.push_back(s.substr(i, n));
        i += n;
    }
    return out;
}

// Greedy BPE training: `merges` times, the most frequent adjacent pair of the words (ties to
// the smaller pair) becomes one symbol.
std::vector<std::pair<std::string, std::string>> learn(std::vector<std::vector<std::string>> words,
                                                       int merges) {
    // `words` is a private copy that each round rewrites with the new symbol, so later rounds can
    // build on earlier merges.
    std::vector<std::pair<std::string, std::string>> out;
    for (int m = 0; m < merges; ++m) {
        std::map<std::pair<std::string, std::string>, int> count;
        for (const auto& w : words)
            for (size_t i = 0; i + 1 < w.size(); ++i) ++count[{w[i], w[i + 1]}];
        // The map runs in ascending pair order and only a strictly larger count replaces the best,
        // which settles ties on the smaller pair and keeps the result repeatable.
        auto best = count.end();
        for (auto it = count.begin(); it != count.end(); ++it)
            if (best == count.end() || it->second > best->second) best = it;
        // Stops early once no pair occurs twice, so the result can hold fewer than `merges`
        // entries.
        if (best == count.end() || best->second < 2) break;
        const auto pair = best->first;
        out.push_back(pair);
        for (auto& w : words) {
            std::vector<std::string> next;
            for (size_t i = 0; i < w.size(); ++i) {
                // Matches run left to right without overlapping: for the pair (a, a), the word a a
                // a becomes aa a.
                if (i + 1 < w.size() && w[i] == pair.first && w[i + 1] == pair.second) {
                    next.push_back(pair.first + pair.second);
                    ++i;
                } else {
                    next.push_back(w[i]);
                }
            }
            w = std::move(next);
        }
    }
    return out;
}

// Ids are handed out in one running sequence: with 4 specials, the bytes take 4 to 259, "▁" takes
// 260, ASCII takes 261 to 354 and merges start at 355. The specials must come first and be
// distinct, because their added_tokens entries use the list index as id. "<unk>" is in the
// vocabulary only if the caller lists it.
Bpe metaspace(const std::vector<std::string>& specials, const std::vector<std::string>& corpus,
              int mergeCount) {
    json vocab = json::object();
    int id = 0;
    for (const auto& s : specials) vocab[s] = id++;
    for (int b = 0; b < 256; ++b) {
        char name[8];
        std::snprintf(name, sizeof name, "<0x%02X>", b);
        vocab[name] = id++;
    }
    vocab["▁"] = id++;
    // Starts at 33 because the normalizer turns each space into "▁".
    for (int c = 33; c < 127; ++c) vocab[std::string(1, static_cast<char>(c))] = id++;
    std::vector<std::vector<std::string>> words;
    for (const std::string& line : corpus) {
        std::string s = line;
        size_t start = 0;
        // Splits as the normalizer will: "a b" gives "▁a" and "▁b". With `<=`, an empty line or a
        // trailing space still gives a lone "▁".
        while (start <= s.size()) {
            size_t sp = s.find(' ', start);
            std::string w = "▁" + s.substr(start, sp == std::string::npos ? std::string::npos : sp - start);
            words.push_back(chars_of(w));
            if (sp == std::string::npos) break;
            start = sp + 1;
        }
    }
    json merges = json::array();
    for (const auto& [a, b] : learn(words, mergeCount)) {
        // Corpus characters outside ASCII have no id yet, and a merge needs both its parts in the
        // vocabulary.
        for (const auto& part : {a, b})
            if (!vocab.contains(part)) vocab[part] = id++;
        // Two merges can spell the same token, such as ab + c and a + bc; the first id is kept.
        if (!vocab.contains(a + b)) vocab[a + b] = id++;
        // List order is merge priority. The space can separate the parts because words were split
        // at spaces, so no symbol contains one.
        merges.push_back(a + " " + b);
    }
    json added = json::array();
    for (size_t i = 0; i < specials.size(); ++i)
        added.push_back({{"id", i},
                         {"content", specials[i]},
                         {"single_word", false},
                         {"lstrip", false},
                         {"rstrip", false},
                         {"normalized", false},
                         {"special", true}});
    Bpe t;
    t.tokenizer = {{"version", "1.0"},
                   {"truncation", nullptr},
                   {"padding", nullptr},
                   {"added_tokens", added},
                   {"normalizer",
                    {{"type", "Sequence"},
                     {"normalizers",
                      {{{"type", "Prepend"}, {"prepend", "▁"}},
                       {{"type", "Replace"}, {"pattern", {{"String", " "}}}, {"content", "▁"}}}}}},
                   {"pre_tokenizer", nullptr},
                   {"post_processor", nullptr},
                   {"decoder", nullptr},
                   {"model",
                    {{"type", "BPE"},
                     {"dropout", nullptr},
                     {"unk_token", "<unk>"},
                     {"fuse_unk", true},
                     {"byte_fallback", true},
                     {"vocab", vocab},
                     {"merges", merges}}}};
    t.vocab = id;
    return t;
}

std::vector<unsigned char> bytes_of(const std::vector<float>& values, ml::safetensors::DType type) {
    const size_t n = values.size();
    std::vector<unsigned char> bytes(n * (type == ml::safetensors::DType::F32 ? 4 : 2));
    for (size_t i = 0; i < n; ++i) {
        if (type == ml::safetensors::DType::F32) {
            std::memcpy(bytes.data() + 4 * i, &values[i], 4);
            continue;
        }
        uint16_t hv;
        if (type == ml::safetensors::DType::F16) {
            hv = ml::f32_to_f16(values[i]);
        } else {
            uint32_t bits;
            std::memcpy(&bits, &values[i], 4);
            // Adding 0x7FFF plus the lowest kept bit carries only when the dropped half is above
            // 0x8000, or equal to it with an odd kept half. So 0x3F808000 gives 0x3F80, and
            // 0x3F818000 gives 0x3F82.
            hv = static_cast<uint16_t>((bits + 0x7FFFu + ((bits >> 16) & 1u)) >> 16);  // ties to even
        }
        std::memcpy(bytes.data() + 2 * i, &hv, 2);
    }
    return bytes;
}

ml::safetensors::DType Common::type() const {
    if (dtype == "f32") return ml::safetensors::DType::F32;
    if (dtype == "f16") return ml::safetensors::DType::F16;
    if (dtype == "bf16") return ml::safetensors::DType::BF16;
    throw std::runtime_error("unknown element type " + dtype);
}

// `value` is called only after a match, so an unknown switch consumes nothing. List switches
// accumulate, while for the others the last one wins. Names given to --dtype are checked later, in
// type().
bool Common::take(const std::string& arg, const std::function<std::string()>& value) {
    if (arg == "--seed")
        seed = static_cast<uint32_t>(std::stoul(value()));
    else if (arg == "--dtype")
        dtype = value();
    else if (arg == "--shape")
        shape = value();
    else if (arg == "--omit")
        omit.push_back(value());
    else if (arg == "--extra")
        extra.push_back(value());
    else if (arg == "--misshape")
        misshape.push_back(value());
    else if (arg == "--designed")
        designed = value();
    else
        return false;
    return true;
}

std::vector<Generated> generate(std::vector<Spec> specs, const Common& c,
                                const std::function<float(const Spec&, size_t, float)>& value) {
    std::mt19937 gen(c.seed);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    const auto listed = [](const std::vector<std::string>& names, const std::string& n) {
        return std::find(names.begin(), names.end(), n) != names.end();
    };
    std::vector<Generated> out;
    for (Spec& s : specs) {
        // An omitted array makes no draws, so the drawn values of the arrays after it shift
        // compared with a full run of the same seed. A misshapen one shifts them too, by drawing
        // one row less.
        if (listed(c.omit, s.name)) continue;
        if (listed(c.misshape, s.name)) s.shape[0] -= 1;
        std::vector<float> v(ml::element_count(s.shape));
        for (size_t i = 0; i < v.size(); ++i) v[i] = value(s, i, s.draw ? u(gen) : 0.0f);
        out.push_back({s.name, s.shape, std::move(v)});
    }
    return out;
}

ml::safetensors::Array encode(const Generated& g, ml::safetensors::DType type) {
    return {g.name, type, g.shape, bytes_of(g.values, type)};
}

std::vector<ml::safetensors::Array> quantise(const Generated& g, int bits, int64_t group,
                                             ml::safetensors::DType type) {
    const std::string suffix = ".weight";
    // The rank test comes first so that shape[1] exists when read. Each row must fill whole 32-bit
    // words, as rows are packed separately: 64 columns of 3 bits take 6 words.
    if (g.shape.size() != 2 || g.shape[1] % group != 0 || (g.shape[1] * bits) % 32 != 0 ||
        g.name.size() <= suffix.size() || g.name.substr(g.name.size() - suffix.size()) != suffix)
        throw std::runtime_error("cannot quantise " + g.name + " " + ml::shape_text(g.shape) + " to " +
                                 std::to_string(bits) + " bits in groups of " + std::to_string(group));
    const int64_t rows = g.shape[0], cols = g.shape[1], groups = cols / group, words = cols * bits / 32;
    const float top = static_cast<float>((1u << bits) - 1u);
    std::vector<float> scales, biases;
    std::vector<uint32_t> packed(static_cast<size_t>(rows * words), 0);
    for (int64_t r = 0; r < rows; ++r)
        for (int64_t k = 0; k < groups; ++k) {
            const float* v = g.values.data() + r * cols + k * group;
            const auto [lo, hi] = std::minmax_element(v, v + group);
            // A constant group would give scale 0 and a division by zero; with 1, every q is 0 and
            // the bias alone restores the value.
            const float scale = *hi > *lo ? (*hi - *lo) / top : 1.0f;
            scales.push_back(scale);
            biases.push_back(*lo);
            for (int64_t j = 0; j < group; ++j) {
                // With 4 bits and a group from -1 to 2, the scale is 0.2 and the value 0 becomes
                // 5. The clamp keeps rounding error from spilling into neighbouring bits.
                const auto q = static_cast<uint64_t>(std::clamp(std::round((v[j] - *lo) / scale), 0.0f, top));
                const uint64_t bit = static_cast<uint64_t>(k * group + j) * static_cast<uint64_t>(bits);
                uint32_t* w = packed.data() + r * words + static_cast<int64_t>(bit >> 5);
                const unsigned off = static_cast<unsigned>(bit & 31u);
                w[0] |= static_cast<uint32_t>(q << off);
                // A value can straddle two words: at 3 bits, column 10 starts at bit 30, so two
                // bits go into this word and the third into the next. Rows end on a word boundary,
                // so the next word belongs to the same row.
                if (off + static_cast<unsigned>(bits) > 32) w[1] |= static_cast<uint32_t>(q >> (32 - off));
            }
        }
    const std::string base = g.name.substr(0, g.name.size() - suffix.size());
    std::vector<unsigned char> bytes(packed.size() * 4);
    std::memcpy(bytes.data(), packed.data(), bytes.size());
    // The scales and biases a file holds are what the model computes with.
    return {{g.name, ml::safetensors::DType::U32, {rows, words}, std::move(bytes)},
            {base + ".scales", type, {rows, groups}, bytes_of(scales, type)},
            {base + ".biases", type, {rows, groups}, bytes_of(biases, type)}};
}

// The merge is shallow: a nested object in `over` replaces the whole one in `base`.
void merge_into(json& base, const json& over) {
    for (const auto& [k, v] : over.items()) {
        if (v.is_null())
            base.erase(k);
        else
            base[k] = v;
    }
}

void write_text(const std::filesystem::path& p, const std::string& text) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
    // Output is buffered, so a failed write may show only at the flush; testing the stream earlier
    // could miss it.
    if (!out.flush()) throw std::runtime_error("cannot write " + p.string());
}

}  // namespace fixture
