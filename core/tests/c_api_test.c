/* The exported interface, compiled as C against the shared library. */
#include <stdio.h>
#include <string.h>

#include "corvane.h"

/* Calls the interface in a fixed order, first with no index open and then with a fresh one,
   counting mismatches instead of stopping; only a failed open of the real path ends the run early. */
static int failures = 0;

static void expect_reply(const char* request, const char* want) {
    char* r = cv_query(request);
    if (!r || strcmp(r, want) != 0) {
        fprintf(stderr, "request %s: got %s, want %s\n", request, r ? r : "(null)", want);
        ++failures;
    }
    cv_free(r);
}

int main(int argc, char** argv) {
    const char* path = argc > 1 ? argv[1] : "c_api_test.sqlite";
    /* An index left by an earlier run could list scans, and the empty reply expected below would
       not match. */
    remove(path);
    expect_reply("{\"op\":\"roots\"}", "{\"error\":\"database not open\"}");
    if (cv_open(NULL) != -1) ++failures;
    if (cv_open(path) != 0) {
        fprintf(stderr, "cv_open failed\n");
        return 1;
    }
    expect_reply("{\"op\":\"scans\"}", "{\"ok\":[]}");
    expect_reply("nonsense", "{\"error\":\"bad request json\"}");
    /* A null operation name must give 0, as a write does. */
    if (cv_op_is_read("roots") != 1 || cv_op_is_read("rule_add") != 0 || cv_op_is_read(NULL) != 0) ++failures;
    cv_free(NULL);
    cv_scan_cancel();
    if (failures) fprintf(stderr, "%d failures\n", failures);
    return failures ? 1 : 0;
}
