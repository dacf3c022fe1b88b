#include "scan/roots.h"

#include <stdlib.h>

#include <memory>
#include <optional>

#include "db/paths.h"
#include "db/sqlite.h"

namespace scan {
namespace {

// A root as the scan writes its paths ("~/" expanded, no trailing "/"), and the folder it
// is once links are resolved.
struct Named {
    std::string path;
    std::optional<std::string> real;
};

Named named(const std::string& given) {
    Named n{db::expand(given), std::nullopt};
    while (!n.path.empty() && n.path.back() == '/') n.path.pop_back();
    if (n.path.empty()) n.path = "/";
    std::unique_ptr<char, decltype(&::free)> real(::realpath(n.path.c_str(), nullptr), &::free);
    if (real) n.real = real.get();
    return n;
}

bool within(const std::string& p, const std::string& folder) {
    return p == folder || folder == "/" || p.starts_with(folder + "/");
}

// Whether the files of `r` appear in `other` under other paths.
bool aliased(const Named& r, const Named& other, bool equal_counts) {
    if (!r.real || !other.real || r.path == other.path || within(r.path, other.path)) return false;
    if (*r.real == *other.real) return equal_counts;
    return within(*r.real, *other.real);
}

}  // namespace

std::vector<std::string> distinct_roots(sqlite3* c, const std::vector<std::string>& given) {
    std::vector<Named> listed;
    for (const auto& g : given) listed.push_back(named(g));
    // The index's roots that are not in the list (those are compared by their place in it).
    // Without them (a failed read), only the list is compared with itself.
    std::vector<Named> indexed;
    db::Stmt st(c, "SELECT DISTINCT s.root FROM scans s JOIN folders f ON f.path = s.root");
    // A root that is no text is passed over.
    if (st.ok())
        (void)st.walk([&](const db::Stmt& r) {
            if (r.type(0) != SQLITE_TEXT) return;
            const std::string root = r.as_text(0);
            for (const Named& l : listed)
                if (l.path == root) return;
            indexed.push_back(named(root));
        });

    std::vector<std::string> out;
    for (size_t i = 0; i < listed.size(); ++i) {
        bool alias = false;
        for (const Named& other : indexed) alias = alias || aliased(listed[i], other, true);
        // Of two names of one folder in the list, the first is walked.
        for (size_t j = 0; j < listed.size() && !alias; ++j)
            if (j != i) alias = aliased(listed[i], listed[j], j < i);
        if (!alias) out.push_back(given[i]);
    }
    return out;
}

}  // namespace scan
