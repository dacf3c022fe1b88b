// The private folder a document encoder unpacks into: a new folder prefix + a new UUID in the
// run folder of this process (ShrinkJournal::runFolder(), in the on-disk private temporary
// folder: an unpacked archive must not fill the memory-backed one), removed with everything in
// it when the object goes, whatever way the work ended; a killed run's go with its run folder.
// Any thread.
#pragma once

#include <QString>
#include <optional>

class WorkFolder final {
  public:
    // Creates the folder; throws CoreError with the system's reason when it cannot.
    explicit WorkFolder(const QString& prefix);
    ~WorkFolder();
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;

    const QString& path() const { return m_path; }

    // Bytes a new file may still take on the file system of `path` (statvfs); none when it
    // cannot be asked.
    static std::optional<qint64> freeSpace(const QString& path);

    // Removes `path` and everything below it without following a link, giving folders back
    // the write and search bits they need to be emptied.
    static void removeTree(const QByteArray& path);

  private:
    QString m_path;
};
