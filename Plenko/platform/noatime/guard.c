// The files that SQLite keeps open in this process, which nothing else in it may open. SQLite's
// locks are POSIX locks: they belong to the process and the file, and closing any descriptor of
// the file in the process drops them all. A preview, a thumbnail or a hash of the index that
// opened and closed it would leave its connections without locks, and the next other program to
// close a connection would delete the log under them. So every open of the process is checked
// here first, by device and inode (whatever name or link reaches the file), against the kept
// files and their -wal, -shm and -journal as they are at the time of the open; SQLite itself
// opens them past this check (plenko_raw_open).
//
// Readers take the list without a lock (an open may come from any thread, or a signal handler):
// each change publishes a new list, and the lists replaced are never freed, since a reader may
// still walk one. Changes are few (the index, a photo library), so the leak stays small.
#define _GNU_SOURCE
#include "guard.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "noatime.h"

#define EXPORT __attribute__((visibility("default")))

struct kept {
    char* path;
    int holders;
};

struct kept_list {
    size_t count;
    const char* paths[];
};

static _Atomic(const struct kept_list*) g_published;
static pthread_mutex_t g_change = PTHREAD_MUTEX_INITIALIZER;
static struct kept* g_kept;  // the kept files and their holders (under g_change)
static size_t g_count;       // (under g_change)

// Publishes the paths of the files held now (caller holds g_change). The path texts live as
// long as their entry in g_kept, and are never freed either.
static void publish(void) {
    struct kept_list* list = malloc(sizeof *list + g_count * sizeof(const char*));
    if (!list) return;
    list->count = 0;
    for (size_t i = 0; i < g_count; ++i)
        if (g_kept[i].holders > 0) list->paths[list->count++] = g_kept[i].path;
    atomic_store_explicit(&g_published, list, memory_order_release);
}

static struct kept* find(const char* path) {
    for (size_t i = 0; i < g_count; ++i)
        if (strcmp(g_kept[i].path, path) == 0) return &g_kept[i];
    return NULL;
}

EXPORT int plenko_keep_own_file(const char* path) {
    if (!path || path[0] != '/' || strlen(path) > PATH_MAX - 16) {
        errno = EINVAL;
        return -1;
    }
    pthread_mutex_lock(&g_change);
    struct kept* k = find(path);
    if (!k) {
        struct kept* grown = realloc(g_kept, (g_count + 1) * sizeof *grown);
        char* copy = grown ? strdup(path) : NULL;
        if (grown) g_kept = grown;
        if (!copy) {
            pthread_mutex_unlock(&g_change);
            errno = ENOMEM;
            return -1;
        }
        k = &g_kept[g_count++];
        k->path = copy;
        k->holders = 0;
    }
    ++k->holders;
    publish();
    pthread_mutex_unlock(&g_change);
    return 0;
}

EXPORT void plenko_release_own_file(const char* path) {
    if (!path) return;
    pthread_mutex_lock(&g_change);
    struct kept* k = find(path);
    if (k && k->holders > 0 && --k->holders == 0) publish();
    pthread_mutex_unlock(&g_change);
}

static int same_file(const struct stat* a, const char* path, const char* suffix) {
    char name[PATH_MAX];
    const size_t n = strlen(path), s = strlen(suffix);
    if (n + s >= sizeof name) return 0;
    memcpy(name, path, n);
    memcpy(name + n, suffix, s + 1);
    struct stat b;
    return stat(name, &b) == 0 && a->st_dev == b.st_dev && a->st_ino == b.st_ino;
}

// Which of the kept files (or those beside them) the file `st` describes: 1 + its index in
// kBeside, or 0 for none.
static const char* const kBeside[] = {"", "-wal", "-shm", "-journal"};
enum { kNone = 0, kShm = 3, kJournal = 4 };

static int own_file_kind(const struct stat* st) {
    const struct kept_list* list = atomic_load_explicit(&g_published, memory_order_acquire);
    if (!list || !S_ISREG(st->st_mode)) return kNone;
    for (size_t i = 0; i < list->count; ++i)
        for (size_t b = 0; b < sizeof kBeside / sizeof kBeside[0]; ++b)
            if (same_file(st, list->paths[i], kBeside[b])) return (int)b + 1;
    return kNone;
}

EXPORT int plenko_is_own_file(const struct stat* st) {
    return own_file_kind(st) != kNone;
}

int plenko_refused_to_sqlite(const char* path, int flags) {
    // SQLite's own opens of these files make them (O_CREAT) or write them; a read-only open is
    // another user of SQLite in the process (a library that asks whether a file is a database of
    // its own) taking the shared memory or the journal for a database, whose close would drop
    // the application's locks. The index itself SQLite closes only once no connection of the
    // process has a lock on it.
    if ((flags & O_ACCMODE) != O_RDONLY || (flags & O_CREAT) || !path) return 0;
    const struct kept_list* list = atomic_load_explicit(&g_published, memory_order_acquire);
    if (!list || list->count == 0) return 0;
    const int e = errno;
    struct stat st;
    const int kind = fstatat(AT_FDCWD, path, &st, (flags & O_NOFOLLOW) ? AT_SYMLINK_NOFOLLOW : 0) == 0
                         ? own_file_kind(&st)
                         : kNone;
    const int refused = kind == kShm || kind == kJournal;
    errno = refused ? EACCES : e;
    return refused;
}

int plenko_refused(int dirfd, const char* path, int flags) {
    // A descriptor of O_PATH reads nothing, and closing one drops no lock.
    if (!path || (flags & O_PATH)) return 0;
    const struct kept_list* list = atomic_load_explicit(&g_published, memory_order_acquire);
    if (!list || list->count == 0) return 0;
    const int e = errno;
    struct stat st;
    const int own = fstatat(dirfd, path, &st, (flags & O_NOFOLLOW) ? AT_SYMLINK_NOFOLLOW : 0) == 0 &&
                    plenko_is_own_file(&st);
    errno = own ? EACCES : e;
    return own;
}
