/*
 * Turns a clean-up candidate into JSON and holds the pure helpers for its labels, dates, paths and
 * enum names. cand_json builds the whole object, handing the nested records to ilvo_json and
 * visual_json and the two enums to text(). Doubles pass through num or opt_num on the way. Each
 * enum has one table of names, which text() indexes and verdict_from or pile_from searches, so
 * writing and parsing cannot drift apart.
 */
#include "decide/cand.h"

#include <algorithm>
#include <cmath>

#include "db/paths.h"
#include "util/home.h"

namespace decide {
namespace {

using json = nlohmann::json;

// JSON has no form for NaN or infinity, so both become null here.
json num(double d) {
    return std::isfinite(d) ? json(d) : json(nullptr);
}

json opt_num(const std::optional<double>& d) {
    return d ? num(*d) : json(nullptr);
}

// Null keeps "unknown" apart from a real zero or empty text. Optional doubles need opt_num
// instead, since this does no finiteness check.
template <class T>
json opt(const std::optional<T>& v) {
    return v ? json(*v) : json(nullptr);
}

}  // namespace

json ilvo_json(const Ilvo& i) {
    return json{{"importance", num(i.importance)}, {"memory", num(i.memory)},
                {"p_keep", num(i.p_keep)},         {"p_review", num(i.p_review)},
                {"p_trash", num(i.p_trash)},       {"recreatable", num(i.recreatable)}};
}

json visual_json(const Visual& v) {
    return json{{"aesthetic", opt_num(v.aesthetic)}, {"faces", v.faces},  {"labels", v.labels},
                {"memory", opt_num(v.memory)},       {"tag", opt(v.tag)}, {"utility", v.utility}};
}

// The key "protected" carries is_protected; a field added to Cand reaches the replies only if it
// is listed here too.
json cand_json(const Cand& c) {
    return json{{"confidence", num(c.confidence)},
                {"dup_group", opt(c.dup_group)},
                {"id", c.id},
                {"idle_days", num(c.idle_days)},
                {"ilvo", c.ilvo ? ilvo_json(*c.ilvo) : json(nullptr)},
                {"ilvo_opinion", opt(c.ilvo_opinion)},
                {"is_keeper", c.is_keeper},
                {"keeper_path", opt(c.keeper_path)},
                {"kind", c.kind},
                {"last_used", opt_num(c.last_used)},
                {"logical", c.logical},
                {"memory", num(c.memory)},
                {"modified", num(c.modified)},
                {"name", c.name},
                {"path", c.path},
                {"pile", std::string(text(c.pile))},
                {"protected", c.is_protected},
                {"reasons", c.reasons},
                {"score", num(c.score)},
                {"size", c.size},
                {"use_count", opt(c.use_count)},
                {"verdict", std::string(text(c.verdict))},
                {"visual", c.visual ? visual_json(*c.visual) : json(nullptr)}};
}

bool is_media(std::string_view kind) {
    return kind == "image" || kind == "video";
}

bool vision_covers(std::string_view kind, std::string_view path, int64_t logical) {
    if (!is_media(kind) || logical < 51200) return false;
    return path.find("/Library/") == std::string_view::npos && path.find(".app/") == std::string_view::npos;
}

// Labels are sorted in a copy, so their stored order does not change the stamp: 2 faces, no
// utility, tag "beach" and labels sky, sea give "f2:u0:tbeach:lsea,sky". A missing tag and an
// empty one give the same stamp.
std::string vision_stamp(const Visual& v) {
    std::vector<std::string> labels = v.labels;
    std::stable_sort(labels.begin(), labels.end());
    // Appended piece by piece: g++ 12 at -O3 warns falsely (-Wrestrict) on "literal" + string.
    std::string out = "f";
    out += std::to_string(v.faces);
    out += v.utility ? ":u1:t" : ":u0:t";
    out += v.tag.value_or("");
    out += ":l";
    for (size_t i = 0; i < labels.size(); ++i) {
        if (i) out += ',';
        out += labels[i];
    }
    return out;
}

std::string month_year(double t) {
    static const char* const MONTHS[12] = {"January",   "February", "March",    "April",
                                           "May",       "June",     "July",     "August",
                                           "September", "October",  "November", "December"};
    // Days since 1970 to a proleptic Gregorian date (the civil-from-days conversion, shifted
    // so that years begin in March); valid for negative day counts too.
    double days = std::floor(t / 86400.0);
    // Runs before the clamp, which would let NaN through to the integer cast; the clamp then keeps
    // huge values within int64_t range.
    if (!std::isfinite(days)) days = 0;
    days = std::clamp(days, -1e12, 1e12);
    // Counts days from 1 March of year 0, so a leap day falls at the end of its year. Day 0 gives
    // z = 719468, era 4, doe 135080, yoe 369, doy 306, mp 10: January 1970.
    int64_t z = static_cast<int64_t>(days) + 719468;
    // Division truncates toward zero, so negative days are shifted first: z = -1 belongs to era
    // -1, not 0.
    int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    int64_t doe = z - era * 146097;
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    int64_t mp = (5 * doy + 2) / 153;
    int64_t month = mp < 10 ? mp + 3 : mp - 9;
    // January and February close the March-based year, hence the extra one.
    int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    return std::string(MONTHS[month - 1]) + " " + std::to_string(year);
}

std::string tilde(std::string_view path) {
    std::string home = util::home();
    // The size test comes first, so the index stays in bounds; the slash test keeps "/home/ann"
    // from matching "/home/anna/x".
    if (path.starts_with(home) && (path.size() == home.size() || path[home.size()] == '/')) {
        std::string out = "~";
        out += path.substr(home.size());
        return out;
    }
    return std::string(path);
}

std::vector<std::string> split_labels(std::string_view text) {
    std::vector<std::string> out;
    size_t start = 0;
    // A last piece ending at the text's end sets start to size + 1, which stops the loop; "a,,b,"
    // yields a and b.
    while (start <= text.size()) {
        size_t end = text.find(',', start);
        if (end == std::string_view::npos) end = text.size();
        if (end > start) out.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

namespace {

// Both tables follow the order of their enum's values.
constexpr std::string_view VERDICT_TEXTS[] = {"trash", "review", "keep"};
constexpr std::string_view PILE_TEXTS[] = {
    "copies",        "flagged",   "logs",      "installers", "app_caches", "dev_files", "archives",
    "old_documents", "old_media", "downloads", "large",      "old_files",  "other"};
static_assert(std::size(VERDICT_TEXTS) == static_cast<size_t>(Verdict::Keep) + 1);
// Only the length is checked, measured up to Other, so Other must stay the last value; a swapped
// order would compile.
static_assert(std::size(PILE_TEXTS) == static_cast<size_t>(Pile::Other) + 1);

// The match is exact and case-sensitive: "Trash" names nothing.
template <class E, size_t N>
std::optional<E> named(const std::string_view (&texts)[N], std::string_view t) {
    for (size_t i = 0; i < N; ++i)
        if (texts[i] == t) return static_cast<E>(i);
    return std::nullopt;
}

}  // namespace

std::string_view text(Verdict v) {
    return VERDICT_TEXTS[static_cast<size_t>(v)];
}

std::string_view text(Pile p) {
    return PILE_TEXTS[static_cast<size_t>(p)];
}

std::optional<Verdict> verdict_from(std::string_view t) {
    return named<Verdict>(VERDICT_TEXTS, t);
}

std::optional<Pile> pile_from(std::string_view t) {
    return named<Pile>(PILE_TEXTS, t);
}

}  // namespace decide
