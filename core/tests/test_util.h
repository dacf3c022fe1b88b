// Shared helpers for the core's tests: temporary folders, requests through the C
// interface, and one assertion that a reply is OK which prints its error when not.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

namespace testutil {

// A fresh folder under the system temp folder, removed (with its contents) at destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return m_path; }
    std::string str() const { return m_path.string(); }
    std::string file(const std::string& name) const { return (m_path / name).string(); }

private:
    std::filesystem::path m_path;
};

// Sends a request through cv_query and returns the parsed reply (reply text kept in `raw`).
nlohmann::json query(const nlohmann::json& request, std::string* raw = nullptr);
nlohmann::json query_text(const std::string& request, std::string* raw = nullptr);

// Returns reply["ok"]; fails the test with the reply's error when it has none.
nlohmann::json ok(const nlohmann::json& reply);

// Runs SQL on a separate connection to the index file (for fixtures built in tests).
void sql(const std::string& db_path, const std::string& statements);

// Writes a file of `size` bytes (a repeated pattern), creating parent folders.
void write_file(const std::filesystem::path& p, size_t size, char fill = 'x');

// Sets an environment variable for the life of the object, restoring the old value after.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value);
    ~ScopedEnv();

private:
    std::string m_name;
    bool m_had = false;
    std::string m_old;
};

}  // namespace testutil

#define EXPECT_REPLY_OK(reply) testutil::ok(reply)
