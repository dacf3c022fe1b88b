// Plenko's own reads of the user's files leave their access times as they were: "last opened"
// is read from them, so a thumbnail, a photo's analysis, a shrink or a preview must not make a
// file look just used.
//
// Where Plenko opens a file itself it uses openForReading (O_NOATIME). Libraries and child
// programs that open files by name (libvips, ffmpeg, poppler, exiv2, the encoders) are wrapped
// in a Keeper, which puts the access time back when their read moved it. Both need the file to
// be the user's own (or the capability to change any file's times): for a file of someone else
// the kernel refuses O_NOATIME, the plain open follows, and its access time can only be kept
// where the mount does not update it (noatime, or relatime with an access after the last change).
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <ctime>
#include <vector>

namespace AccessTime {

// open(2) read-only with O_NOATIME and O_CLOEXEC; a plain read-only open when the kernel refuses
// O_NOATIME (EPERM). The descriptor, or -1 with errno set.
int openForReading(const QByteArray& localPath);
int openForReading(const QString& path);

// Up to `max` first bytes of the file, read without moving its access time; empty when it does
// not open.
QByteArray head(const QByteArray& localPath, int max);

// Reads the access and change times of the files when made; when destroyed, puts back the access
// time of each file whose access time a read moved meanwhile (its modification time is left as
// it is). Files that do not exist are passed over. Any thread; one keeper per stretch of reads.
class Keeper {
  public:
    explicit Keeper(const QString& path);
    explicit Keeper(const QStringList& paths);
    ~Keeper();
    Keeper(const Keeper&) = delete;
    Keeper& operator=(const Keeper&) = delete;

  private:
    struct Kept {
        QByteArray path;
        timespec accessed;
    };
    std::vector<Kept> m_kept;
};

}  // namespace AccessTime
