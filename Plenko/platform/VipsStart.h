#pragma once

// libvips is started once for the whole process, from whichever thread needs it first.
// vips_init itself must not run on two threads at once (it loads its format modules and
// registers their types), so every user of the library starts it here and nowhere else: with
// no operation cache, one worker thread per decode and no run-time compiled vector code.
// Starting it changes no environment variable, so it is safe while other threads read them.
// False when it cannot start.
bool startVips();
