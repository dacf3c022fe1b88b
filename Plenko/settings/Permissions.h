// The permission model the settings and onboarding show. Not available yet in this build: it
// exists with nothing checked.
#pragma once

#include <QObject>

class Permissions final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isAvailable READ isAvailable CONSTANT)

  public:
    explicit Permissions(QObject* parent = nullptr) : QObject(parent) {}

    // Re-reads the photo library's access into the permission state; this build keeps no
    // permission state, so there is nothing to read it into.
    void refreshPhotos() {}

    // False: this build checks no permissions yet.
    bool isAvailable() const { return false; }
};
