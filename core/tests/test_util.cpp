#include "test_util.h"

#include <sqlite3.h>
#include <stdlib.h>

#include <fstream>

#include "corvane.h"

namespace testutil {

TempDir::TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "cvtest-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    m_path = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    // Tests may leave folders without permissions behind; give them back first.
    for (auto it = std::filesystem::recursive_directory_iterator(
             m_path, std::filesystem::directory_options::skip_permission_denied, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_directory(ec) && !it->is_symlink(ec))
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
    }
    std::filesystem::remove_all(m_path, ec);
}

nlohmann::json query_text(const std::string& request, std::string* raw) {
    char* r = cv_query(request.c_str());
    std::string text = r ? r : "";
    cv_free(r);
    if (raw) *raw = text;
    return nlohmann::json::parse(text);
}

nlohmann::json query(const nlohmann::json& request, std::string* raw) {
    return query_text(request.dump(), raw);
}

nlohmann::json ok(const nlohmann::json& reply) {
    if (!reply.is_object() || !reply.contains("ok")) {
        ADD_FAILURE() << "reply is not ok: " << reply.dump();
        return nullptr;
    }
    return reply["ok"];
}

void sql(const std::string& db_path, const std::string& statements) {
    sqlite3* c = nullptr;
    ASSERT_EQ(sqlite3_open(db_path.c_str(), &c), SQLITE_OK);
    sqlite3_busy_timeout(c, 10000);
    char* msg = nullptr;
    int rc = sqlite3_exec(c, statements.c_str(), nullptr, nullptr, &msg);
    std::string m = msg ? msg : "";
    sqlite3_free(msg);
    sqlite3_close(c);
    ASSERT_EQ(rc, SQLITE_OK) << m << "\nin: " << statements;
}

void write_file(const std::filesystem::path& p, size_t size, char fill) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    std::string chunk(std::min<size_t>(size, 1 << 16), fill);
    while (size > 0) {
        size_t n = std::min(size, chunk.size());
        out.write(chunk.data(), static_cast<std::streamsize>(n));
        size -= n;
    }
}

ScopedEnv::ScopedEnv(const char* name, const std::string& value) : m_name(name) {
    if (const char* v = getenv(name)) {
        m_had = true;
        m_old = v;
    }
    setenv(name, value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
    if (m_had)
        setenv(m_name.c_str(), m_old.c_str(), 1);
    else
        unsetenv(m_name.c_str());
}

}  // namespace testutil
