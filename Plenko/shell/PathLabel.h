// How the History page writes a logged path on one line: a Photos-library item by its file
// name, a path in the home folder with "~", anything else as it is.
#pragma once

#include <QString>

namespace PathLabel {

// "Photos › " + the last component for a path beginning "photos:/"; "~" + the rest for the
// home folder itself or a path inside it; otherwise `path` unchanged.
QString text(const QString& path);

}  // namespace PathLabel
