#include "decide/score.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "db/paths.h"
#include "util/home.h"

namespace decide {
namespace {

// True when `path` is `home` followed by `rest` (rest begins with "/").
bool under_home(std::string_view path, std::string_view home, std::string_view rest) {
    return path.size() >= home.size() + rest.size() && path.starts_with(home) &&
           path.substr(home.size()).starts_with(rest);
}

std::string whole(double x) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%.0f", std::trunc(x));
    return buf;
}

bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

// For an archive a.tar.gz: the folder "a" next to it, when there is one.
bool extracted_next_to_it(std::string_view path) {
    size_t dot = path.rfind('.');
    if (dot == std::string_view::npos) return false;
    std::string_view stem = path.substr(0, dot);
    while (stem.ends_with(".tar")) stem.remove_suffix(4);
    std::error_code ec;
    return std::filesystem::is_directory(std::filesystem::path(stem), ec);
}

const char* const CACHES = "/Library/Caches/";

}  // namespace

double round2(double x) { return std::round(x * 100) / 100; }

std::string size_text(int64_t bytes) {
    if (bytes < 1000) return std::to_string(bytes) + " B";
    static const char* const UNITS[] = {"KB", "MB", "GB", "TB"};
    double x = static_cast<double>(bytes) / 1000;
    int unit = 0;
    while (x >= 1000 && unit < 3) {
        x /= 1000;
        ++unit;
    }
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.1f %s", x, UNITS[unit]);
    return buf;
}

