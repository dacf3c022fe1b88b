/*
 * Turns the desktop's XML list of recent files into a map from local path to last use and use
 * count, and keeps a set of access times known to be the application's own reads. The text is
 * loaded whole, then read_document walks its tags with a stack of open names, gathers one Bookmark
 * at a time and passes it to keep, which merges it into the map. The XML counts as a whole or not
 * at all, while the own-reads file is taken line by line. load fills both before it shares the
 * object as const, since read_own_reads changes it.
 */
#include "lastused/recent.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <utility>
#include <vector>

#include "db/paths.h"
#include "lastused/noatime.h"
#include "lastused/xbel_values.h"
#include "util/home.h"

namespace lastused {

namespace {

using xbel::decode_entities;
using xbel::local_path;
using xbel::parse_count;
using xbel::parse_time;

constexpr size_t MAX_FILE_BYTES = size_t{64} << 20;

// The four characters XML counts as white space; no locale takes part, as it would with isspace.
bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// ---- the document ------------------------------------------------------------------

struct Tag {
    // The name and the attributes are views into the document's text, so a Tag is usable only
    // while that text lives.
    std::string_view name;
    std::vector<std::pair<std::string_view, std::string_view>> attrs;  // raw values
    bool closing = false;                                              // </name>
    bool self_closing = false;                                         // <name ... />
};

// Reads the start or end tag at s[i] == '<' and moves i past it; false when it is broken.
bool read_tag(std::string_view s, size_t& i, Tag& t) {
    // Work goes on in p, and i moves only on success. The caller reuses one Tag for the whole
    // document, so flags and attributes left from the tag before are reset here.
    size_t p = i + 1;
    t.closing = p < s.size() && s[p] == '/';
    if (t.closing) ++p;
    t.self_closing = false;
    t.attrs.clear();
    size_t start = p;
    while (p < s.size() && !is_space(s[p]) && s[p] != '>' && s[p] != '/') ++p;
    t.name = s.substr(start, p - start);
    if (t.name.empty()) return false;
    for (;;) {
        while (p < s.size() && is_space(s[p])) ++p;
        if (p >= s.size()) return false;
        if (s[p] == '>') {
            i = p + 1;
            return true;
        }
        // After its name an end tag may hold only white space: "</a >" passes, "</a b>" is broken.
        if (t.closing) return false;
        if (s[p] == '/') {
            if (p + 1 >= s.size() || s[p + 1] != '>') return false;
            t.self_closing = true;
            i = p + 2;
            return true;
        }
        size_t a = p;
        while (p < s.size() && !is_space(s[p]) && s[p] != '=' && s[p] != '>' && s[p] != '/') ++p;
        std::string_view attr = s.substr(a, p - a);
        while (p < s.size() && is_space(s[p])) ++p;
        if (attr.empty() || p >= s.size() || s[p] != '=') return false;
        ++p;
        while (p < s.size() && is_space(s[p])) ++p;
        if (p >= s.size() || (s[p] != '"' && s[p] != '\'')) return false;
        // The value ends at the same quote character that opened it, so the other quote or a ">"
        // may stand inside. In href="a>b" p is 5 and end is 9, which gives the 3 characters from 6
        // on.
        size_t end = s.find(s[p], p + 1);
        if (end == std::string_view::npos) return false;
        t.attrs.emplace_back(attr, s.substr(p + 1, end - p - 1));
        p = end + 1;
    }
}

// Moves i past a "<!DOCTYPE ...>" declaration, internal subset and quoted texts included.
bool skip_declaration(std::string_view s, size_t& i) {
    // A ">" ends the declaration only outside quotes and brackets. In <!DOCTYPE xbel [<!ENTITY a
    // "b">]> the first ">" is met at depth 1 and passed over; the last, at depth 0, ends it.
    int depth = 0;
    char quote = 0;
    for (size_t p = i + 2; p < s.size(); ++p) {
        char c = s[p];
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '[') {
            ++depth;
        } else if (c == ']') {
            --depth;
        } else if (c == '>' && depth <= 0) {
            i = p + 1;
            return true;
        }
    }
    return false;
}

// Moves i past the text that ends with `close`; false when it never ends.
bool skip_past(std::string_view s, size_t& i, size_t from, std::string_view close) {
    // Callers set from just after the opening mark, so its own characters cannot serve as the end:
    // "<!-->" is still an open comment.
    size_t e = s.find(close, from);
    if (e == std::string_view::npos) return false;
    i = e + close.size();
    return true;
}

std::string_view local_name(std::string_view qname) {
    // Drops the namespace prefix, so "bookmark:application" gives "application" whatever prefix
    // the document chose.
    size_t colon = qname.rfind(':');
    return colon == std::string_view::npos ? qname : qname.substr(colon + 1);
}

// What one <bookmark> element says, gathered while its children are read.
struct Bookmark {
    std::optional<std::string> path;
    std::optional<double> last_used;
    int64_t count = 0;
    // Tells a sum of 0 that was really read from having no application at all.
    bool has_count = false;
    bool count_unknown = false;  // an application without a readable count, or an overflow
};

void later(std::optional<double>& into, std::optional<double> t) {
    if (t && (!into || *t > *into)) into = t;
}

Bookmark start_bookmark(const Tag& tag) {
    Bookmark b;
    for (auto& [name, raw] : tag.attrs) {
        auto value = decode_entities(raw);
        // A value that cannot be decoded is passed over alone; the other attributes still count.
        if (!value) continue;
        if (name == "href")
            b.path = local_path(*value);
        else if (name == "visited" || name == "modified")
            later(b.last_used, parse_time(*value));
    }
    return b;
}

void add_application(Bookmark& b, const Tag& tag) {
    std::optional<int64_t> n;
    for (auto& [name, raw] : tag.attrs)
        if (name == "count")
            if (auto value = decode_entities(raw)) n = parse_count(*value);
    // One missing count spoils the sum, since the rest would pass for the total: 3 and 4 give 7,
    // but 3 and an unreadable one give unknown. After an overflow b.count holds a wrapped value,
    // which count_unknown keeps from being used.
    if (!n || __builtin_add_overflow(b.count, *n, &b.count)) {
        b.count_unknown = true;
        return;
    }
    b.has_count = true;
}

template <class Map>
void keep(Map& out, Bookmark&& b) {
    if (!b.path) return;
    Usage u;
    u.last_used = b.last_used;
    if (b.has_count && !b.count_unknown) u.use_count = b.count;
    // A bookmark that says nothing about use gets no entry, so find returns null for its path.
    if (!u.last_used && !u.use_count) return;
    auto [it, fresh] = out.try_emplace(std::move(*b.path), u);
    if (fresh) return;
    // A file listed twice keeps the most recent time and the larger count.
    later(it->second.last_used, u.last_used);
    // The counts of two bookmarks are not added: 3 and 5 give 5.
    if (u.use_count && (!it->second.use_count || *u.use_count > *it->second.use_count))
        it->second.use_count = u.use_count;
}

// Fills `out` from the document; false when it is not well-formed.
template <class Map>
bool read_document(std::string_view s, Map& out) {
    std::vector<std::string_view> open;  // names of the elements enclosing the position
    bool had_root = false;
    std::optional<Bookmark> bookmark;
    size_t bookmark_depth = 0;  // open.size() outside the current bookmark
    Tag tag;
    for (size_t i = 0;;) {
        size_t lt = s.find('<', i);
        if (lt == std::string_view::npos) break;
        i = lt;
        std::string_view rest = s.substr(i);
        if (rest.starts_with("<!") || rest.starts_with("<?")) {
            // Comments, character data, processing instructions and the declaration
            // carry nothing the list needs, but each must end.
            bool ended = rest.starts_with("<!--")        ? skip_past(s, i, i + 4, "-->")
                         : rest.starts_with("<![CDATA[") ? skip_past(s, i, i + 9, "]]>")
                         : rest.starts_with("<?")        ? skip_past(s, i, i + 2, "?>")
                                                         : skip_declaration(s, i);
            if (!ended) return false;
            continue;
        }
        if (!read_tag(s, i, tag)) return false;
        if (tag.closing) {
            if (open.empty() || open.back() != tag.name) return false;
            open.pop_back();
            // The end is recognised by depth, not by name. For a bookmark directly below the root,
            // bookmark_depth is 1, and the stack is back at 1 only when the bookmark's own end tag
            // has been popped.
            if (bookmark && open.size() == bookmark_depth) {
                keep(out, std::move(*bookmark));
                bookmark.reset();
            }
            continue;
        }
        if (open.empty()) {
            if (had_root || tag.name != "xbel") return false;
            had_root = true;
        }
        // While a bookmark is being gathered, another one inside it starts nothing new, so
        // bookmark_depth stays that of the outer one.
        if (!bookmark && tag.name == "bookmark") {
            bookmark = start_bookmark(tag);
            bookmark_depth = open.size();
            // No end tag will follow, so the bookmark has to be stored at once.
            if (tag.self_closing) {
                keep(out, std::move(*bookmark));
                bookmark.reset();
            }
        } else if (bookmark && local_name(tag.name) == "application") {
            add_application(*bookmark, tag);
        }
        if (!tag.self_closing) open.push_back(tag.name);
    }
    // A truncated text leaves names on the stack and so fails here, as does one without a root.
    return had_root && open.empty();
}

}  // namespace

