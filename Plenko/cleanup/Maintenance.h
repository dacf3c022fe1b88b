// The tune-up groups (caches and leftovers). Not available yet in this build: it exists empty
// (no groups, not loading, not emptying the Trash) and starts nothing.
#pragma once

#include <QObject>

class Maintenance final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isAvailable READ isAvailable CONSTANT)

  public:
    explicit Maintenance(QObject* parent = nullptr) : QObject(parent) {}

    // False: this build has no tune-up groups yet.
    bool isAvailable() const { return false; }
};
