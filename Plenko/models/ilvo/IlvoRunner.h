// The Ilvo decision-model runner: reads pending proposals and writes the model's answers back.
// Not available yet in this build: no model can be downloaded, so start() does nothing, as the
// runner does whenever its model is missing.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include "Activity.h"

class AppState;

class IlvoRunner final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString status READ status CONSTANT)

  public:
    explicit IlvoRunner(QObject* parent = nullptr) : QObject(parent) {}

    void setActivity(Activity* activity);
    Activity* activity() const { return m_activity; }

    // Starts a pass over the core's pending candidates when the chosen model is downloaded.
    void start(AppState& state, bool imagesOnly);

    // "not available yet".
    QString status() const;

  private:
    QPointer<Activity> m_activity;
};
