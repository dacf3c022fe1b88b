// The steps of decide::score, in the order it runs them. Each step reads the candidate and
// adds what it finds to a Tally: reason texts, amounts of the rule score `rule` (steps 1-8)
// or of the total `total` (steps 10-12), and whether a strong reason was seen. The last steps
// turn the tally into the candidate's verdict, score, pile and the model's opinion.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "decide/cand.h"

namespace decide {

struct Tally {
    std::vector<std::string> reasons;
    double rule = 0;      // the rule score, steps 1-8
    double total = 0;     // the rule score moved by the model and the photo notes
    bool strong = false;  // a reason strong enough for "trash" was seen
    double margin = 0;    // the model's p_trash - p_keep - 0.3, when it answered
    double memory = 0;    // how much the file looks like a personal memory, 0 to 1
    bool memory_reason = false;
};

// `home` is the home folder as util::home() gives it.
void step_idle_time(const Cand& c, Tally& t);
void step_location(const Cand& c, std::string_view home, Tally& t);
void step_rebuildable(const Cand& c, Tally& t);
void step_kind(const Cand& c, Tally& t);
void step_duplicate(const Cand& c, Tally& t);
void step_use_count(const Cand& c, Tally& t);
void step_flag_rules(const Cand& c, Tally& t);
void step_large(const Cand& c, Tally& t);
void step_model(const Cand& c, Tally& t);
void step_photo_notes(const Cand& c, Tally& t);
void step_memory(Cand& c, Tally& t);  // also sets c.memory
void step_verdict(Cand& c, const Tally& t);
void step_protection(Cand& c, Tally& t);
void step_pile(Cand& c, std::string_view home, const Tally& t);
void step_opinion(Cand& c, const Tally& t);

}  // namespace decide
