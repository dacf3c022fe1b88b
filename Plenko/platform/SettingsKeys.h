// The one table of the application's settings keys: each key with its type, its default, how
// it is used and which subsystem owns it. The readers of the scan settings, the job list's
// keep-awake switch and the first-run guide take their defaults from here; every key may also
// be given for one run as a launch argument "-key value", and the keys used only that way are
// never written. A file browser's sort order is kept under "sort." and the browser's key, which
// the table does not list one by one.
#pragma once

#include <QList>
#include <QString>
#include <QVariant>
#include <optional>

namespace SettingsKeys {

enum class Type { text, textList, boolean, integer, real, other };
// setting: read and written; view: bound to a view; state: bookkeeping the application
// writes; launch: only given on the command line; retired: removed, never read.
enum class Use { setting, view, state, launch, retired };

struct Key {
    QString key;
    Type type;
    QVariant fallback;  // invalid: none (the key is absent)
    Use use;
    int subsystem;
    QString holds;
};

// Every key, grouped by owning subsystem. Defaults that depend on the machine (the home
// folder) are read at each call.
QList<Key> all();
std::optional<Key> find(const QString& key);

// The default of `key`; an invalid QVariant for keys without one and for unknown keys.
QVariant fallback(const QString& key);
bool boolFallback(const QString& key);
qint64 integerFallback(const QString& key);

}  // namespace SettingsKeys
