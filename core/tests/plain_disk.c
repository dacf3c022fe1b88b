/* A disk for the tests of moves on file systems that know neither no-replace renames nor hard
 * links, as FUSE drivers of exFAT and NTFS disks do: a FUSE file system that passes everything
 * on to the folder it is mounted over (opened before the mount hides it), except that a rename
 * with flags (RENAME_NOREPLACE) answers EINVAL and a hard link EPERM. It writes "ready" and a
 * newline to its standard output once the kernel has mounted it.
 *
 *   plain_disk MOUNT_POINT     (in the foreground, one thread; ends when it is unmounted)
 */
#define FUSE_USE_VERSION 31
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fuse.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

/* The folder under the mount point, which every call reaches relative to. */
static int BASE = -1;

/* The path below the mount point as a path relative to BASE: "/" is ".". */
static const char* rel(const char* path) {
    /* FUSE hands over paths that start with a slash, and the *at calls ignore BASE for an absolute
       path, so the slash has to go: "/a/b" becomes "a/b". For "/" the second character is the
       ending null, and an empty name would fail with ENOENT. */
    return path[1] ? path + 1 : ".";
}

/* FUSE handlers report an error as a negative errno. Call this straight after the call that
   failed, before another one can change errno. */
static int fail(void) {
    return -errno;
}

static void* disk_init(struct fuse_conn_info* conn, struct fuse_config* cfg) {
    (void)conn;
    /* With the three timeouts at zero the kernel caches neither names nor attributes and asks
       again each time, so a move shows at once. */
    cfg->attr_timeout = 0;
    cfg->entry_timeout = 0;
    cfg->negative_timeout = 0;
    /* Passes on the inode numbers that disk_getattr fills in, in place of ones libfuse makes up. */
    cfg->use_ino = 1;
    /* Removes a file that is still open right away, where libfuse would otherwise rename it to a
       hidden name. Its descriptor in fh goes on working. */
    cfg->hard_remove = 1;
    fputs("ready\n", stdout);
    /* Standard output is fully buffered when it is a pipe, so without the flush a waiting reader
       would see nothing yet. */
    fflush(stdout);
    return NULL;
}

