// The signals that end the program from outside (SIGTERM from the session or a kill, SIGINT
// from a terminal, SIGHUP when the terminal goes): each still ends the process as it would
// have, but first a given function runs on the application's thread, so that what is kept in
// memory for a moment (the settings store's pending changes) reaches the disk. A signal that
// the process was started ignoring (nohup) stays ignored; a second one while the function runs
// ends the process at once.
#pragma once

#include <functional>

namespace EndSignals {

// Installs the handlers, once per process (a later call does nothing) and after the
// application object exists. `beforeEnd` runs on the application's thread at the first of
// these signals; then the signal is raised again with its default action.
void install(std::function<void()> beforeEnd);

}  // namespace EndSignals
