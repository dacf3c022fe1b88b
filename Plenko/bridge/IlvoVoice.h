// The sentences in which the application lets the decision model Ilvo speak: its view of a
// pile, its opinion of one proposal with a short reason, and a proposal's reasons without
// the model's own line. Counts are written in the user's locale.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>

#include "Candidate.h"
#include "Pile.h"

namespace IlvoVoice {

// The model's view of a pile from its tallies; none when it judged none of the pile.
std::optional<QString> summary(const Pile& pile);

// "Ilvo would delete this", "Ilvo would keep this", "Ilvo agrees" or "Ilvo isn't sure", by
// verdict and opinion, followed by ". " and reason() when there is one; none without an
// opinion.
std::optional<QString> opinion(const Candidate& candidate);

// "It looks personal.", "Easy to get again.", "Hard to replace." or "It looks important.",
// the first that applies; none otherwise.
std::optional<QString> reason(const Candidate& candidate);

// The candidate's reasons in order, without those that begin with "Ilvo:".
QStringList ruleReasons(const Candidate& candidate);

}  // namespace IlvoVoice
