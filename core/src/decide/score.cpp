/*
 * Turns the facts of a candidate into a score, a verdict, a pile and the reasons shown for them.
 * score() passes one Tally through the steps: the early ones add to the rule score and the list of
 * reasons, then the model, the photo notes and the memory test adjust a separate total. The
 * verdict weighs that total together with the rule score and the "strong" mark, and protection may
 * override it afterwards. The steps depend on their order, since later ones read what earlier ones
 * left in the Tally, down to the wording of a reason.
 */
#include "decide/score.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "db/paths.h"
#include "decide/score_steps.h"
#include "kind/limits.h"
#include "util/home.h"

namespace decide {
namespace {

// True when `path` is `home` followed by `rest` (rest begins with "/").
bool under_home(std::string_view path, std::string_view home, std::string_view rest) {
    // The rest must follow home directly. With home "/Users/a" and rest "/Downloads/", the path
    // "/Users/ab/Downloads/x" starts with home, but what remains is "b/Downloads/x" and does not
    // match.
    return path.size() >= home.size() + rest.size() && path.starts_with(home) &&
           path.substr(home.size()).starts_with(rest);
}

// Drops the fraction instead of rounding, so 1.9 days read as "1" and a span is never overstated.
std::string whole(double x) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%.0f", std::trunc(x));
    return buf;
}

bool contains(std::string_view s, std::string_view part) {
    return s.find(part) != std::string_view::npos;
}

// For an archive a.tar.gz: the folder "a" next to it, when there is one.
bool extracted_next_to_it(std::string_view path) {
    size_t dot = path.rfind('.');
    if (dot == std::string_view::npos) return false;
    std::string_view stem = path.substr(0, dot);
    while (stem.ends_with(".tar")) stem.remove_suffix(4);
    // The error_code form does not throw: a folder that is missing or cannot be examined simply
    // counts as not extracted.
    std::error_code ec;
    return std::filesystem::is_directory(std::filesystem::path(stem), ec);
}

// The reason of a file whose reference time is less than 90 days back. Only a last-used date
// is evidence of use; without one the date is that of the file's content: "Added" when it was
// created within a day of its last change (a new file, or a copy that kept its modification
// time), else "Changed".
std::string recent_reason(const Cand& c) {
    const std::string days = whole(c.idle_days);
    if (c.last_used) return c.idle_days < 1 ? "Used today" : "Used " + days + " days ago";
    // The slack of 86400 seconds lets a file last changed up to a day after its creation still
    // count as added. An unknown creation time (0) leads to "Changed".
    const bool added = c.created > 0 && c.created >= c.modified - 86400;
    const char* verb = added ? "Added" : "Changed";
    if (c.idle_days < 1) return std::string(verb) + " today";
    if (c.idle_days < 2) return std::string(verb) + " yesterday";
    return std::string(verb) + " " + days + " days ago";
}

}  // namespace

// Halves go away from zero: 0.125 becomes 12.5, then 13, and is returned as 0.13.
double round2(double x) {
    return std::round(x * 100) / 100;
}

// Units are decimal. 1500000 bytes start as 1500 KB, are divided once more and print as "1.5 MB";
// below 1000 the exact byte count is shown.
std::string size_text(int64_t bytes) {
    if (bytes < 1000) return std::to_string(bytes) + " B";
    static const char* const UNITS[] = {"KB", "MB", "GB", "TB"};
    double x = static_cast<double>(bytes) / 1000;
    int unit = 0;
    // TB is the last unit, so larger sizes just get a longer number, such as "5000.0 TB".
    while (x >= 1000 && unit < 3) {
        x /= 1000;
        ++unit;
    }
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.1f %s", x, UNITS[unit]);
    return buf;
}

