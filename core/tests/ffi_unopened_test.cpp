// The C interface before any index is open (its own binary: the slots are process-wide).
#include "corvane.h"
#include "test_util.h"

TEST(Unopened, ProgressAnswersIdleWithoutAnIndex) {
    std::string raw;
    testutil::query_text(R"({"op":"progress"})", &raw);
    EXPECT_EQ(
        raw,
        R"({"ok":{"away":[],"bytes":0,"current":"","dirs":0,"elapsed":0.0,"errors":0,"files":0,"hashed":0,)"
        R"("message":"","phase":"","root":"","started":0.0,"state":"idle","to_hash":0}})");
}

TEST(Unopened, EveryOtherRequestSaysDatabaseNotOpen) {
    for (const char* req :
         {R"({"op":"overview"})", R"({"op":"roots"})", R"({"op":"nosuch"})", R"({})", "[1,2]"}) {
        std::string raw;
        testutil::query_text(req, &raw);
        EXPECT_EQ(raw, R"({"error":"database not open"})") << req;
    }
    // A malformed request is refused before any connection is looked at.
    std::string raw;
    testutil::query_text("{", &raw);
    EXPECT_EQ(raw, R"({"error":"bad request json"})");
}

TEST(Unopened, ScanStartNeedsAnIndex) {
    EXPECT_EQ(cv_scan_start(nullptr), -1);
}
