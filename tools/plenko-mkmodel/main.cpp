// plenko-mkmodel ilvo|embed --out DIR [options]: writes a generated Ilvo or embedding model folder
// (see IlvoFixture and EmbedFixture).
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <stdexcept>
#include <string>

#include "EmbedFixture.h"
#include "IlvoFixture.h"

namespace {

// Returns 2 so that main can pass it on as the exit code, apart from the 1 of a run that failed
// for another reason.
int usage() {
    std::fprintf(
        stderr,
        "usage: plenko-mkmodel ilvo|embed --out DIR [--seed N] [--dtype f32|f16|bf16] [--shape small|large]\n"
        "         [--omit NAME]... [--extra NAME]... [--misshape NAME]... [--designed KIND]\n"
        "       ilvo:  [--tokenizer metaspace|bytelevel] [--short-names] [--encoder JSON] [--agent JSON]\n"
        "              [--tokenizer-config JSON] [--act-bias A,B,...]   (--designed uniform)\n"
        "       embed: [--tensor NAME=AxB]... [--model-prefix] [--single-file] [--vision-file]\n"
        "              [--text JSON] [--config JSON] [--pooling JSON|none] [--bits [PATTERN=]B]...\n"
        "              [--group N] [--towers text,vision,audio] [--vision JSON] [--clipped]\n"
        "              [--vision-dtype f32|f16|bf16] [--audio JSON] [--torch-conv-layout] [--output-proj]\n"
        "              (--designed bow|scenes)\n");
    return 2;
}

// Derives from std::runtime_error, so main must catch it before std::exception. Its text is not
// printed; the usage message takes its place.
struct BadUsage : std::runtime_error {
    BadUsage() : std::runtime_error("usage") {}
};

// Runs `own` on every switch after the kind that the shared ones do not take; `own` returns false
// for a switch it does not know. Returns the --out folder.
std::string parse(int argc, char** argv, fixture::Common& common,
                  const std::function<bool(const std::string&, const std::function<std::string()>&)>& own) {
    std::string out;
    // Starts at 2 because argv[1] holds the kind, which main has already checked.
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        // Each call moves `i` on by one, so a switch with a value must call this exactly once: a
        // second call would swallow the next switch. The following argument is taken even if it
        // begins with dashes. A missing value is reported by name instead of with the usage text.
        const std::function<std::string()> value = [&]() -> std::string {
            if (i + 1 >= argc) throw std::runtime_error(a + " needs a value");
            return argv[++i];
        };
        // The shared switches get the first look, so `own` never sees one that `common` has taken.
        if (a == "--out")
            out = value();
        else if (!common.take(a, value) && !own(a, value))
            throw BadUsage();
    }
    // Checked after the loop, so the order of the switches does not matter. With several --out the
    // last one counts, and an empty one is the same as none.
    if (out.empty() || (common.dtype != "f32" && common.dtype != "f16" && common.dtype != "bf16") ||
        (common.shape != "small" && common.shape != "large"))
        throw BadUsage();
    return out;
}

// Keeps empty parts: "1,,2" gives "1", "" and "2", and an empty text gives one empty part. A
// caller that converts the parts to numbers therefore throws on a stray separator.
std::vector<std::string> split(const std::string& v, char sep) {
    std::vector<std::string> parts;
    for (size_t p = 0; p <= v.size();) {
        const size_t c = v.find(sep, p);
        parts.push_back(v.substr(p, c == std::string::npos ? std::string::npos : c - p));
        if (c == std::string::npos) break;
        p = c + 1;
    }
    return parts;
}

void ilvo(int argc, char** argv) {
    IlvoFixture fx;
    // parse fills the shared fields of `fx` while this lambda fills the rest of the same object. A
    // repeated --act-bias appends to the values before it; the other switches here keep the last
    // value.
    const std::string out = parse(argc, argv, fx, [&](const std::string& a, const auto& value) {
        if (a == "--tokenizer")
            fx.tokenizer = value();
        else if (a == "--short-names")
            fx.shortNames = true;
        else if (a == "--encoder")
            fx.encoder = nlohmann::json::parse(value());
        else if (a == "--agent")
            fx.agent = nlohmann::json::parse(value());
        else if (a == "--tokenizer-config")
            fx.tokenizerConfig = nlohmann::json::parse(value());
        else if (a == "--act-bias")
            for (const auto& b : split(value(), ',')) fx.actBias.push_back(std::stof(b));
        else
            return false;
        return true;
    });
    // Needed here because write() would take an unknown name as metaspace without complaint.
    if (fx.tokenizer != "metaspace" && fx.tokenizer != "bytelevel") throw BadUsage();
    fx.write(out);
}

