// The loaded Ilvo decision model. For one clean-up proposal it takes the one-line description
// the core writes of the file, asks the network four fixed questions about it in one batch of
// four rows (what to do with the file, how important it is, whether it can be got again easily,
// whether it is a personal memory) and gives back one answers object, which goes unchanged to
// the core. Made only by load(); immutable afterwards, so predict() may run on any thread.
#pragma once

#include <QString>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "IlvoConfig.h"
#include "IlvoModel.h"
#include "IlvoWords.h"

namespace ml {
class Runtime;
}

class IlvoEngine {
  public:
    // The relative paths of a complete model folder, in this order.
    static const std::vector<QString>& files();

    struct Question {
        std::string name, kind;
        int32_t qtype = 0;
        std::string instructions;
        std::vector<std::string> options, rendered;
    };
    // The four questions, in the order of the batch rows and of the answers.
    static const std::vector<Question>& questions();

    struct Prepared {
        std::vector<int32_t> ids;
        std::vector<int64_t> markers;
        int32_t qtype = 0;
        std::vector<std::string> options;
        std::string kind;
    };
    using Batch = IlvoBatch;

    // Reads the folder's configurations, tokenizer and weights, strictly in that order; the
    // first failure ends it. Own failures are CoreError messages beginning "Ilvo " (or "Couldn't
    // read "); file system, JSON, tokenizer and weight-file errors pass through unchanged.
    // `threads` <= 0 uses every hardware thread.
    static std::unique_ptr<IlvoEngine> load(const QString& directory, int threads = 0);

    // An engine over any network (tests give it designed outputs).
    IlvoEngine(std::shared_ptr<const IlvoNetwork> model, IlvoWords tok, IlvoAgentConfig cfg,
               std::shared_ptr<ml::Runtime> runtime = {});

    // The answers object for `description` (UTF-8): members "action", "importance",
    // "recreatable" and "memory", every number rounded to four decimal places. Throws CoreError
    // "Ilvo ran out of room for <question>" or "Ilvo produced a non-finite score".
    nlohmann::json predict(const std::string& description) const;

    // The steps of predict(), for tools and tests.
    Prepared build(const Question& question, const std::vector<int32_t>& state) const;
    Batch collate(const std::vector<Prepared>& rows) const;
    static std::string bucket(int32_t qtype, int64_t options);
    static std::vector<double> softmax(const std::vector<double>& v);
    static double confidence(const std::vector<double>& p);
    // The description's tokens, with the mask token's text replaced by a space.
    std::vector<int32_t> descriptionIds(const std::string& description) const;
    // The answers from the network's outputs for prepared rows.
    nlohmann::json answer(const std::vector<Prepared>& rows, const IlvoOutputs& out) const;

    const IlvoWords& tok() const { return m_tok; }
    const IlvoAgentConfig& cfg() const { return m_cfg; }
    const IlvoNetwork& model() const { return *m_model; }

  private:
    std::shared_ptr<ml::Runtime> m_runtime;  // shared with the model, which borrows it
    std::shared_ptr<const IlvoNetwork> m_model;
    IlvoWords m_tok;
    IlvoAgentConfig m_cfg;
};