Recent Recent::parse(std::string_view xml) {
    Recent r;
    // Entries stored before the fault was met are dropped as well.
    if (!read_document(xml, r.m_by_path)) r.m_by_path.clear();
    return r;
}

namespace {

// The whole regular file at `path` into `text`, read to the end rather than trusting its size
// (the desktop may be rewriting it); false when it does not open, is no regular file or holds
// more than `max` bytes.
bool read_small_file(const std::string& path, size_t max, std::string& text) {
    int fd = open_noatime(path.c_str(), O_RDONLY);
    if (fd < 0) return false;
    struct stat st;
    // Asking the open descriptor, not the path, makes sure that the file checked is the file read.
    // The size only rejects early; the loop counts again because the file may grow.
    bool usable = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) <= max;
    if (usable) {
        char buf[65536];
        for (;;) {
            ssize_t n = ::read(fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            // The sign is tested before the cast, which would turn -1 into a huge size. On failure
            // text may hold a part of the file, so callers must not use it.
            if (n < 0 || text.size() + static_cast<size_t>(n) > max) {
                usable = false;
                break;
            }
            if (n == 0) break;
            text.append(buf, static_cast<size_t>(n));
        }
    }
    ::close(fd);
    return usable;
}

}  // namespace

Recent Recent::read(const std::string& path) {
    std::string text;
    if (!read_small_file(path, MAX_FILE_BYTES, text)) return {};
    return parse(text);
}

