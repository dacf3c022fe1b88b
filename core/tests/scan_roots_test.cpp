// Roots that are one folder under two names: a root reached through a symbolic link was
// walked as well as the folder it links to, and every file of it was counted twice.
#include "corvane.h"
#include "test_util.h"

using nlohmann::json;
namespace fs = std::filesystem;
namespace tu = testutil;

namespace {

class ScanRoots : public tu::ScanFixture {
  protected:
    json scan(const std::vector<fs::path>& roots) {
        json list = json::array();
        for (const auto& r : roots) list.push_back(r.string());
        return tu::scan_and_wait({{"roots", list}, {"last_used", false}, {"dupes", false}});
    }
    // The file rows below `p`.
    int64_t under(const fs::path& p) {
        return tu::rows(dbfile,
                        "SELECT count(*) FROM files WHERE path LIKE " + tu::sql_quote(p.string() + "/%"))[0]
            .get<int64_t>();
    }
};

}  // namespace

TEST_F(ScanRoots, AFolderReachedThroughALinkIsCountedOnce) {
    // real holds six files, two of them in real/sub; `link` names real, `sublink` real/sub.
    const fs::path real = root / "real", sub = real / "sub", link = root / "link", sublink = root / "sublink";
    for (int i = 0; i < 4; ++i) tu::write_file(real / ("f" + std::to_string(i)), 100);
    for (int i = 0; i < 2; ++i) tu::write_file(sub / ("g" + std::to_string(i)), 100);
    fs::create_directory_symlink(real, link);
    fs::create_directory_symlink(sub, sublink);

    struct Case {
        const char* what;
        std::vector<std::vector<fs::path>> scans;  // one scan after another
        fs::path walked;                           // the name the six files are indexed under
    } cases[] = {
        {"the folder, then its link", {{real, link}}, real},
        {"the link, then its folder", {{link, real}}, link},
        {"a link into the folder", {{real, sublink}}, real},
        {"the folder inside a link's folder", {{sub, link}}, link},
        {"the link in a later scan", {{real}, {link}}, real},
        {"the folder in a later scan", {{link}, {real}}, link},
        {"a link into it in a later scan", {{real}, {sublink}}, real},
        {"the folder and the link again", {{real}, {real, link}}, real},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const std::string db = dir.file(std::string("index-") + std::to_string(&k - cases) + ".sqlite");
        ASSERT_EQ(cv_open(db.c_str()), 0);
        dbfile = db;
        for (const auto& roots : k.scans) ASSERT_EQ(scan(roots)["state"], "done");
        const json overview = tu::ok(tu::query({{"op", "overview"}}));
        EXPECT_EQ(overview["files"], 6);
        EXPECT_EQ(under(k.walked), 6);
    }
}
