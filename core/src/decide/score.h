// What the core proposes for one clean-up candidate, and the paragraph that describes the
// file to the decision model.
//
// score() is a hand-set additive rule score: each fact about the file adds or subtracts a
// fixed amount and usually gives one reason text; the model's answer and the photo notes
// then nudge it within small bounds, and protection or a personal memory decide on their own.
#pragma once

#include <cstdint>
#include <string>

#include "decide/cand.h"

namespace decide {

// Fills verdict, score, confidence, reasons (replacing the old list), memory, pile and
// ilvo_opinion from the candidate's other fields, the home folder and, for archives, one
// folder-existence test. Never fails; the same candidate on an unchanged disk gives the same
// result.
void score(Cand& c);

// The text the decision model reads about the file: where it is, its size and kind, when it
// was made and last used, its rebuildable folder, the photo notes and its duplicates.
std::string describe(const Cand& c);

// A byte count as the reasons and descriptions write it: "999 B" below 1000, else one digit
// after the point with the unit KB, MB, GB or TB (powers of 1000), e.g. "1.3 GB".
std::string size_text(int64_t bytes);

// x * 100 rounded half away from zero, divided by 100.
double round2(double x);

}  // namespace decide
