/*
 * corvane.h: the whole interface of the Plenko core library.
 *
 * Six functions carry NUL-terminated UTF-8 text in and out. Requests and
 * replies are JSON: a request is an object whose member "op" names the
 * operation; a reply is an object with exactly one member, "ok" (the result)
 * or "error" (a message).
 *
 * Ownership: the only memory the library hands out is the reply text of
 * cv_query. The caller owns it and must release it with cv_free, exactly once.
 * Texts passed in are read up to their first NUL and never kept.
 *
 * Threads: every function may be called from any thread at any time. Requests
 * that only read run on a read connection of their own, so they proceed while
 * a write request runs; requests on one connection run one at a time.
 * "progress" never waits for either connection.
 */
#ifndef CORVANE_H
#define CORVANE_H

#include <stdint.h>

#if defined(CV_BUILDING_CORE)
#define CV_EXPORT __attribute__((visibility("default")))
#else
#define CV_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Opens (creating it when missing) the index file at `path` and brings its
 * schema up to date. Returns 0 on success, -1 when `path` is NULL or not
 * valid UTF-8, -2 when the index cannot be opened; after a failure the index
 * opened by an earlier successful call stays in service.
 *
 * An index that SQLite finds damaged, here or in the first request that meets
 * the damage (that request still fails and may be sent again), is renamed to
 * "<path>.damaged-<date>-<time>" and replaced by a new index holding what
 * could still be read of it; {"op":"recovery"} tells what was kept. So is one
 * whose write-ahead log ("<path>-wal", checked before SQLite applies it) holds
 * committed changes past damage or lost them to a cut: the log is kept beside
 * the file ("<path>.damaged-<date>-<time>-wal"), and the changes past the
 * damage are read from it as far as they go. A log whose last transaction was
 * cut short by a crash is applied as SQLite applies it. A log written for
 * another file (another program's, or another index's: each index has an id
 * of its own that its log carries) is never applied: it is renamed to
 * "<path>.foreign-<date>-<time>-wal" and the index opened as it is, and
 * {"op":"recovery"} has "foreign_log" (that name) in place of "kept". So is
 * a log written on another version of the file (the file put back from a
 * copy taken before the log's first changes were folded into it): with it
 * the file does not read whole, without it it does. That takes SQLite's
 * integrity check of the whole file only when the file is not the one
 * Plenko noted beside the log as it last wrote ("<path>.lock" holds the
 * note: the log's salts and the file's device, inode, size and times); a
 * file still as noted is the log's own. A rollback journal
 * ("<path>-journal") beside an index in WAL mode, which writes none, is
 * renamed to "<path>.foreign-<date>-<time>-journal" before SQLite could
 * play it back into the index, and {"op":"recovery"} has "foreign_journal"
 * (that name). The log is judged only by the first open of the index in a
 * process, and only while no connection of any process has the index open
 * (SQLite's own exclusive lock is taken for it, and held from the first look
 * to the last, so no other process reads or writes through the log
 * meanwhile): a log another program has open is that program's, and SQLite
 * reads it as the program left it. A start that finds another process
 * judging (holding that lock) waits up to 5 s for it to end and then judges
 * anew; when it does not end, the open fails (-2), its reason saying that
 * another process is checking the index. The
 * index's id lives in its `meta` table and in the header's user version,
 * which Plenko's writes put back when another program changed it. After
 * that only SQLite opens the index's files in this process (closing another
 * descriptor of one would drop its locks), and the duplicate finder leaves
 * them out.
 * Other processes with the index open finish their requests first and follow
 * it onto the new file ("<path>.lock" is the lock they share). A recovery waits
 * about a second for their requests to end; when they have not, it lets new
 * requests go on against the damaged index and a later request tries again,
 * after a pause that grows with each such try. A recovery that fails leaves the
 * damaged index in service, read as far as it goes, and is not tried again
 * before the next cv_open; {"op":"recovery"} then tells why.
 *
 * {"op":"recovery"} answers null until this process recovered an index or
 * tried to, while the index may be written. Each recovery or try has the next
 * "serial" (1 for the first). One that was made has "kept" (the damaged file's
 * new name), "rows" (the rows copied of each table), "incomplete" (the tables
 * not read to the end) and "unread_changes" (changes in the log that could not
 * be read). One that was not has "failed" (why) and "retrying": true when it
 * was put off because the index was in use (a later request tries again; the
 * serial moves on only when that try succeeds or fails otherwise), false when
 * it waits for the next cv_open. While the index is served read-only (below),
 * the reply is an object in any case, and its "read_only" says why, in the
 * words a request that writes answers. When the log beside such an index was
 * written for another file, the index is read as its file holds it, without
 * that log, which stays where it is (nothing is set aside beside an index
 * that cannot be written): "unapplied_log" names it. After a cv_open that returned -2, the
 * reply is an object in any case, and its "open_failed" says why in words the application can
 * show, until the next cv_open begins.
 *
 * Another process that keeps the index to itself (a lock on the file that keeps every reader
 * out: another program's exclusive transaction, or another process judging the log) is waited
 * for, about five seconds at most; cv_open then returns -2, and "open_failed" says that another
 * program kept the index (its name and process id, when they can be told) and what to do.
 *
 * Another program's file at `path` (an SQLite file that is no index, or bytes
 * that hold no page of one) is refused with -2 and left as it is, and so is
 * anything that is no regular file (a folder, a pipe, a socket, a device),
 * with nothing made beside it.
 *
 * Links are resolved once, here: "<path>" above is the real path of the file,
 * so that every process reaches one index by whatever name, and a symbolic
 * link to it stays a link. An index that this process must not write (its
 * folder or file cannot be written, or its lock file is not a plain file) is
 * opened read-only: requests that would write answer why, a scan ends with
 * that reason, and it is never recovered. A file with a second name by a hard
 * link is not even read, as what a process writes under one name is in a log
 * beside that name only: cv_open returns 0 with nothing opened or made beside
 * the name, every request answers why (and the "recovery" reply's "read_only"
 * says it, beginning "the index cannot be read: "), a scan ends with it, and
 * the index is opened at the first request after the file has one name again. */
