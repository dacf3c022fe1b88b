#include "FixtureParts.h"

#include <cstdio>
#include <cstring>
#include <map>

#include "Half.h"

using json = nlohmann::json;

namespace fixture {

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
    std::vector<std::pair<std::string, std::string>> out;
    for (int m = 0; m < merges; ++m) {
        std::map<std::pair<std::string, std::string>, int> count;
        for (const auto& w : words)
            for (size_t i = 0; i + 1 < w.size(); ++i) ++count[{w[i], w[i + 1]}];
        auto best = count.end();
        for (auto it = count.begin(); it != count.end(); ++it)
            if (best == count.end() || it->second > best->second) best = it;
        if (best == count.end() || best->second < 2) break;
        const auto pair = best->first;
        out.push_back(pair);
        for (auto& w : words) {
            std::vector<std::string> next;
            for (size_t i = 0; i < w.size(); ++i) {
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
    for (int c = 33; c < 127; ++c) vocab[std::string(1, static_cast<char>(c))] = id++;
    std::vector<std::vector<std::string>> words;
    for (const std::string& line : corpus) {
        std::string s = line;
        size_t start = 0;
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
        for (const auto& part : {a, b})
            if (!vocab.contains(part)) vocab[part] = id++;
        if (!vocab.contains(a + b)) vocab[a + b] = id++;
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
            hv = static_cast<uint16_t>((bits + 0x7FFFu + ((bits >> 16) & 1u)) >> 16);  // ties to even
        }
        std::memcpy(bytes.data() + 2 * i, &hv, 2);
    }
    return bytes;
}

}  // namespace fixture