namespace {

// $XDG_DATA_HOME when it is an absolute path, else $HOME/.local/share.
std::string data_home() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && xdg[0] == '/') return std::string(xdg);
    // With its slashes removed, a home of "/" becomes empty and gives "/.local/share", not a
    // doubled slash.
    std::string home = util::home();
    while (!home.empty() && home.back() == '/') home.pop_back();
    return home + "/.local/share";
}

}  // namespace

std::string Recent::default_path() {
    return data_home() + "/recently-used.xbel";
}

std::string Recent::own_reads_path() {
    return data_home() + "/Plenko/own-reads";
}

void Recent::read_own_reads(const std::string& path) {
    constexpr size_t MAX_BYTES = size_t{16} << 20;
    std::string text;
    if (!read_small_file(path, MAX_BYTES, text)) return;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        OwnRead r{};
        std::string rest;
        // Four numbers must be read and a fifth field must be absent: "2049 77 1700000000 5" is
        // kept, the same line with another word is not.
        if (fields >> r.dev >> r.ino >> r.sec >> r.nsec && !(fields >> rest) && r.nsec >= 0 &&
            r.nsec < 1000000000)
            m_own_reads.insert(r);
    }
}

bool Recent::own_read(uint64_t dev, uint64_t ino, int64_t sec, int64_t nsec) const {
    // All four values must be equal, so once the file's access time has changed, the old record no
    // longer matches.
    return m_own_reads.count(OwnRead{dev, ino, sec, nsec}) > 0;
}

const Usage* Recent::find(std::string_view path) const {
    // Hash and std::equal_to<> are transparent, so the view is looked up without building a
    // string. The pointer returned below points into the map and lasts only as long as this
    // Recent.
    auto it = m_by_path.find(path);
    return it == m_by_path.end() ? nullptr : &it->second;
}

std::shared_ptr<const Recent> load() {
    // Either file may be missing: its part then stays empty, and the caller still gets an object,
    // never null.
    Recent r = Recent::read(Recent::default_path());
    r.read_own_reads(Recent::own_reads_path());
    return std::make_shared<const Recent>(std::move(r));
}

}  // namespace lastused
