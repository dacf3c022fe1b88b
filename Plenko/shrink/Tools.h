// Finding the external command-line tools the application runs (ffmpeg, ffprobe, the encoders)
// and the search path every child process gets. A desktop session's PATH often lacks the
// folders where users install such tools, so the lookup uses a fixed list of folders and the
// children get those folders in front of the inherited PATH. Nothing is cached: a tool
// installed while the program runs is found at the next call.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace Tools {

// The folders searched, in order: "/home/linuxbrew/.linuxbrew/bin", "/usr/local/bin",
// the home folder + "/.local/bin", "/usr/bin", "/bin".
QStringList folders();

// The full path of the first file named `name` in folders() that this user may execute; none
// when there is none (or the name is empty or holds a "/"). Blocking: a few file checks.
std::optional<QString> find(const QString& name);

// "/home/linuxbrew/.linuxbrew/bin:/usr/local/bin:" + home + "/.local/bin:" + the inherited
// PATH, or "/usr/bin:/bin" in its place when this process has no PATH. Any thread.
QString searchPath();

}  // namespace Tools
