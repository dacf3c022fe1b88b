// A clean-up candidate as the meaning index, the rule preview and the candidate-cache patch
// read it, and the photo notes it carries. The decision code that builds and scores
// candidates fills these fields; this header holds only what its readers rely on, plus the
// small pure helpers over photo notes and dates that the embedding work list shares with it.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/paths.h"

namespace decide {

// The photo notes of one file.
struct Visual {
    int64_t faces = 0;
    bool utility = false;  // a screenshot, a document or a receipt
    std::optional<double> aesthetic;
    std::optional<double> memory;
    std::optional<std::string> tag;   // the best-matching prompt tag
    std::vector<std::string> labels;  // scene labels
};

struct Cand {
    int64_t id = 0;  // files.id
    std::string path;
    std::string name;
    std::string kind;
    int64_t size = 0;     // bytes on disk: what the proposal frees
    int64_t logical = 0;  // file length
    double modified = 0;  // seconds since 1970
    std::string verdict;  // "keep", "review" or "trash"
    double score = 0;
    std::string pile;  // "copies" for duplicate copies
    bool is_protected = false;
    bool flagged = false;
    // The semantic rule result: whether a semantic protect rule matched, and the note of the
    // matching semantic rule.
    bool sem_protect = false;
    std::optional<std::string> sem_note;
    std::optional<Visual> visual;  // absent without a current photo-analysis row
};

// True for an "image" or "video" of at least 51,200 bytes whose path contains neither
// "/Library/" nor ".app/" (case-sensitive): the files photo analysis looks at.
inline bool vision_covers(std::string_view kind, std::string_view path, int64_t logical) {
    if (kind != "image" && kind != "video") return false;
    if (logical < 51200) return false;
    return path.find("/Library/") == std::string_view::npos && path.find(".app/") == std::string_view::npos;
}

// "f<faces>:u<0|1>:t<tag>:l<labels sorted byte-wise, joined with ','>".
inline std::string vision_stamp(const Visual& v) {
    std::vector<std::string> labels = v.labels;
    std::sort(labels.begin(), labels.end());
    std::string out = "f" + std::to_string(v.faces) + ":u" + (v.utility ? "1" : "0") + ":t" + v.tag.value_or("") + ":l";
    for (size_t i = 0; i < labels.size(); ++i) {
        if (i) out += ',';
        out += labels[i];
    }
    return out;
}

// The English month name and the year of the UTC day floor(t / 86400), e.g. "March 2024".
inline std::string month_year(double t) {
    static const char* const MONTHS[12] = {"January", "February", "March",     "April",   "May",      "June",
                                           "July",    "August",   "September", "October", "November", "December"};
    // Days to a civil date (proleptic Gregorian).
    auto z = static_cast<int64_t>(std::floor(t / 86400.0)) + 719468;
    int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    int64_t doe = z - era * 146097;
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    int64_t mp = (5 * doy + 2) / 153;
    int64_t month = mp < 10 ? mp + 3 : mp - 9;
    int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    return std::string(MONTHS[month - 1]) + " " + std::to_string(year);
}

// "~" and the rest when the path begins with the home folder's text, else the path itself.
inline std::string tilde(std::string_view path) {
    std::string home = db::home();
    if (path.starts_with(home)) return "~" + std::string(path.substr(home.size()));
    return std::string(path);
}

}  // namespace decide