static int disk_getattr(const char* path, struct stat* st, struct fuse_file_info* fi) {
    /* An open file is asked through its descriptor, which works even after its name has gone. */
    if (fi) return fstat((int)fi->fh, st) == 0 ? 0 : fail();
    /* Describes a symbolic link itself, not what it leads to. */
    return fstatat(BASE, rel(path), st, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : fail();
}

static int disk_readlink(const char* path, char* buf, size_t size) {
    /* readlinkat writes no ending null, so one byte is held back for it; a longer target is cut to
       size - 1 bytes. */
    const ssize_t n = readlinkat(BASE, rel(path), buf, size - 1);
    if (n < 0) return fail();
    buf[n] = '\0';
    return 0;
}

static int disk_readdir(const char* path, void* buf, fuse_fill_dir_t fill, off_t offset,
                        struct fuse_file_info* fi, enum fuse_readdir_flags flags) {
    (void)offset;
    (void)fi;
    (void)flags;
    const int fd = openat(BASE, rel(path), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return fail();
    DIR* dir = fdopendir(fd);
    if (!dir) {
        close(fd);
        return fail();
    }
    /* Passing offset 0 to fill asks for the whole listing in one go, which is why the offset asked
       for can be ignored. */
    for (struct dirent* e; (e = readdir(dir)) != NULL;)
        if (fill(buf, e->d_name, NULL, 0, 0)) break;
    /* Closes fd too, which fdopendir took over. */
    closedir(dir);
    return 0;
}

static int disk_mkdir(const char* path, mode_t mode) {
    return mkdirat(BASE, rel(path), mode) == 0 ? 0 : fail();
}

static int disk_unlink(const char* path) {
    return unlinkat(BASE, rel(path), 0) == 0 ? 0 : fail();
}

static int disk_rmdir(const char* path) {
    return unlinkat(BASE, rel(path), AT_REMOVEDIR) == 0 ? 0 : fail();
}

static int disk_symlink(const char* target, const char* path) {
    /* The target is stored as given and not put through rel: it is the link's text, not a path to
       reach below BASE. */
    return symlinkat(target, BASE, rel(path)) == 0 ? 0 : fail();
}

static int disk_rename(const char* from, const char* to, unsigned int flags) {
    /* Refused before either name is touched. A plain rename goes on to renameat, which replaces an
       existing target. */
    if (flags) return -EINVAL;
    return renameat(BASE, rel(from), BASE, rel(to)) == 0 ? 0 : fail();
}

static int disk_link(const char* from, const char* to) {
    (void)from;
    (void)to;
    return -EPERM;
}

static int disk_chmod(const char* path, mode_t mode, struct fuse_file_info* fi) {
    if (fi) return fchmod((int)fi->fh, mode) == 0 ? 0 : fail();
    return fchmodat(BASE, rel(path), mode, 0) == 0 ? 0 : fail();
}

static int disk_chown(const char* path, uid_t uid, gid_t gid, struct fuse_file_info* fi) {
    if (fi) return fchown((int)fi->fh, uid, gid) == 0 ? 0 : fail();
    return fchownat(BASE, rel(path), uid, gid, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : fail();
}

static int disk_truncate(const char* path, off_t size, struct fuse_file_info* fi) {
    if (fi) return ftruncate((int)fi->fh, size) == 0 ? 0 : fail();
    const int fd = openat(BASE, rel(path), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return fail();
    /* The result is taken before close, which could change errno. */
    const int rc = ftruncate(fd, size) == 0 ? 0 : fail();
    close(fd);
    return rc;
}

static int disk_utimens(const char* path, const struct timespec tv[2], struct fuse_file_info* fi) {
    if (fi) return futimens((int)fi->fh, tv) == 0 ? 0 : fail();
    return utimensat(BASE, rel(path), tv, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : fail();
}

static int disk_open(const char* path, struct fuse_file_info* fi) {
    const int fd = openat(BASE, rel(path), (fi->flags & ~O_NOFOLLOW) | O_CLOEXEC);
    if (fd < 0) return fail();
    /* The descriptor belongs to the open file from here on: later calls find it in fh, and
       disk_release closes it. */
    fi->fh = (uint64_t)fd;
    return 0;
}

static int disk_create(const char* path, mode_t mode, struct fuse_file_info* fi) {
    const int fd = openat(BASE, rel(path), fi->flags | O_CLOEXEC, mode);
    if (fd < 0) return fail();
    fi->fh = (uint64_t)fd;
    return 0;
}

static int disk_read(const char* path, char* buf, size_t size, off_t offset, struct fuse_file_info* fi) {
    (void)path;
    /* Reads at the given offset without using the descriptor's own position. Fewer bytes than
       asked for is a valid answer, and 0 means the end of the file. */
    const ssize_t n = pread((int)fi->fh, buf, size, offset);
    return n < 0 ? fail() : (int)n;
}

static int disk_write(const char* path, const char* buf, size_t size, off_t offset,
                      struct fuse_file_info* fi) {
    (void)path;
    const ssize_t n = pwrite((int)fi->fh, buf, size, offset);
    return n < 0 ? fail() : (int)n;
}

static int disk_statfs(const char* path, struct statvfs* st) {
    (void)path;
    return fstatvfs(BASE, st) == 0 ? 0 : fail();
}

static int disk_release(const char* path, struct fuse_file_info* fi) {
    (void)path;
    /* FUSE calls this once for each successful open or create, after the last use of the file. */
    close((int)fi->fh);
    return 0;
}

static int disk_fsync(const char* path, int datasync, struct fuse_file_info* fi) {
    (void)path;
    return (datasync ? fdatasync((int)fi->fh) : fsync((int)fi->fh)) == 0 ? 0 : fail();
}

static const struct fuse_operations OPS = {
    .getattr = disk_getattr,
    .readlink = disk_readlink,
    .mkdir = disk_mkdir,
    .unlink = disk_unlink,
    .rmdir = disk_rmdir,
    .symlink = disk_symlink,
    .rename = disk_rename,
    .link = disk_link,
    .chmod = disk_chmod,
    .chown = disk_chown,
    .truncate = disk_truncate,
    .open = disk_open,
    .read = disk_read,
    .write = disk_write,
    .statfs = disk_statfs,
    .release = disk_release,
    .fsync = disk_fsync,
    .readdir = disk_readdir,
    .init = disk_init,
    .create = disk_create,
    .utimens = disk_utimens,
};

int main(int argc, char** argv) {
    if (argc != 2) {
        fputs("usage: plain_disk MOUNT_POINT\n", stderr);
        return 2;
    }
    /* Must be set before fuse_main, as the handlers depend on it. It stays open for the life of
       the process. */
    BASE = open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (BASE < 0) {
        perror(argv[1]);
        return 1;
    }
    /* The count passed below is 6, without the closing NULL. "-f" stays in the foreground, which
       keeps standard output connected, and "-s" handles one request at a time. */
    char* args[] = {argv[0], "-f", "-s", "-o", "fsname=plain_disk", argv[1], NULL};
    return fuse_main(6, args, &OPS, NULL);
}
