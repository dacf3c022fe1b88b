// plenko-ilvo --model DIR [--threads N] [--json] TEXT...: loads an Ilvo model folder and prints
// the four answers for each description, or with --json one object per text with the token
// rows, marker positions, raw scores and logits beside the answers.
// plenko-ilvo --tokenizer FILE TEXT...: the ids of each text under a tokenizer.json, one JSON
// list a line.
#include <QCoreApplication>
#include <QString>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "IlvoEngine.h"

using json = nlohmann::json;

static std::string number(const json& v) {
    // Four decimals keep the lines short and comparable: 0.12346 is printed as 0.1235. A value
    // that is not a number makes get<double> throw, which the catch in main reports.
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.4f", v.get<double>());
    return buf;
}

static void print(const json& answers) {
    // The lines follow the order of the engine's questions, not that of the JSON object, so two
    // runs can be compared line by line. A question without an answer makes at() throw.
    for (const auto& q : IlvoEngine::questions()) {
        const json& a = answers.at(q.name);
        std::string line = q.name + ":";
        // An answer has only the fields its kind of question gives. On a const json, [] must not
        // be used with a missing key, so each optional field is tested with contains first; the
        // fields read without a test have to be there.
        if (a.contains("choice")) {
            line += " " + a["choice"].get<std::string>();
            for (const auto& o : q.options) line += " " + o + "=" + number(a["probabilities"][o]);
        }
        if (a.contains("score")) line += " score=" + number(a["score"]);
        if (a.contains("noul")) line += " noul=" + number(a["noul"]);
        line += " confidence=" + number(a["confidence"]) +
                " answer_confidence=" + number(a["answer_confidence"]) +
                " act_probability=" + number(a["action"]["act_probability"]);
        std::printf("%s\n", line.c_str());
    }
}

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QString model, tokenizer;
    int threads = 0;
    bool asJson = false;
    std::vector<std::string> texts;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--model" && i + 1 < argc)
            model = QString::fromLocal8Bit(argv[++i]);
        else if (a == "--tokenizer" && i + 1 < argc)
            tokenizer = QString::fromLocal8Bit(argv[++i]);
        else if (a == "--threads" && i + 1 < argc)
            threads = std::atoi(argv[++i]);
        else if (a == "--json")
            asJson = true;
        else
            texts.push_back(a);
    }
    // Usage errors end with 2 and failures while running with 1, so a script can tell them apart.
    if ((model.isEmpty() && tokenizer.isEmpty()) || texts.empty()) {
        std::fprintf(stderr,
                     "usage: plenko-ilvo --model DIR [--threads N] [--json] TEXT...\n"
                     "       plenko-ilvo --tokenizer FILE TEXT...\n");
        return 2;
    }
    try {
        // The tokenizer alone is enough here, so no model is loaded; when both options are given
        // this branch wins.
        if (!tokenizer.isEmpty()) {
            const auto tok = plenko::tok::Tokenizer::load(tokenizer.toStdString());
            for (const auto& text : texts) std::printf("%s\n", json(tok.encode(text)).dump().c_str());
            return 0;
        }
        const auto engine = IlvoEngine::load(model, threads);
        for (const auto& text : texts) {
            // predict goes from text to answers in one call. The JSON form takes the steps one by
            // one instead, to keep the values between them.
            if (!asJson) {
                print(engine->predict(text));
                continue;
            }
            // The description is turned into ids once and shared by the rows of all questions.
            const std::vector<int32_t> state = engine->descriptionIds(text);
            std::vector<IlvoEngine::Prepared> rows;
            std::vector<int32_t> qtype;
            json ids = json::array(), markers = json::array();
            // rows, qtype, ids and markers grow together, so index r means the same question in
            // each of them and in the rows of the network's output.
            for (const auto& q : IlvoEngine::questions()) {
                rows.push_back(engine->build(q, state));
                qtype.push_back(rows.back().qtype);
                ids.push_back(rows.back().ids);
                markers.push_back(rows.back().markers);
            }
            // All questions of one text go through the network as a single batch.
            const IlvoOutputs out = engine->model().run(engine->collate(rows), qtype);
            json scores = json::array(), logits = json::array();
            for (int64_t r = 0; r < out.scores.rows(); ++r) {
                // row(r) points at the first value of a row; the range up to cols() further on is
                // copied into a vector, which json can hold.
                scores.push_back(
                    std::vector<float>(out.scores.row(r), out.scores.row(r) + out.scores.cols()));
                logits.push_back(
                    std::vector<float>(out.logits.row(r), out.logits.row(r) + out.logits.cols()));
            }
            json answers;
            // A failure to read answers from the output is kept as the record's "error", so its
            // ids, scores and logits are still printed and the next text goes on. A failure in an
            // earlier step reaches the outer catch and ends the run.
            try {
                answers = engine->answer(rows, out);
            } catch (const std::exception& e) {
                answers = {{"error", e.what()}};
            }
            std::printf("%s\n", json({{"text", text},
                                      {"description_ids", state},
                                      {"ids", ids},
                                      {"markers", markers},
                                      {"scores", scores},
                                      {"logits", logits},
                                      {"answers", answers}})
                                    .dump()
                                    .c_str());
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "plenko-ilvo: %s\n", e.what());
        return 1;
    }
    return 0;
}
