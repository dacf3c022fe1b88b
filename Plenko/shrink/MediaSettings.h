// The settings of Shrink Media. Not available yet in this build: the model exists and holds
// no settings.
#pragma once

#include <QObject>

class MediaSettings final : public QObject {
    Q_OBJECT

  public:
    explicit MediaSettings(QObject* parent = nullptr) : QObject(parent) {}
};
