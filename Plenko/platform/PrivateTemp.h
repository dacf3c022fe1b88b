// The user's private folder for temporary files. The shared /tmp lets any local user guess a
// name and plant a file or link there first, so Plenko never uses it directly: its temporary
// files live in one folder of its own, $XDG_RUNTIME_DIR/plenko (memory-backed, per user) or,
// without a usable runtime folder, $XDG_CACHE_HOME/Plenko/tmp. The folder is created with mode
// 0700 and, before every use, checked to be a real folder (not a link) owned by this user that
// no one else can enter. Files and folders in it are created exclusively (O_EXCL, mkdir), so a
// name that exists is never reused.
#pragma once

#include <QString>
#include <optional>

namespace PrivateTemp {

// The private folder, created when missing; none when neither place can be made ours (the
// caller then has no temporary file to work with). Any thread.
std::optional<QString> folder();

// The on-disk private folder, $XDG_CACHE_HOME/Plenko/tmp, created when missing, checked as
// folder() is; none when it cannot be made ours. For work that may be large (a video, an
// unpacked archive), which must not fill the memory-backed runtime folder. Any thread.
std::optional<QString> diskFolder();

// Creates a new empty file prefix + a new UUID + suffix (mode 0600) in folder() and gives its
// path; none when the folder is not available or the file cannot be created.
std::optional<QString> createFile(const QString& prefix, const QString& suffix);

// Creates a new folder prefix + a new UUID (mode 0700) in folder() and gives its path; none
// when that fails.
std::optional<QString> createFolder(const QString& prefix);

// A file of createFile() that is removed when the object goes, whatever happened to it
// meanwhile (it may have been rewritten or already removed). Empty when creating failed.
class File {
  public:
    File(const QString& prefix, const QString& suffix);
    ~File();
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    bool isValid() const { return !m_path.isEmpty(); }
    const QString& path() const { return m_path; }

  private:
    QString m_path;
};

}  // namespace PrivateTemp
