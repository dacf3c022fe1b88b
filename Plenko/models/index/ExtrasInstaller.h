// The optional-downloads installer (models and encoder tools). Not available yet in this
// build: it exists idle, with the job list it will report to.
#pragma once

#include <QObject>
#include <QPointer>

#include "Activity.h"

class ExtrasInstaller final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isAvailable READ isAvailable CONSTANT)
    Q_PROPERTY(bool running READ running NOTIFY runningChanged)

  public:
    explicit ExtrasInstaller(QObject* parent = nullptr) : QObject(parent) {}

    void setActivity(Activity* activity);
    Activity* activity() const { return m_activity; }

    // False: nothing can be installed from this build yet.
    bool isAvailable() const { return false; }
    // Whether installs are under way: never, while nothing can be installed.
    bool running() const { return false; }

  signals:
    void runningChanged();

  private:
    QPointer<Activity> m_activity;
};