void score(Cand& c) {
    const std::string home = util::home();
    const std::string_view path = c.path;
    std::vector<std::string> reasons;
    double s = 0;
    bool strong = false;

    // 1. Time since last use.
    const double idle = c.idle_days;
    const char* verb = c.last_used ? "opened" : "touched";
    const bool quiet_time = idle >= 90 && c.regenerable_dir;
    std::string time_reason;
    if (idle >= 730) {
        time_reason = std::string("Not ") + verb + " in " + whole(std::floor(idle / 365)) + " years";
        s += 0.45;
    } else if (idle >= 365) {
        time_reason = std::string("Not ") + verb + " in over a year";
        s += 0.35;
    } else if (idle >= 180) {
        time_reason = std::string("Not ") + verb + " in " + whole(std::floor(idle / 30.4)) + " months";
        s += 0.2;
    } else if (idle >= 90) {
    } else if (idle >= 30) {
        time_reason = "Used " + whole(idle) + " days ago";
        s += -0.2;
    } else if (idle >= 1) {
        time_reason = "Used " + whole(idle) + " days ago";
        s += -0.4;
    } else {
        time_reason = "Used today";
        s += -0.4;
    }
    if (!time_reason.empty() && !quiet_time) reasons.push_back(std::move(time_reason));

    // 2. Location.
    if (under_home(path, home, "/Downloads/")) {
        reasons.emplace_back("Sitting in Downloads");
        s += 0.2;
    } else if (under_home(path, home, "/Desktop/")) {
        s += 0.05;
    } else if (under_home(path, home, "/Documents/") || under_home(path, home, "/Pictures/")) {
        reasons.emplace_back("In a personal folder");
        s += -0.2;
    }

    // 3. Rebuildable content.
    if (c.regenerable_dir) {
        reasons.push_back("Inside \u201c" + *c.regenerable_dir + "\u201d, rebuilt by its tool when needed");
        s += 0.3;
        strong = true;
    } else if (contains(path, CACHES)) {
        reasons.emplace_back("App cache, rebuilt automatically");
        s += 0.3;
        strong = true;
    }

    // 4. Kind.
    const std::string_view kind = c.kind;
    if (kind == "log") {
        reasons.emplace_back("Log file");
        s += 0.2;
        strong = true;
    } else if (kind == "app" || kind == "library") {
        s += -0.3;
    } else if (kind == "image" || kind == "video" || kind == "audio" || kind == "document") {
        s += -0.1;
    } else if (kind == "archive") {
        s += 0.1;
        if (extracted_next_to_it(path)) {
            reasons.emplace_back("Archive already extracted next to it");
            s += 0.25;
            strong = true;
        }
    } else if (kind == "installer") {
        reasons.emplace_back("Installer, not needed after installing");
        s += 0.3;
        strong = true;
    }

    // 5. Duplicates.
    if (c.dup_group) {
        if (c.is_keeper) {
            reasons.emplace_back("The copy that's kept among identical files");
            s += -0.2;
        } else {
            reasons.push_back(c.keeper_path ? "Identical copy of " + *c.keeper_path
                                            : std::string("Identical copy of another file"));
            s += 0.4;
            strong = true;
        }
    }

    // 6. Use count.
    if (c.use_count && *c.use_count >= 20) {
        reasons.push_back("Opened " + std::to_string(*c.use_count) + " times");
        s += -0.2;
    }

    // 7. Flag rules.
    if (c.flagged) {
        reasons.push_back(c.sem_note && !c.sem_protect ? *c.sem_note
                                                       : std::string("Matches one of your always-flag rules"));
        s += 0.3;
        strong = true;
    }

    // 8. Large file (no change of the score).
    if (c.size >= (int64_t{1} << 30)) reasons.push_back("Large: " + size_text(c.size));

    // 9. The rule score alone decides until the model and the photo notes speak.
    double t = s;

    // 10. The decision model.
    double margin = 0;
    if (c.ilvo) {
        const Ilvo& a = *c.ilvo;
        margin = a.p_trash - a.p_keep - 0.3;
        double adj = margin * 0.15 + (a.recreatable - 0.5) * 0.15 + (a.importance * 0.5 - 0.5) * (-0.1);
        adj = std::clamp(adj, -0.2, 0.2);
        t = s + adj;
        const char* first = "isn't sure";
        if (a.importance >= 1.6 || margin < -0.15 || a.memory >= 0.6)
            first = "would keep it";
        else if (margin > 0.1 && a.recreatable >= 0.4)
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
        reasons.push_back(std::move(r));
    }

    // 11. Photo notes.
    if (c.visual) {
        const Visual& v = *c.visual;
        if (v.faces >= 1 && !v.utility) {
            reasons.push_back("Shows people (" + std::to_string(v.faces) + " face" + (v.faces == 1 ? "" : "s") + ")");
            t += -0.1;
        }
        if (v.utility) {
            reasons.push_back("Looks like " + v.tag.value_or("a screenshot or document"));
            t += 0.1;
        }
        if (!v.utility && v.aesthetic && *v.aesthetic < -0.3) {
            reasons.emplace_back("Low photo quality (blurry or accidental)");
            t += 0.05;
        }
    }

    // 12. Memory.
    const double m0 = c.ilvo ? c.ilvo->memory : 0;
    double m = m0;
    bool memory_reason = false;
    if (c.visual && c.visual->utility) {
        m = std::min(m0, 0.3);
        c.memory = round2(m);
    } else {
        double v = 0;
        if (c.visual) {
            v = std::max(c.visual->memory.value_or(0), c.visual->faces >= 1 ? 0.7 : 0.0);
            m = std::max(m0, v);
        }
        c.memory = round2(m);
        if (m >= 0.6) {
            const char* source = !c.visual || v < m0 ? "Ilvo" : "Photo";
            reasons.insert(reasons.begin(), std::string(source) + ": looks like a personal memory");
            t += -0.2 * m;
            memory_reason = true;
        }
    }

    // 13. Verdict from the total.
    if (t >= 0.45)
        c.verdict = strong && !memory_reason && s >= 0.15 ? "trash" : "review";
    else if (t >= 0.15)
        c.verdict = "review";
    else
        c.verdict = "keep";

    // 14. Protection decides on its own; the score stays.
    if (c.is_protected) {
        reasons.insert(reasons.begin(),
                       c.sem_note && c.sem_protect ? *c.sem_note : std::string("Protected by an exception"));
        c.verdict = "keep";
    }

    // 15. Score and confidence.
    c.score = round2(t);
    c.confidence = round2(std::min(std::fabs(t) / 0.8, 1.0));

    // 16. Pile: the first that holds.
    const bool old = idle >= 180;
    auto extracted_reason = [&] {
        for (const auto& r : reasons)
            if (r.size() > 24 && std::string_view(r).starts_with("Archive already extracted")) return true;
        return false;
    };
    const char* pile;
    if (c.dup_group && !c.is_keeper)
        pile = "copies";
    else if (c.flagged)
        pile = "flagged";
    else if (kind == "log")
        pile = "logs";
    else if (kind == "installer")
        pile = "installers";
    else if (c.regenerable_dir && (*c.regenerable_dir == "Caches" || *c.regenerable_dir == ".cache"))
        pile = "app_caches";
    else if (c.regenerable_dir)
        pile = "dev_files";
    else if (contains(path, CACHES))
        pile = "app_caches";
    else if (kind == "archive" && extracted_reason())
        pile = "archives";
    else if (kind == "document" && old)
        pile = "old_documents";
    else if ((kind == "image" || kind == "video" || kind == "audio") && old)
        pile = "old_media";
    else if (under_home(path, home, "/Downloads/"))
        pile = "downloads";
    else if (c.size >= 52428800)
        pile = "large";
    else if (old)
        pile = "old_files";
    else
        pile = "other";
    c.pile = pile;
    c.reasons = std::move(reasons);

    // 17. The model's one-word opinion.
    if (c.ilvo) {
        const Ilvo& a = *c.ilvo;
        if (m >= 0.6 || margin < -0.15 || a.importance >= 1.6)
            c.ilvo_opinion = "keep";
        else if (a.recreatable >= 0.4 && margin > 0.1)
            c.ilvo_opinion = "remove";
        else
            c.ilvo_opinion = "unsure";
    } else {
        c.ilvo_opinion.reset();
    }
}

}  // namespace decide
