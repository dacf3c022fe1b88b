// The optimizer's system tasks. Not available yet in this build: it exists idle and has no
// tasks to select or run.
#pragma once

#include <QObject>

class Optimizer final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isAvailable READ isAvailable CONSTANT)

  public:
    explicit Optimizer(QObject* parent = nullptr) : QObject(parent) {}

    // False: this build has no system tasks yet.
    bool isAvailable() const { return false; }
};
