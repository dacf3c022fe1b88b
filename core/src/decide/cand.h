// The clean-up candidate: the facts about one indexed file that the clean-up decision needs,
// and the decision itself. decide::candidates (candidates.h) builds one per proposed file,
// decide::score (score.h) fills in the decision, the decision model's answers and the photo
// notes are attached to it (ilvo.h), and the request operations write it with cand_json.
//
// The small pure helpers over photo notes, dates and paths that the embedding work list and
// the file description share live here too.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace decide {

// The decision model's answer as a candidate uses it.
struct Ilvo {
    double p_keep = 0, p_review = 0, p_trash = 0;  // action probabilities
    double importance = 1.0;
    double recreatable = 0.5;  // probability that the file can be had again
    double memory = 0;         // probability that the file is a personal memory
};

// The photo notes of one file.
struct Visual {
    int64_t faces = 0;
    bool utility = false;  // a screenshot, a document or a receipt
    std::optional<double> aesthetic;
    std::optional<double> memory;
    std::optional<std::string> tag;   // the best-matching prompt tag
    std::vector<std::string> labels;  // scene labels, in stored order
};

// What the core proposes for a candidate, in the order of the list.
enum class Verdict { Trash, Review, Keep };

// Where a candidate is filed on the clean-up page (the first that holds, see step_pile).
enum class Pile {
    Copies,
    Flagged,
    Logs,
    Installers,
    AppCaches,
    DevFiles,
    Archives,
    OldDocuments,
    OldMedia,
    Downloads,
    Large,
    OldFiles,
    Other
};

// The texts the replies and the exports carry ("trash", "old_media", ...), and the value a
// request's text names (nothing for any other text).
std::string_view text(Verdict v);
std::string_view text(Pile p);
std::optional<Verdict> verdict_from(std::string_view text);
std::optional<Pile> pile_from(std::string_view text);

// One candidate. The fields from `id` to `ilvo_opinion` are its JSON form (cand_json); the
// ones after it are internal. Copyable as a whole: the candidate cache copies a record before
// it changes it.
struct Cand {
    int64_t id = 0;  // files.id
    std::string path;
    std::string name;
    std::string kind;     // "" when the index has none
    int64_t size = 0;     // bytes on disk: what the proposal frees
    int64_t logical = 0;  // file length
    double modified = 0;  // seconds since 1970; 0 when the index has none
    std::optional<double> last_used;
    double idle_days = 0;  // days since the reference time, never below 0
    std::optional<int64_t> use_count;
    std::optional<int64_t> dup_group;  // app-owned memberships left out
    bool is_keeper = false;
    std::optional<std::string> keeper_path;  // for a copy: the keeper, home-relative (tilde)
    bool is_protected = false;               // a protect rule or a system location covers it
    Verdict verdict = Verdict::Keep;
    double score = 0;                  // rounded to 2 decimals
    double confidence = 0;             // 0 to 1, rounded to 2 decimals
    std::vector<std::string> reasons;  // in display order
    std::optional<Ilvo> ilvo;          // the stored answer for this version of the file
    std::optional<Visual> visual;      // absent without a current photo-analysis row
    double memory = 0;                 // memory score, rounded to 2 decimals
    Pile pile = Pile::Other;
    std::optional<std::string> ilvo_opinion;  // "keep", "remove" or "unsure"; set exactly with ilvo

    double created = 0;     // seconds since 1970; 0 when the index has none
    std::string ilvo_key;   // the decision-model cache key of the file as it is now
    bool answered = false;  // the stored answer belongs to exactly ilvo_key and is complete
    bool flagged = false;   // a flag rule (pattern or meaning) covers the file
    // The best meaning-rule match: whether it was a protect rule, and its reason text
    // ("Matches “…”").
    bool sem_protect = false;
    std::optional<std::string> sem_note;
    std::optional<std::string> regenerable_dir;  // the rebuildable folder the path runs through
    int64_t links = 1;                           // hard links to the file (1 when the index has no count)

    // What trashing the file frees: nothing while it has other links (they keep its bytes;
    // those the index holds are credited nothing, so no set of candidates holds them all).
    int64_t frees() const { return links > 1 ? 0 : size; }
};

// The candidate's JSON object: the first 23 fields under their own names, absent optionals
// and non-finite numbers as null.
nlohmann::json cand_json(const Cand& c);
nlohmann::json ilvo_json(const Ilvo& i);
nlohmann::json visual_json(const Visual& v);

// True for "image" and "video".
bool is_media(std::string_view kind);

// True for an "image" or "video" of at least 51,200 bytes whose path contains neither
// "/Library/" nor ".app/" (case-sensitive): the files photo analysis looks at.
bool vision_covers(std::string_view kind, std::string_view path, int64_t logical);

// SQLite's text for the version of the file row `f`: the key its photo notes and its media
// cache row are stored under (the logical size and the modification time as SQLite writes them).
constexpr const char* VERSION_KEY = "f.logical || ':' || coalesce(f.modified, 0.0)";

// The scene labels of a stored comma-separated text, in order; empty pieces are dropped.
std::vector<std::string> split_labels(std::string_view text);

// "f<faces>:u<0|1>:t<tag>:l<labels sorted byte-wise, joined with ','>".
std::string vision_stamp(const Visual& v);

// The English month name and the year of the UTC day floor(t / 86400), e.g. "March 2024";
// 0 is "January 1970", -1 "December 1969".
std::string month_year(double t);

// With H the home folder (util::home): H itself becomes "~", and H + "/rest" becomes
// "~/rest"; any other path (H + "a/...", say) is returned unchanged.
std::string tilde(std::string_view path);

}  // namespace decide