// Picks one age band, from the oldest down, so the order of the tests matters. At 800 idle days
// the first band holds: 800 / 365 is rounded down to "2 years" and adds 0.45.
void step_idle_time(const Cand& c, Tally& t) {
    const double idle = c.idle_days;
    const char* verb = c.last_used ? "opened" : "touched";
    // Inside a folder a tool rebuilds, how long ago it was used says little.
    const bool quiet_time = idle >= 90 && c.regenerable_dir;
    std::string reason;
    if (idle >= 730) {
        reason = std::string("Not ") + verb + " in " + whole(std::floor(idle / 365)) + " years";
        t.rule += 0.45;
    } else if (idle >= 365) {
        reason = std::string("Not ") + verb + " in over a year";
        t.rule += 0.35;
    } else if (idle >= kind::OLD_DAYS) {
        // 30.4 is about the mean length of a month in days; 300 idle days give 9.87 and read as 9
        // months.
        reason = std::string("Not ") + verb + " in " + whole(std::floor(idle / 30.4)) + " months";
        t.rule += 0.2;
    } else if (idle >= 90) {
    } else {
        // Reached only below 90 days. From 90 days up to OLD_DAYS the empty branch above gives
        // neither points nor a reason, so age says nothing for or against the file.
        reason = recent_reason(c);
        t.rule += idle >= 30 ? -0.2 : -0.4;
    }
    // Only the sentence is withheld for a rebuildable folder; the points for the age have been
    // added already.
    if (!reason.empty() && !quiet_time) t.reasons.push_back(std::move(reason));
}

// At most one place counts. Desktop moves the score slightly without giving a reason, so a score
// can include points that no reason explains.
void step_location(const Cand& c, std::string_view home, Tally& t) {
    const std::string_view path = c.path;
    if (under_home(path, home, "/Downloads/")) {
        t.reasons.emplace_back("Sitting in Downloads");
        t.rule += 0.2;
    } else if (under_home(path, home, "/Desktop/")) {
        t.rule += 0.05;
    } else if (under_home(path, home, "/Documents/") || under_home(path, home, "/Pictures/")) {
        t.reasons.emplace_back("In a personal folder");
        t.rule += -0.2;
    }
}

void step_rebuildable(const Cand& c, Tally& t) {
    if (c.regenerable_dir) {
        t.reasons.push_back("Inside \u201c" + *c.regenerable_dir + "\u201d, rebuilt by its tool when needed");
        t.rule += 0.3;
        t.strong = true;
    } else if (contains(c.path, kind::APP_CACHES)) {
        t.reasons.emplace_back("App cache, rebuilt automatically");
        t.rule += 0.3;
        t.strong = true;
    }
}

// Kinds are compared as exact text; an empty or unlisted kind changes nothing.
void step_kind(const Cand& c, Tally& t) {
    const std::string_view k = c.kind;
    if (k == "log") {
        t.reasons.emplace_back("Log file");
        t.rule += 0.2;
        t.strong = true;
    } else if (k == "app" || k == "library") {
        t.rule += -0.3;
    } else if (k == "image" || k == "video" || k == "audio" || k == "document") {
        t.rule += -0.1;
    } else if (k == "archive") {
        t.rule += 0.1;
        // The one place in scoring that looks at the disk, and only for archives, so other kinds
        // cost no file system call.
        if (extracted_next_to_it(c.path)) {
            // step_pile recognises an extracted archive by the beginning of this sentence;
            // rewording it here alone would empty the Archives pile.
            t.reasons.emplace_back("Archive already extracted next to it");
            t.rule += 0.25;
            t.strong = true;
        }
    } else if (k == "installer") {
        t.reasons.emplace_back("Installer, not needed after installing");
        t.rule += 0.3;
        t.strong = true;
    }
}

// The keeper loses points while its copies gain them, so that a set of identical files is not
// proposed as a whole on this ground.
void step_duplicate(const Cand& c, Tally& t) {
    if (!c.dup_group) return;
    if (c.is_keeper) {
        t.reasons.emplace_back("The copy that's kept among identical files");
        t.rule += -0.2;
    } else {
        t.reasons.push_back(c.keeper_path ? "Identical copy of " + *c.keeper_path
                                          : std::string("Identical copy of another file"));
        t.rule += 0.4;
        t.strong = true;
    }
}

// An unknown count has no effect; from 20 openings on, the file is held back by 0.2.
void step_use_count(const Cand& c, Tally& t) {
    if (c.use_count && *c.use_count >= 20) {
        t.reasons.push_back("Opened " + std::to_string(*c.use_count) + " times");
        t.rule += -0.2;
    }
}

void step_flag_rules(const Cand& c, Tally& t) {
    if (!c.flagged) return;
    // The note of a meaning rule may come from a protect rule; in that case it would explain the
    // wrong thing, so the general sentence is used.
    t.reasons.push_back(c.sem_note && !c.sem_protect ? *c.sem_note
                                                     : std::string("Matches one of your always-flag rules"));
    t.rule += 0.3;
    t.strong = true;
}

