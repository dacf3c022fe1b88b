// The Ilvo models the settings window lists: the three built-in ones, then the models the user
// installed by name ("ilvoCustomModels", in the order first installed). Reads and writes the
// settings store each time; holds no state of its own.
#pragma once

#include <QList>
#include <QString>

class Defaults;

namespace IlvoCatalog {

struct Model {
    QString id;  // owner/name on the model hub
    QString title;
    QString detail;
    QString license;
    QString size;  // display text of the download size; may be empty
    bool operator==(const Model&) const = default;
};

// The built-in models in order (the first is the default), then the stored custom ids that are
// valid and not built in, in stored order.
QList<Model> all(const Defaults& defaults);
// The size text of the first model of all() with the id; empty when none.
QString size(const Defaults& defaults, const QString& id);
// Adds a valid, not built-in id to the custom list unless it is there already.
void remember(Defaults& defaults, const QString& id);
// Removes every copy of the id from the custom list.
void forget(Defaults& defaults, const QString& id);

}  // namespace IlvoCatalog