void embed(int argc, char** argv) {
    EmbedFixture fx;
    const std::string out = parse(argc, argv, fx, [&](const std::string& a, const auto& value) {
        if (a == "--tensor") {
            // NAME=AxB...: a tensor of that shape.
            const std::string v = value();
            // Split at the first '=': "a.weight=3x4" gives the name "a.weight" and the shape {3,
            // 4}.
            const size_t eq = v.find('=');
            if (eq == std::string::npos) throw BadUsage();
            std::vector<int64_t> shape;
            for (const auto& d : split(v.substr(eq + 1), 'x')) shape.push_back(std::stoll(d));
            fx.shaped.emplace_back(v.substr(0, eq), shape);
        } else if (a == "--bits") {
            // B for every matrix, or PATTERN=B for the matrices whose names hold PATTERN.
            const std::string v = value();
            // Split at the last '=', so the pattern may hold one itself: "layers.0=4" gives the
            // pattern "layers.0" with 4 bits, a bare "4" the empty pattern.
            const size_t eq = v.rfind('=');
            fx.bits.emplace_back(eq == std::string::npos ? std::string() : v.substr(0, eq),
                                 std::stoi(eq == std::string::npos ? v : v.substr(eq + 1)));
        } else if (a == "--group")
            fx.group = std::stoll(value());
        else if (a == "--towers") {
            // Replaces the whole list. An empty value becomes one empty name, which the check
            // below refuses.
            fx.towers = split(value(), ',');
            for (const auto& t : fx.towers)
                if (t != "text" && t != "vision" && t != "audio") throw BadUsage();
        } else if (a == "--vision")
            fx.vision = nlohmann::json::parse(value());
        else if (a == "--audio")
            fx.audio = nlohmann::json::parse(value());
        else if (a == "--torch-conv-layout")
            fx.torchConvLayout = true;
        else if (a == "--output-proj")
            fx.outputProj = true;
        else if (a == "--clipped")
            fx.clipped = true;
        else if (a == "--vision-dtype") {
            fx.visionDtype = value();
            // parse checks only the shared dtype, so this one is checked on the spot.
            if (fx.visionDtype != "f32" && fx.visionDtype != "f16" && fx.visionDtype != "bf16")
                throw BadUsage();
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
            // The bare word none is not valid JSON and would make the parser throw, so it is
            // turned into a JSON string by hand.
            fx.pooling = v == "none" ? nlohmann::json("none") : nlohmann::json::parse(v);
        } else
            return false;
        return true;
    });
    // Looks at every --bits entry, also those a later one may repeat; 1 and 7, for example, are
    // refused.
    for (const auto& [pattern, b] : fx.bits)
        if (b != 0 && b != 2 && b != 3 && b != 4 && b != 5 && b != 6 && b != 8) throw BadUsage();
    if (fx.group <= 0) throw BadUsage();
    fx.write(out);
}

}  // namespace

int main(int argc, char** argv) {
    // The argc test comes first in both conditions, so argv[1] is not compared when it is absent.
    const bool isIlvo = argc >= 2 && std::strcmp(argv[1], "ilvo") == 0;
    if (!isIlvo && (argc < 2 || std::strcmp(argv[1], "embed") != 0)) return usage();
    try {
        if (isIlvo)
            ilvo(argc, argv);
        else
            embed(argc, argv);
    } catch (const BadUsage&) {
        return usage();
    } catch (const std::exception& e) {
        // Failed JSON parsing and number conversion end here too: "--act-bias x" makes std::stof
        // throw, and the run returns 1 with a message instead of the usage text.
        std::fprintf(stderr, "plenko-mkmodel: %s\n", e.what());
        return 1;
    }
    return 0;
}
