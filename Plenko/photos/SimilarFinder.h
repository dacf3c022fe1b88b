// The similar-photo finder. Not available yet in this build: it exists idle (no groups, not
// running, threshold 0.45), with the job list it will report to.
#pragma once

#include <QObject>
#include <QPointer>

#include "Activity.h"

class SimilarFinder final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isAvailable READ isAvailable CONSTANT)

  public:
    explicit SimilarFinder(QObject* parent = nullptr) : QObject(parent) {}

    void setActivity(Activity* activity);
    Activity* activity() const { return m_activity; }

    double threshold() const { return 0.45; }

    // False: this build cannot look for similar photos yet.
    bool isAvailable() const { return false; }

  private:
    QPointer<Activity> m_activity;
};
