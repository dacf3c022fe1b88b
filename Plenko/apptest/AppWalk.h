// The whole-application walk, started by the hidden launch switch "-appWalk <report path>":
// it drives the running application through its real windows as a person would (onboarding,
// the first scan, every page, every enabled button and menu item, each sheet, dialog and
// picker opened and cancelled), checks the main flows end to end (a Clean Up group moved to
// the Trash and put back, Empty Trash, a shrink stopped, the access times of the home's files)
// and ends the process with status 0 when nothing failed, else 1. A failure is a QML warning
// or error in the log, a control whose press changes nothing, a picker that cannot open, or a
// flow whose outcome is wrong; a crash ends the process without a report, which the test that
// launches it counts as a failure.
//
// Meant for a throw-away home (HOME and the XDG folders in a temporary folder): it trashes,
// empties the Trash and shrinks files there. GUI thread only.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>

class PlenkoApp;

namespace AppWalk {

// The report path given with "-appWalk", if the switch is among the arguments.
std::optional<QString> reportPath(const QStringList& arguments);

// Starts logging and the walk over `app` once its event loop runs; returns at once.
void start(PlenkoApp& app, const QString& reportPath);

}  // namespace AppWalk
