// The paragraph the decision model reads about a candidate. The model was trained on these
// exact words (the mentions of Spotlight and Apple Vision included), so they never change.
#include <cmath>
#include <cstdio>

#include "decide/score.h"

namespace decide {

// Builds one sentence from left to right, adding a clause only when its fact is known, so the
// order of the blocks is the order of the text.
std::string describe(const Cand& c) {
    std::string out = "File " + tilde(c.path) + ", " + size_text(c.size) + " " + c.kind;

    // The modification time stands in for an unknown creation time; with neither, the clause is
    // dropped.
    const double birth = c.created > 0 ? c.created : c.modified;
    if (birth > 0) out += ", created " + month_year(birth);

    char days[48];
    // Cuts off the part day first: 89.9 is written as 89, where "%.0f" alone would round it to 90.
    std::snprintf(days, sizeof days, "%.0f", std::trunc(c.idle_days));
    if (c.last_used)
        out += std::string(", last opened ") + days + " days ago";
    else
        out += std::string(", last modified ") + days + " days ago, never opened according to Spotlight";

    if (c.regenerable_dir) out += ", inside a " + *c.regenerable_dir + " build/cache folder";

    if (c.visual) {
        const Visual& v = *c.visual;
        out += ". Apple Vision looked at the picture";
        // The utility note goes before the face count, so a screenshot showing faces is described
        // as a screenshot.
        if (v.utility)
            out += ": it looks like a screenshot, document or receipt";
        else if (v.faces <= 0)
            out += ": no clear face";
        else
            out += ": " + std::to_string(v.faces) + (v.faces == 1 ? " person" : " people");
        if (v.tag) out += ", closest to \"" + *v.tag + "\"";
        if (!v.labels.empty()) {
            out += ", scene: ";
            for (size_t i = 0; i < v.labels.size(); ++i) {
                if (i) out += ", ";
                out += v.labels[i];
            }
        }
    }

    if (c.dup_group)
        out +=
            c.keeper_path ? ", exact duplicate of " + *c.keeper_path : ", the original of several duplicates";
    out += ".";
    return out;
}

}  // namespace decide
