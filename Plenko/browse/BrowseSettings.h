// The settings that every file browser and the Browse page share ("tileSize", "layout.<key>"):
// whoever writes one of them to the settings store tells the others here, and each reads the
// new value from its store. GUI thread only.
#pragma once

#include <QObject>
#include <QString>

class BrowseSettings : public QObject {
    Q_OBJECT

  public:
    static BrowseSettings& instance();

    // Called after `key` was written.
    void written(const QString& key) { emit changed(key); }

  signals:
    void changed(const QString& key);
};