CV_EXPORT int32_t cv_open(const char* path);

/* Runs one JSON request and returns the JSON reply. Never returns NULL; the
 * reply must be released with cv_free. Before cv_open succeeded every request
 * but {"op":"progress"} answers {"error":"database not open"}. */
CV_EXPORT char* cv_query(const char* request);

/* Returns 1 when the named operation only reads ("progress" included), 0 for
 * every other name and for NULL or non-UTF-8 text. Callers use it to choose
 * between a read queue and a write queue. */
CV_EXPORT int32_t cv_op_is_read(const char* op);

/* Releases a reply returned by cv_query. NULL is ignored. */
CV_EXPORT void cv_free(char* reply);

/* Starts a scan in the background with the options in `options_json` (NULL
 * or invalid options mean every default). Returns 0 when the scan started,
 * 1 when a scan is already running, in this process or in another one on the
 * same index (nothing is done), -1 when no index is open. A scan holds
 * flock(2) on "<index>.scan-lock" while it runs. Progress is read with
 * {"op":"progress"}.
 *
 * A root that lay on a disk of its own when it was scanned (its folder is on
 * another file system than "/") is not connected while that disk's top folder
 * is gone or is an empty mount point (on its parent's device): it is not
 * walked and keeps its rows (its row of "scans" ends in "error" with "NAME
 * isn't connected", NAME: the top folder's last component), and the other
 * roots are scanned: the progress record ends "done" with that text in
 * "message" and the disks' names in "away", or in "error" with the text when
 * no root could be walked. {"op":"roots"} tells which disks are not connected; while one
 * is away, its files are in no reply that proposes or groups files, and
 * "reindex" leaves their rows. A disk's own Trash at the top of its file
 * system ("<top>/.Trash", "<top>/.Trash-UID") is never walked. */
CV_EXPORT int32_t cv_scan_start(const char* options_json);

/* Asks the running scan to stop and returns at once. Without a running scan
 * it has no lasting effect. */
CV_EXPORT void cv_scan_cancel(void);

#ifdef __cplusplus
}
#endif

#endif /* CORVANE_H */
