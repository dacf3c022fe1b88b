// The SQLite files the application keeps open (the index, the photo library's database), kept
// from every other open of the process. SQLite's locks are the process's POSIX locks on the file,
// which closing any descriptor of it drops: a thumbnail, a preview, a hash or a type sniffed from
// the index would leave the application's connections without locks, and the next other program
// to close its connection would delete the log under them. The open library (noatime/guard.c)
// refuses every open that reaches a kept file or its -wal, -shm or -journal, by any name, with
// EACCES; the readers show such a file with what stat gives. SQLite itself opens its files past
// that check from the first keep on. A child process's reads drop no lock of this one and are
// not refused.
#pragma once

#include <QString>

namespace OwnFiles {

// Keeps the SQLite file at `path` (made absolute) from the process's other opens until as many
// release() calls as keep() calls for it. Any thread.
void keep(const QString& path);
void release(const QString& path);

// Whether `path` (followed through links) is a kept file or one beside it now. Any thread.
bool isOwn(const QString& path);

// keep() for its lifetime. An empty path keeps nothing.
class Held {
  public:
    Held() = default;
    explicit Held(const QString& path);
    ~Held();
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    // Keeps `path` in place of the file held (the same file stays kept throughout).
    void reset(const QString& path = QString());
    const QString& path() const { return m_path; }

  private:
    QString m_path;
};

}  // namespace OwnFiles
