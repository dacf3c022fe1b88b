// plenko-tokenizer-bench TOKENIZER_JSON TEXT_FILE [--lines] [--repeat N]: loads the tokenizer and
// turns the file into ids N times (default 5): the whole file as one text, or with --lines each
// line as a text of its own. Prints the load time, the median, fastest and slowest pass, the
// time per text, the token count and a checksum of the ids (the peer script prints the same).
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Tokenizer.h"

namespace {

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr,
                     "usage: plenko-tokenizer-bench TOKENIZER_JSON TEXT_FILE [--lines] [--repeat N]\n");
        return 2;
    }
    bool lines = false;
    int repeat = 5;
    for (int i = 3; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--lines")
            lines = true;
        else if (a == "--repeat" && i + 1 < argc)
            repeat = std::max(1, std::atoi(argv[++i]));
    }
    std::ifstream in(argv[2], std::ios::binary);
    std::stringstream buf;
    buf << in.rdbuf();
    const std::string all = buf.str();
    std::vector<std::string> texts;
    if (lines) {
        std::istringstream s(all);
        for (std::string line; std::getline(s, line);) texts.push_back(line);
    } else {
        texts.push_back(all);
    }

    auto t0 = std::chrono::steady_clock::now();
    const auto tok = plenko::tok::Tokenizer::load(argv[1]);
    const double load = seconds_since(t0);

    std::vector<double> passes;
    size_t tokens = 0;
    uint32_t checksum = 0;
    for (int r = 0; r < repeat; ++r) {
        tokens = 0;
        checksum = 0;
        t0 = std::chrono::steady_clock::now();
        for (const auto& text : texts) {
            const auto ids = tok.encode(text);
            tokens += ids.size();
            for (size_t i = 0; i < ids.size(); ++i) checksum = checksum * 31u + static_cast<uint32_t>(ids[i]);
        }
        passes.push_back(seconds_since(t0));
    }
    std::sort(passes.begin(), passes.end());
    const double median = passes[passes.size() / 2];
    std::printf("load_s %.3f\n", load);
    std::printf("texts %zu chars %zu tokens %zu checksum %u\n", texts.size(), all.size(), tokens, checksum);
    std::printf("pass_s median %.5f min %.5f max %.5f\n", median, passes.front(), passes.back());
    std::printf("per_text_us %.2f\n", median / static_cast<double>(texts.size()) * 1e6);
    return 0;
}
