// Plenko's own reads of the user's files leave their access times as they were: "last opened"
// is read from them, so a thumbnail, a photo's analysis, a shrink or a preview must not make a
// file look just used.
//
// Where Plenko opens a file itself it uses openForReading (O_NOATIME). The libraries and child
// programs that open files by name (libvips, ffmpeg, poppler, exiv2, TagLib, the encoders) get
// O_NOATIME too, from the library that takes the place of the C library's open functions
// (platform/noatime): linked into the application, preloaded into its children. Their reads
// then move no access time, and so no status-change time either, which setting the access time
// back would (a backup that trusts it reads the file again). A Keeper still wraps them: it puts
// the access time back only where a read moved it all the same (a program that opens past the C
// library). Both need the file to be the user's own (or the capability to change any file's
// times): for a file of someone else the kernel refuses O_NOATIME, the plain open follows, and its
// access time can only be kept where the mount does not update it (noatime, or relatime with an
// access after the last change).
#pragma once

#include <QByteArray>
#include <QMimeType>
#include <QString>
#include <QStringList>
#include <ctime>
#include <vector>

struct stat;

namespace AccessTime {

// open(2) read-only with O_NOATIME and O_CLOEXEC; a plain read-only open when the kernel refuses
// O_NOATIME (EPERM). The descriptor, or -1 with errno set.
int openForReading(const QByteArray& localPath);
int openForReading(const QString& path);

// Up to `max` first bytes of the file, read without moving its access time; empty when it does
// not open.
QByteArray head(const QByteArray& localPath, int max);

// The file's type as QMimeDatabase tells it (by its name, and by its first bytes where the
// name is not enough), those bytes read without moving its access time. Folders and other
// files that are not regular files are told by their kind alone. Any thread.
QMimeType mimeTypeOf(const QString& path);

// Reads the access times of the files when made; when destroyed, puts back the access time of
// each file whose access time a read moved meanwhile (its modification time is left as it is).
// Files that do not exist are passed over. Keepers of one file that overlap in time (a
// thumbnail made while the photo analysis reads the same picture) share the time read by the
// first: the last to end puts that one back, since a later keeper would read a time the
// others' reads had moved. The file is held open meanwhile, so that its time goes back to the
// file read even when it was moved (to the Trash, say) before the keeper ends, and never to
// another file now under its old name. Any thread; one keeper per stretch of reads.
class Keeper {
  public:
    explicit Keeper(const QString& path);
    explicit Keeper(const QStringList& paths);
    ~Keeper();
    Keeper(const Keeper&) = delete;
    Keeper& operator=(const Keeper&) = delete;

  private:
    std::vector<QByteArray> m_kept;  // the files this keeper holds in the shared table
};

// How many files live keepers hold now, that is, whose reads have not all ended (their access
// times go back when the last of them ends). For the whole-application test. Any thread.
int heldFiles();

// Whether a descriptor of this process, other than the keepers' own, refers to the file now: a
// player or decoder that opened it by name has not let go of it yet, and may read it again. A
// file that is gone has none. Any thread.
bool openElsewhere(const QString& path);

// Puts back now the access time that the first keeper of each of these files (or of the files
// below these folders) read, when a read has moved it since; the keepers still put it back when
// they end. For a caller about to have the files' last use read (the index re-reading files put
// back from the Trash) while a keeper, whose end may come long after its reads, still holds them.
// Any thread.
void putBackKept(const QStringList& paths);

// Notes the access time the application's own read left on a file it could not open with
// O_NOATIME nor set back (someone else's), `st` as the file is after the read: the last-used
// reader takes that time for no use. One line, appended in one write, "device inode seconds
// nanoseconds", to $XDG_DATA_HOME/Plenko/own-reads; over 4 MiB its older half goes. Nothing
// when the support folder is not there (no index was ever opened). Any thread, any number of
// processes at once.
void noteOwnRead(const struct stat& st);

}  // namespace AccessTime
