// The names of Trash batches, which tie a batch's rows in the core's trash log to its Undo:
// the time in ISO 8601 (UTC, whole seconds, "2026-12-14T17:01:14Z"), then "-" for files,
// "-photos-" for items deleted from the photo library, "-cmp-" for a shrink run or "-arc-" for
// a folder packed into an archive, then the first four characters of a new UUID in upper case. Four
// characters can repeat within a second, and two batches under one name would be put back together: a name
// equal to the last one made is drawn again.
#pragma once

#include <QDateTime>
#include <QString>
#include <QUuid>
#include <functional>

class BatchNames final {
  public:
    enum class Form { files, photos, shrink, archive };

    // `clock` and `uuid` default to the current UTC time and QUuid::createUuid; tests fix them.
    explicit BatchNames(std::function<QDateTime()> clock = {}, std::function<QUuid()> uuid = {});

    QString next(Form form);

  private:
    std::function<QDateTime()> m_clock;
    std::function<QUuid()> m_uuid;
    QString m_last;
};
