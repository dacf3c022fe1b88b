// The plain answers of corvane_bulk.h, made from the listing of bulk/list.h.
#include "bulk/list.h"
#include "corvane_bulk.h"
#include "util/utf8.h"

namespace bulk {

std::optional<std::vector<Listed>> entries(const std::string& folder, Link link, Names names) {
    // A failed listing loses its error text here and becomes nullopt, while an empty folder still
    // gives an empty vector.
    util::Result<std::vector<Entry>> listing = list(folder, link);
    if (!listing) return std::nullopt;
    std::vector<Listed> out;
    out.reserve(listing->size());
    for (Entry& e : listing.value()) {
        if (names == Names::valid_utf8 && !util::valid_utf8(e.name)) continue;
        std::optional<Meta> meta;
        // An entry whose status failed keeps its place with an empty `meta`; only the name check
        // above drops entries.
        if (e.meta) meta = e.meta.value();
        // Moving empties `e.name`, so the UTF-8 check has to come before this.
        out.push_back(Listed{std::move(e.name), meta});
    }
    return out;
}

std::optional<Meta> status_of(const std::string& path) {
    util::Result<Meta> meta = status(path);
    if (!meta) return std::nullopt;
    return meta.value();
}

}  // namespace bulk
