// The built-in self-test, started by the launch argument "selfTest". Not available yet in this
// build: it says so on standard error, writes no report and ends the process with status 1.
#pragma once

#include <QString>

class AppState;

class SelfTest {
  public:
    // Runs the self-test against `state`, writes the report to `reportPath` and ends the
    // process with the result.
    static void run(AppState& state, const QString& reportPath);
};
