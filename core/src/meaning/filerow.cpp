// The per-file facts of the work list: the row reader, the modality, the cache key and the
// describing sentence.
#include <charconv>
#include <cstdio>

#include "db/paths.h"
#include "decide/score.h"
#include "meaning/pending.h"

namespace meaning {

// The join matches on the version key as well as the path, so notes taken of an earlier version
// come out as NULL columns, the same as no notes at all. file_row reads the columns by position,
// so a change to their order or number must be made there too.
const std::string FILE_ROW_SQL =
    std::string(
        "SELECT f.path, coalesce(f.kind, ''), f.logical, coalesce(f.modified, 0.0),\n"
        "        v.path IS NOT NULL, v.faces, v.utility, v.tag, v.labels\n"
        " FROM files f LEFT JOIN vision v ON v.path = f.path AND v.cache_key = ") +
    decide::VERSION_KEY;

util::Result<FileRow> file_row(const db::Stmt& r) {
    auto file = r.row<std::string, std::string, int64_t, double, bool>();
    if (!file) return util::err(file.message());
    auto [path, kind, logical, modified, has_visual] = std::move(file).value();
    FileRow row{std::move(path), std::move(kind), logical, modified, std::nullopt};
    if (has_visual) {
        // Column 5 is v.faces. Each of the four may be NULL although the notes exist: faces then
        // read as 0, utility as false and labels as an empty list.
        auto seen = r.row<std::optional<int64_t>, std::optional<int64_t>, std::optional<std::string>,
                          std::optional<std::string>>(5);
        if (!seen) return util::err(seen.message());
        auto [faces, utility, tag, labels] = std::move(seen).value();
        decide::Visual v;
        v.faces = faces.value_or(0);
        v.utility = utility.value_or(0) != 0;
        v.tag = std::move(tag);
        if (labels) v.labels = decide::split_labels(*labels);
        row.visual = std::move(v);
    }
    return row;
}

namespace {

bool audio_ext(std::string_view path) {
    // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole path is taken as the
    // name.
    std::string_view name = path.substr(path.rfind('/') + 1);
    size_t dot = name.rfind('.');
    // A leading dot marks a hidden file, not an extension: ".mp3" is refused, while "Song.MP3"
    // passes as "mp3".
    if (dot == std::string_view::npos || dot == 0) return false;
    std::string ext(name.substr(dot + 1));
    for (char& ch : ext)
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    for (const char* a : {"aac", "aif", "aifc", "aiff", "caf", "flac", "m4a", "m4b", "mp3", "wav", "wave"})
        if (ext == a) return true;
    return false;
}

// The shortest decimal text that reads back to `d`, never with an exponent.
std::string plain_number(double d) {
    // Even the tiniest double, with over 300 zeros after the point, fits in 400 characters, so the
    // result's error code is not looked at.
    char buf[400];
    auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
    return std::string(buf, res.ptr);
}

}  // namespace

uint8_t modality_of(std::string_view kind, std::string_view path, int64_t logical, bool images, bool audio) {
    // A picture whose modality was not requested falls through to 0, so one file can get a
    // different modality, and with it a different key, from one request to the next.
    if (images && decide::vision_covers(kind, path, logical)) return 1;
    if (audio && kind == "audio" && audio_ext(path)) return 2;
    return 0;
}

std::string cache_key(int64_t logical, std::string_view kind, std::string_view path,
                      const std::optional<decide::Visual>& visual, uint8_t modality, double modified) {
    std::string key = std::to_string(logical);
    key += ':';
    key += plain_number(modified);
    // For the other modalities new notes leave the key unchanged. 1500 bytes modified at
    // 1700000000.5 give "1500:1700000000.5" before any stamp.
    if (modality == 0 && visual && decide::vision_covers(kind, path, logical)) {
        key += '|';
        key += decide::vision_stamp(*visual);
    }
    return key;
}

std::pair<std::string, std::string> doc_text(std::string_view path, std::string_view kind, int64_t logical,
                                             const std::optional<decide::Visual>& visual, double modified) {
    size_t slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    std::string_view shown_kind = kind.empty() || kind == "other" ? std::string_view("file") : kind;
    std::string text = std::string(name) + ", " + std::string(shown_kind) + ", " +
                       decide::size_text(logical) + ", in " + decide::tilde(db::parent_of(path));
    // 0 stands for a NULL date, which must not be shown as a month in 1970.
    if (modified > 0) text += ", modified " + decide::month_year(modified);
    if (visual) {
        if (visual->tag) text += ", closest to \"" + *visual->tag + "\"";
        if (!visual->labels.empty()) {
            text += ", scene: ";
            for (size_t i = 0; i < visual->labels.size(); ++i) {
                if (i) text += ", ";
                text += visual->labels[i];
            }
        }
    }
    return {std::string(), std::move(text)};
}

}  // namespace meaning
