// Reads that fail through the core's fault hooks: a rules table that cannot be read fails
// every operation that decides with the rules (and a scan) with the read's error, writing
// nothing; a signature that cannot be read fails the request and keeps every stored vector.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "corvane.h"
#include "scan/state.h"
#include "test_util.h"
#include "util/fault.h"

using nlohmann::json;
namespace tu = testutil;

namespace {

constexpr const char* kBroken = "disk I/O error";

class FaultReads : public tu::ScanFixture {
  protected:
    void TearDown() override {
        util::fault::set(util::fault::Read::rules, std::nullopt);
        util::fault::set(util::fault::Read::embed_sig, std::nullopt);
    }
    json rows(const std::string& statement) { return tu::rows(dbfile, statement); }
    static json error(const json& request) {
        const json reply = tu::query(request);
        return reply.contains("error") ? reply["error"] : json("no error: " + reply.dump());
    }
};

TEST_F(FaultReads, AFailedRulesReadFailsWhatDecidesWithTheRules) {
    tu::write_file(root / "keep/tax.pdf", 300000);
    tu::write_file(root / "old/big.iso", 300000);
    tu::write_file(root / "old/copy.iso", 300000);
    tu::ok(tu::query({{"op", "rule_add"}, {"kind", "protect"}, {"pattern", root.string() + "/keep"}}));
    json p = tu::scan_and_wait({{"roots", {root.string()}}, {"last_used", false}, {"dupes", true}});
    ASSERT_EQ(p["state"], "done") << p.dump();
    const json files = rows("SELECT path FROM files ORDER BY path");
    const json rules = rows("SELECT pattern FROM rules ORDER BY id");

    util::fault::set(util::fault::Read::rules, kBroken);
    const json requests[] = {
        {{"op", "candidates"}},
        {{"op", "piles"}},
        {{"op", "dups"}},
        {{"op", "rule_test"}, {"path", root.string() + "/keep/tax.pdf"}},
        {{"op", "rule_test_many"}, {"paths", {root.string() + "/keep/tax.pdf"}}},
        {{"op", "rule_add"}, {"kind", "exclude"}, {"pattern", root.string() + "/old"}},
    };
    for (const json& r : requests) EXPECT_EQ(error(r), kBroken) << r.dump();
    // The exclude rule stays stored (the next scan that reads the rules applies it), and took
    // nothing out of the index.
    json stored = rules;
    stored.push_back(root.string() + "/old");
    EXPECT_EQ(rows("SELECT pattern FROM rules ORDER BY id"), stored);
    EXPECT_EQ(rows("SELECT path FROM files ORDER BY path"), files);

    // A scan ends with the error and changes nothing.
    tu::write_file(root / "old/new.iso", 300000);
    p = tu::scan_and_wait({{"roots", {root.string()}}, {"last_used", false}, {"dupes", false}});
    EXPECT_EQ(p["state"], "error");
    EXPECT_EQ(p["message"], kBroken);
    EXPECT_EQ(rows("SELECT path FROM files ORDER BY path"), files);

    // Read again, the rules hold as before: the protected file is kept.
    util::fault::set(util::fault::Read::rules, std::nullopt);
    EXPECT_EQ(
        tu::ok(tu::query({{"op", "rule_test"}, {"path", root.string() + "/keep/tax.pdf"}}))["protected"],
        true);
    const json cands = tu::ok(tu::query({{"op", "candidates"}}));
    bool listed = false;
    for (const json& row : cands["rows"])
        if (row["name"] == "tax.pdf") {
            listed = true;
            EXPECT_EQ(row["protected"], true);
            EXPECT_EQ(row["verdict"], "keep");
        }
    EXPECT_TRUE(listed) << cands.dump();
}

// An "embed_set" whose rules read failed answered without "rows" and left the candidate list
// to be built again; rules that cannot be read hold no meaning rule, so nothing changes and
// the current list is kept.
TEST_F(FaultReads, EmbedSetWithAFailedRulesReadKeepsTheCandidateList) {
    tu::write_file(root / "old/big.iso", 300000);
    json p = tu::scan_and_wait({{"roots", {root.string()}}, {"last_used", false}, {"dupes", false}});
    ASSERT_EQ(p["state"], "done") << p.dump();
    // The scan's upkeep commits on a connection of its own, which makes the next list a new
    // build: the list below is built after it.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (scan::RUNNING.load() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_FALSE(scan::RUNNING.load()) << "the scan's upkeep did not end";
    tu::ok(tu::query({{"op", "embed_config"}, {"sig", "m1"}}));
    const json before = tu::ok(tu::query({{"op", "candidates"}}));

    util::fault::set(util::fault::Read::rules, kBroken);
    const json set = tu::ok(tu::query(
        {{"op", "embed_set"},
         {"items",
          json::array({{{"path", (root / "old/big.iso").string()}, {"modality", 0}, {"vec", {1, 0}}}})}}));
    EXPECT_EQ(set["rows"], json::array()) << set.dump();
    // The list was re-stamped: it is served without reading the rules again.
    EXPECT_EQ(tu::query({{"op", "candidates"}}), (json{{"ok", before}}));
}

TEST_F(FaultReads, AFailedSignatureReadKeepsEveryVector) {
    tu::ok(tu::query({{"op", "embed_config"}, {"sig", "m1"}}));
    tu::ok(tu::query(
        {{"op", "embed_set"},
         {"items", json::array({{{"path", "/h/a.txt"}, {"key", "k"}, {"modality", 0}, {"vec", {1, 0}}}})}}));
    ASSERT_EQ(rows("SELECT count(*) FROM embed"), json::array({1}));

    util::fault::set(util::fault::Read::embed_sig, kBroken);
    EXPECT_EQ(error({{"op", "embed_config"}, {"sig", "m1"}}), kBroken);
    EXPECT_EQ(error({{"op", "embed_config"}, {"sig", "m2"}}), kBroken);
    EXPECT_EQ(error({{"op", "embed_stats"}}), kBroken);
    EXPECT_EQ(rows("SELECT count(*) FROM embed"), json::array({1}));
    EXPECT_EQ(rows("SELECT v FROM meta WHERE k = 'embed_sig'"), json::array({"m1"}));

    util::fault::set(util::fault::Read::embed_sig, std::nullopt);
    EXPECT_EQ(tu::ok(tu::query({{"op", "embed_config"}, {"sig", "m1"}})),
              (json{{"reset", false}, {"sig", "m1"}}));
    EXPECT_EQ(rows("SELECT count(*) FROM embed"), json::array({1}));
}

}  // namespace