void step_large(const Cand& c, Tally& t) {
    // A reason only: the size changes nothing of the score.
    if (c.size >= kind::HUGE_BYTES) t.reasons.push_back("Large: " + size_text(c.size));
}

void step_model(const Cand& c, Tally& t) {
    if (!c.ilvo) return;
    const Ilvo& a = *c.ilvo;
    // Trash has to lead keep by more than 0.3 before the margin turns positive, which tilts the
    // balance towards keeping.
    t.margin = a.p_trash - a.p_keep - 0.3;
    double adj = t.margin * 0.15 + (a.recreatable - 0.5) * 0.15 + (a.importance * 0.5 - 0.5) * (-0.1);
    // However sure the model is, it moves the score by at most 0.2 either way, so the rules keep
    // the larger say.
    adj = std::clamp(adj, -0.2, 0.2);
    // Assigns the total instead of adding to it, so this step has to run before the photo and
    // memory steps or their changes would be lost.
    t.total = t.rule + adj;
    const char* first = "isn't sure";
    if (a.importance >= 1.6 || t.margin < -0.15 || a.memory >= 0.6)
        first = "would keep it";
    else if (t.margin > 0.1 && a.recreatable >= 0.4)
        first = "would remove it";
    const char* second = nullptr;
    if (a.memory >= 0.6)
        second = "it looks personal";
    else if (a.recreatable >= 0.65)
        second = "easy to get again";
    else if (a.recreatable <= 0.3)
        second = "hard to replace";
    std::string r = std::string("Ilvo: ") + first;
    if (second) r += std::string(", ") + second;
    t.reasons.push_back(std::move(r));
}

// Changes only the total, not the rule score, so photo notes cannot supply the rule points that
// "trash" asks for.
void step_photo_notes(const Cand& c, Tally& t) {
    if (!c.visual) return;
    const Visual& v = *c.visual;
    if (v.faces >= 1 && !v.utility) {
        t.reasons.push_back("Shows people (" + std::to_string(v.faces) + " face" + (v.faces == 1 ? "" : "s") +
                            ")");
        t.total += -0.1;
    }
    if (v.utility) {
        t.reasons.push_back("Looks like " + v.tag.value_or("a screenshot or document"));
        t.total += 0.1;
    }
    // An unknown quality is not taken as a poor one, and screenshots are exempt from the quality
    // test.
    if (!v.utility && v.aesthetic && *v.aesthetic < -0.3) {
        t.reasons.emplace_back("Low photo quality (blurry or accidental)");
        t.total += 0.05;
    }
}

// Combines the model's view with the photo's by taking the higher. One face counts as at least
// 0.7, which passes the 0.6 limit and takes 0.2 * 0.7 = 0.14 off the total.
void step_memory(Cand& c, Tally& t) {
    const double from_model = c.ilvo ? c.ilvo->memory : 0;
    t.memory = from_model;
    if (c.visual && c.visual->utility) {
        // The cap of 0.3 stays below the 0.6 limit, so a screenshot or receipt is not called a
        // memory even if the model said 0.9.
        t.memory = std::min(from_model, 0.3);
        c.memory = round2(t.memory);
        return;
    }
    double from_photo = 0;
    if (c.visual) {
        from_photo = std::max(c.visual->memory.value_or(0), c.visual->faces >= 1 ? 0.7 : 0.0);
        t.memory = std::max(from_model, from_photo);
    }
    c.memory = round2(t.memory);
    if (t.memory >= 0.6) {
        const char* source = !c.visual || from_photo < from_model ? "Ilvo" : "Photo";
        // Put in front so that it leads the list; a protection reason, inserted later, goes ahead
        // of it.
        t.reasons.insert(t.reasons.begin(), std::string(source) + ": looks like a personal memory");
        t.total += -0.2 * t.memory;
        t.memory_reason = true;
    }
}

void step_verdict(Cand& c, const Tally& t) {
    // "trash" needs a strong reason and a rule score of its own; a memory never gets it.
    if (t.total >= 0.45)
        c.verdict = t.strong && !t.memory_reason && t.rule >= 0.15 ? Verdict::Trash : Verdict::Review;
    else if (t.total >= 0.15)
        c.verdict = Verdict::Review;
    else
        c.verdict = Verdict::Keep;
    // The user asked for these to be pointed out: a flag rule's file is never left out as
    // "keep", whatever else its score says (protection alone overrides it, below).
    if (c.flagged && c.verdict == Verdict::Keep) c.verdict = Verdict::Review;
}

