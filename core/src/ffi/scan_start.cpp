// Starting and cancelling scans from the C interface.
#include "corvane.h"
#include "scan/state.h"

extern "C" {

// The scanner is not part of this build yet: no scan can be started, which the caller
// sees as -1, the same answer as "no index open".
int32_t cv_scan_start(const char* /*options_json*/) { return -1; }

void cv_scan_cancel(void) { scan::CANCEL.store(true, std::memory_order_relaxed); }

}  // extern "C"
