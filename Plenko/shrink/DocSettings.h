// The settings of Shrink Documents. Not available yet in this build but for the archive
// formats a folder-archive request carries.
#pragma once

#include <QObject>

class DocSettings final : public QObject {
    Q_OBJECT

  public:
    enum class ArchiveFormat { tarXz, sevenZip, tarZst };
    Q_ENUM(ArchiveFormat)

    explicit DocSettings(QObject* parent = nullptr) : QObject(parent) {}
};
