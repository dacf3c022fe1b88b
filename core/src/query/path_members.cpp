// The request members that name a file or folder, or a Trash or shrink batch, and the check
// that none of them holds a NUL byte: the kernel ends a path at its first NUL, so such a member
// would name another file than the one the request gives (an export over an existing file),
// and a batch or path stored with one names nothing the application can find again.
#include <algorithm>
#include <iterator>

#include "query/query.h"

namespace query {
namespace {

// One member of an operation's requests: `member` is a text or an array of texts; with `in`
// set, it is a member of each object of the array `in`.
struct Named {
    std::string_view op, in, member;
};

// Sorted by operation, for the search below.
constexpr Named NAMED[] = {
    {"copies_of", "", "paths"},
    {"edit_items", "", "batch"},
    {"edit_record", "", "batch"},
    {"edit_record", "items", "original"},
    {"edit_record", "items", "output"},
    {"edit_record", "items", "trashed"},
    {"embed_search", "", "under"},
    {"embed_set", "items", "path"},
    {"export", "", "path"},
    {"files", "", "under"},
    {"folder", "", "path"},
    {"forget_root", "", "path"},
    {"ilvo_set", "items", "path"},
    {"last_copies", "", "paths"},
    {"media_cache_get", "", "paths"},
    {"media_cache_set", "items", "path"},
    {"reindex", "", "paths"},
    {"rule_test", "", "path"},
    {"rule_test_many", "", "paths"},
    {"trash_items", "", "batch"},
    {"trash_record", "", "batch"},
    {"trash_record", "items", "original"},
    {"trash_record", "items", "path"},
    {"trash_record", "items", "trashed"},
    {"vision_set", "items", "path"},
};

constexpr bool sorted() {
    for (size_t i = 1; i < std::size(NAMED); ++i)
        if (NAMED[i].op < NAMED[i - 1].op) return false;
    return true;
}
static_assert(sorted(), "NAMED must be sorted by operation");

bool has_nul(const json& value) {
    return value.is_string() && value.get_ref<const std::string&>().find('\0') != std::string::npos;
}

// Where in `holder` the member `name` (a text, or an array of texts) holds a NUL byte, as
// `at` + the member and its index; nothing when it holds none.
std::optional<std::string> nul_in(const json& holder, std::string_view name, const std::string& at) {
    if (!holder.is_object()) return std::nullopt;
    const auto it = holder.find(name);
    if (it == holder.end()) return std::nullopt;
    const std::string where = at + std::string(name);
    if (has_nul(*it)) return where;
    if (it->is_array())
        for (size_t i = 0; i < it->size(); ++i)
            if (has_nul((*it)[i])) return where + "[" + std::to_string(i) + "]";
    return std::nullopt;
}

}  // namespace

std::optional<std::string> nul_in_names(std::string_view op, const json& request) {
    const auto [first, last] = std::equal_range(std::begin(NAMED), std::end(NAMED), Named{op, {}, {}},
                                                [](const Named& a, const Named& b) { return a.op < b.op; });
    for (auto n = first; n != last; ++n) {
        std::optional<std::string> found;
        if (n->in.empty()) {
            found = nul_in(request, n->member, "");
        } else if (const auto items = request.find(n->in); items != request.end() && items->is_array()) {
            for (size_t i = 0; i < items->size() && !found; ++i)
                found = nul_in((*items)[i], n->member, std::string(n->in) + "[" + std::to_string(i) + "].");
        }
        if (found) return *found + " holds a NUL byte, which no path or batch name may hold";
    }
    return std::nullopt;
}

}  // namespace query
