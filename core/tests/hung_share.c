/* A share for the tests of a disk that stops answering: a FUSE file system holding one file,
 * "kept.bin" (4096 bytes of 'k'), whose every look is asked of this program (the kernel keeps
 * no attribute or name for any time). It writes "ready" and a newline to its standard output
 * once the kernel has mounted it. Stopped (SIGSTOP), it answers nothing until it is continued.
 *
 *   hung_share MOUNT_POINT     (in the foreground, one thread; ends when it is unmounted)
 */
#define FUSE_USE_VERSION 31
#include <errno.h>
#include <fuse.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

enum { SIZE = 4096 };
static const char FILE_PATH[] = "/kept.bin";

static void* share_init(struct fuse_conn_info* conn, struct fuse_config* cfg) {
    (void)conn;
    cfg->attr_timeout = 0;
    cfg->entry_timeout = 0;
    cfg->negative_timeout = 0;
    fputs("ready\n", stdout);
    fflush(stdout);
    return NULL;
}

static int share_getattr(const char* path, struct stat* st, struct fuse_file_info* fi) {
    (void)fi;
    memset(st, 0, sizeof *st);
    if (strcmp(path, "/") == 0) {
        st->st_mode = S_IFDIR | 0755;
        st->st_nlink = 2;
        return 0;
    }
    if (strcmp(path, FILE_PATH) != 0) return -ENOENT;
    st->st_mode = S_IFREG | 0644;
    st->st_nlink = 1;
    st->st_size = SIZE;
    st->st_blocks = SIZE / 512;
    return 0;
}

static int share_readdir(const char* path, void* buf, fuse_fill_dir_t fill, off_t offset,
                         struct fuse_file_info* fi, enum fuse_readdir_flags flags) {
    (void)offset;
    (void)fi;
    (void)flags;
    if (strcmp(path, "/") != 0) return -ENOENT;
    fill(buf, ".", NULL, 0, 0);
    fill(buf, "..", NULL, 0, 0);
    fill(buf, FILE_PATH + 1, NULL, 0, 0);
    return 0;
}

static int share_open(const char* path, struct fuse_file_info* fi) {
    (void)fi;
    return strcmp(path, FILE_PATH) == 0 ? 0 : -ENOENT;
}

static int share_read(const char* path, char* buf, size_t size, off_t offset, struct fuse_file_info* fi) {
    (void)path;
    (void)fi;
    if (offset >= SIZE) return 0;
    if (offset + (off_t)size > SIZE) size = (size_t)(SIZE - offset);
    memset(buf, 'k', size);
    return (int)size;
}

static const struct fuse_operations OPS = {
    .getattr = share_getattr,
    .open = share_open,
    .read = share_read,
    .readdir = share_readdir,
    .init = share_init,
};

int main(int argc, char** argv) {
    if (argc != 2) {
        fputs("usage: hung_share MOUNT_POINT\n", stderr);
        return 2;
    }
    char* args[] = {argv[0], "-f", "-s", "-o", "fsname=hung_share", argv[1], NULL};
    return fuse_main(6, args, &OPS, NULL);
}
