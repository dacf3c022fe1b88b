// plenko-mkmodel ilvo|embed --out DIR [options]: writes a generated Ilvo or embedding model folder
// (see IlvoFixture and EmbedFixture).
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "EmbedFixture.h"
#include "IlvoFixture.h"

static int usage() {
    std::fprintf(
        stderr,
        "usage: plenko-mkmodel ilvo --out DIR [--seed N] [--dtype f32|f16|bf16] [--shape small|large]\n"
        "         [--tokenizer metaspace|bytelevel] [--omit NAME]... [--extra NAME]... [--misshape NAME]...\n"
        "         [--short-names] [--encoder JSON] [--agent JSON] [--tokenizer-config JSON]\n"
        "         [--designed uniform [--act-bias A,B,...]]\n"
        "       plenko-mkmodel embed --out DIR [--seed N] [--dtype f32|f16|bf16] [--shape small|large]\n"
        "         [--omit NAME]... [--extra NAME]... [--misshape NAME]... [--tensor NAME=AxB]...\n"
        "         [--model-prefix] [--single-file]\n"
        "         [--vision-file] [--text JSON] [--config JSON] [--pooling JSON|none] [--designed bow]\n");
    return 2;
}

static int embed(int argc, char** argv) {
    EmbedFixture fx;
    std::string out;
    try {
        for (int i = 2; i < argc; ++i) {
            const std::string a = argv[i];
            auto value = [&]() -> std::string {
                if (i + 1 >= argc) throw std::runtime_error(a + " needs a value");
                return argv[++i];
            };
            if (a == "--out")
                out = value();
            else if (a == "--seed")
                fx.seed = static_cast<uint32_t>(std::stoul(value()));
            else if (a == "--dtype")
                fx.dtype = value();
            else if (a == "--shape")
                fx.shape = value();
            else if (a == "--omit")
                fx.omit.push_back(value());
            else if (a == "--extra")
                fx.extra.push_back(value());
            else if (a == "--misshape")
                fx.misshape.push_back(value());
            else if (a == "--tensor") {
                // NAME=AxB...: a tensor of that shape.
                const std::string v = value();
                const size_t eq = v.find('=');
                if (eq == std::string::npos) return usage();
                std::vector<int64_t> shape;
                for (size_t p = eq + 1; p < v.size();) {
                    const size_t x = v.find('x', p);
                    shape.push_back(std::stoll(v.substr(p, x - p)));
                    p = x == std::string::npos ? v.size() : x + 1;
                }
                fx.shaped.emplace_back(v.substr(0, eq), shape);
            } else if (a == "--model-prefix")
                fx.modelPrefix = true;
            else if (a == "--single-file")
                fx.singleFile = true;
            else if (a == "--vision-file")
                fx.visionFile = true;
            else if (a == "--text")
                fx.text = nlohmann::json::parse(value());
            else if (a == "--config")
                fx.config = nlohmann::json::parse(value());
            else if (a == "--pooling") {
                const std::string v = value();
                fx.pooling = v == "none" ? nlohmann::json("none") : nlohmann::json::parse(v);
            } else if (a == "--designed")
                fx.designed = value();
            else
                return usage();
        }
        if (out.empty() || (fx.dtype != "f32" && fx.dtype != "f16" && fx.dtype != "bf16") ||
            (fx.shape != "small" && fx.shape != "large"))
            return usage();
        fx.write(out);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "plenko-mkmodel: %s\n", e.what());
        return 1;
    }
    return 0;
}

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "embed") == 0) return embed(argc, argv);
    if (argc < 2 || std::strcmp(argv[1], "ilvo") != 0) return usage();
    IlvoFixture fx;
    std::string out;
    try {
        for (int i = 2; i < argc; ++i) {
            const std::string a = argv[i];
            auto value = [&]() -> std::string {
                if (i + 1 >= argc) throw std::runtime_error(a + " needs a value");
                return argv[++i];
            };
            if (a == "--out")
                out = value();
            else if (a == "--seed")
                fx.seed = static_cast<uint32_t>(std::stoul(value()));
            else if (a == "--dtype")
                fx.dtype = value();
            else if (a == "--shape")
                fx.shape = value();
            else if (a == "--tokenizer")
                fx.tokenizer = value();
            else if (a == "--omit")
                fx.omit.push_back(value());
            else if (a == "--extra")
                fx.extra.push_back(value());
            else if (a == "--misshape")
                fx.misshape.push_back(value());
            else if (a == "--short-names")
                fx.shortNames = true;
            else if (a == "--encoder")
                fx.encoder = nlohmann::json::parse(value());
            else if (a == "--agent")
                fx.agent = nlohmann::json::parse(value());
            else if (a == "--tokenizer-config")
                fx.tokenizerConfig = nlohmann::json::parse(value());
            else if (a == "--designed")
                fx.designed = value();
            else if (a == "--act-bias") {
                std::string v = value();
                for (size_t p = 0; p < v.size();) {
                    size_t c = v.find(',', p);
                    fx.actBias.push_back(std::stof(v.substr(p, c - p)));
                    p = c == std::string::npos ? v.size() : c + 1;
                }
            } else
                return usage();
        }
        if (out.empty() || (fx.dtype != "f32" && fx.dtype != "f16" && fx.dtype != "bf16") ||
            (fx.shape != "small" && fx.shape != "large") ||
            (fx.tokenizer != "metaspace" && fx.tokenizer != "bytelevel"))
            return usage();
        fx.write(out);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "plenko-mkmodel: %s\n", e.what());
        return 1;
    }
    return 0;
}
