// The user's runtime folder, the same for every start of this user whatever the environment
// holds: /run/user/UID where the system made it, else a folder of Plenko's own, /tmp/plenko-UID.
// The one running Plenko's socket lives below it (SingleInstance), and a start without
// XDG_RUNTIME_DIR is given it, so that Qt and PrivateTemp find a private folder where the
// session gave none.
//
// A place is used only when it is a real folder (not a link) owned by this user that no one else
// can enter: the shared /tmp lets anyone make the name first, so a folder found there that is
// not such a one is refused, never repaired. Any thread; no Qt application object needed.
#pragma once

#include <sys/types.h>

#include <QString>
#include <optional>

namespace UserRuntime {

// The runtime folder of this user (the effective uid); none when neither place is ours.
std::optional<QString> folder();

// The same with its places given: `run`/UID when it is ours, else `tmp`/plenko-UID, made (mode
// 0700) when missing. For the tests, which keep out of the real places.
std::optional<QString> folderIn(const QString& run, const QString& tmp, uid_t uid);

// Whether `path` is a folder of `uid` (not a link) with no access for others; when it is missing
// and `make`, it is made so first (its parent must exist).
bool isPrivateFolder(const QString& path, uid_t uid, bool make);

// Sets XDG_RUNTIME_DIR to folder() when it is unset or empty. Call first in main(), before any
// thread starts and before Qt reads the variable.
void provide();

}  // namespace UserRuntime
