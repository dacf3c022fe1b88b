// What the tests of disks of their own ask of the index: scans of a few roots, the rows below
// a folder, the copies and candidates offered, and the disk "roots" gives a root.
#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "test_util.h"

namespace testutil {

class DiskFixture : public ScanFixture {
  protected:
    nlohmann::json scan(const std::vector<std::filesystem::path>& roots) {
        nlohmann::json list = nlohmann::json::array();
        for (const auto& r : roots) list.push_back(r.string());
        return scan_and_wait({{"roots", list}, {"last_used", false}, {"dupes", true}});
    }
    // The indexed file paths below `folder`, sorted.
    std::vector<std::string> rows_under(const std::filesystem::path& folder) {
        nlohmann::json got = rows(dbfile, "SELECT path FROM files WHERE path LIKE " +
                                              sql_quote(folder.string() + "/%") + " ORDER BY path");
        return got.get<std::vector<std::string>>();
    }
    // The paths of every copy in the groups "dups" lists, and of every candidate.
    std::set<std::string> copies() {
        std::set<std::string> out;
        const nlohmann::json dups = ok(query({{"op", "dups"}}));
        for (const auto& g : dups["groups"])
            for (const auto& m : g["members"]) out.insert(m["path"].get<std::string>());
        return out;
    }
    std::set<std::string> candidates() {
        std::set<std::string> out;
        const nlohmann::json reply = ok(query({{"op", "candidates"}, {"limit", 1000}}));
        for (const auto& c : reply["rows"]) out.insert(c["path"].get<std::string>());
        return out;
    }
    nlohmann::json disk_of(const std::filesystem::path& r) {
        const nlohmann::json roots = ok(query({{"op", "roots"}}));
        for (const auto& item : roots)
            if (item["path"] == r.string()) return item.value("disk", nlohmann::json(nullptr));
        ADD_FAILURE() << r << " is no root";
        return nullptr;
    }
};

}  // namespace testutil
