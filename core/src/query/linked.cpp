#include "query/linked.h"

namespace query {
namespace {

// ?1 and ?2 bound the folder's paths: its path with "/" and with the next byte, "0". A name
// of size 0 holds nothing itself; the bytes go to the name of the same file that holds them
// when that name lies outside the folder.
const char* const LINKED_BELOW =
    "SELECT count(*), coalesce(sum(CASE WHEN f.size = 0 THEN "
    "(SELECT max(g.size) FROM files g WHERE g.links > 1 AND g.dev = f.dev AND g.ino = f.ino "
    "AND NOT (g.path >= ?1 AND g.path < ?2)) ELSE 0 END), 0) "
    "FROM files f WHERE f.links > 1 AND f.path >= ?1 AND f.path < ?2";

}  // namespace

LinkedFiles::LinkedFiles(sqlite3* c) : m_st(c, LINKED_BELOW) {}

util::Result<Linked> LinkedFiles::below(const std::string& folder) {
    if (!m_st.ok()) return util::err(m_st.error());
    const std::string low = folder.ends_with('/') ? folder : folder + "/";
    const std::string high = low.substr(0, low.size() - 1) + "0";
    m_st.reset();
    if (auto b = m_st.bind_all({low, high}); !b) return util::err(b.message());
    auto r = m_st.step();
    if (!r) return util::err(r.message());
    if (!*r) return Linked{};
    return Linked{m_st.as_i64(0), m_st.as_i64(1)};
}

void add_linked(json& folder, const Linked& linked) {
    if (linked.files <= 0) return;
    folder["linkedFiles"] = linked.files;
    folder["linkedElsewhere"] = linked.elsewhere;
}

}  // namespace query