// Must follow step_verdict, whose result it overwrites, even for a file that a flag rule raised to
// Review.
void step_protection(Cand& c, Tally& t) {
    // Protection decides on its own; the score stays.
    if (!c.is_protected) return;
    t.reasons.insert(t.reasons.begin(),
                     c.sem_note && c.sem_protect ? *c.sem_note : std::string("Protected by an exception"));
    c.verdict = Verdict::Keep;
}

// Files fall into a single pile by the first test that holds, so a flagged duplicate lands in
// Copies and a log inside a build folder in Logs.
void step_pile(Cand& c, std::string_view home, const Tally& t) {
    const std::string_view path = c.path, k = c.kind;
    const bool old = c.idle_days >= kind::OLD_DAYS;
    // Searches the collected reasons instead of asking the disk a second time, so the pile agrees
    // with what the user is told.
    auto extracted_reason = [&] {
        for (const auto& r : t.reasons)
            if (r.size() > 24 && std::string_view(r).starts_with("Archive already extracted")) return true;
        return false;
    };
    // The first that holds.
    if (c.dup_group && !c.is_keeper)
        c.pile = Pile::Copies;
    else if (c.flagged)
        c.pile = Pile::Flagged;
    else if (k == "log")
        c.pile = Pile::Logs;
    else if (k == "installer")
        c.pile = Pile::Installers;
    else if (c.regenerable_dir && (*c.regenerable_dir == "Caches" || *c.regenerable_dir == ".cache"))
        c.pile = Pile::AppCaches;
    else if (c.regenerable_dir)
        c.pile = Pile::DevFiles;
    else if (contains(path, kind::APP_CACHES))
        c.pile = Pile::AppCaches;
    else if (k == "archive" && extracted_reason())
        c.pile = Pile::Archives;
    else if (k == "document" && old)
        c.pile = Pile::OldDocuments;
    else if ((k == "image" || k == "video" || k == "audio") && old)
        c.pile = Pile::OldMedia;
    else if (under_home(path, home, "/Downloads/"))
        c.pile = Pile::Downloads;
    else if (c.size >= kind::LARGE_BYTES)
        c.pile = Pile::Large;
    else if (old)
        c.pile = Pile::OldFiles;
    else
        c.pile = Pile::Other;
}

// Uses the combined memory value, not the model's own: a face in the photo turns the opinion to
// "keep", and the cap for screenshots applies here too. It therefore runs after step_memory.
void step_opinion(Cand& c, const Tally& t) {
    if (!c.ilvo) {
        // Clears an earlier opinion, so that scoring a record again without an answer leaves no
        // old one behind.
        c.ilvo_opinion.reset();
        return;
    }
    const Ilvo& a = *c.ilvo;
    if (t.memory >= 0.6 || t.margin < -0.15 || a.importance >= 1.6)
        c.ilvo_opinion = "keep";
    else if (a.recreatable >= 0.4 && t.margin > 0.1)
        c.ilvo_opinion = "remove";
    else
        c.ilvo_opinion = "unsure";
}

void score(Cand& c) {
    const std::string home = util::home();
    Tally t;
    step_idle_time(c, t);
    step_location(c, home, t);
    step_rebuildable(c, t);
    step_kind(c, t);
    step_duplicate(c, t);
    step_use_count(c, t);
    step_flag_rules(c, t);
    step_large(c, t);
    // The rule score alone decides until the model and the photo notes speak.
    t.total = t.rule;
    step_model(c, t);
    step_photo_notes(c, t);
    step_memory(c, t);
    step_verdict(c, t);
    step_protection(c, t);
    c.score = round2(t.total);
    // Confidence grows with the distance from 0 in either direction and is full from 0.8 on: a
    // total of -0.4 gives 0.5.
    c.confidence = round2(std::min(std::fabs(t.total) / 0.8, 1.0));
    step_pile(c, home, t);
    // The list is moved out only after step_pile has searched it, and it replaces any reasons the
    // record held before.
    c.reasons = std::move(t.reasons);
    step_opinion(c, t);
}

}  // namespace decide
