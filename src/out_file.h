// out_file: an output file that is replaced whole or not at all.
//
// A regular file (or one to be created) is written through a temporary file
// in the same folder, which is flushed to disk and renamed over the target
// only when it is whole; until then the target is left as it was, and a
// failed or interrupted run (exit, SIGINT, SIGTERM, SIGHUP, SIGPIPE,
// SIGXFSZ) removes the temporary file. A run ended where no handler runs
// (SIGKILL, a power cut) leaves it, named after its process: the next run
// in the folder removes it. A symbolic link is followed: the link stays and the file
// it points to is replaced. A target that exists and is not a regular file
// (a device such as /dev/null, a pipe) is written directly.
#ifndef OUT_FILE_H
#define OUT_FILE_H

#include <limits.h>
#include <stddef.h>
#include <sys/stat.h>
#include <sys/types.h>

enum { OUT_PATH_SIZE = PATH_MAX };

struct out_file {
    int fd;       // where the content goes; -1 when closed
    int direct;   // 1: fd is the target itself (not a regular file)
    int slot;     // entry in the list of temporary files to remove, or -1
    int found;    // 1: the target exists (its mode, owner and group below)
    int renamed;  // 1: out_commit has put the temporary file in place
    mode_t mode;  // permission bits of the temporary file
    uid_t uid;    // owner and group of an existing target
    gid_t gid;
    char target[OUT_PATH_SIZE];  // the file replaced, symbolic links followed
    char temp[OUT_PATH_SIZE];    // the temporary file beside it ("" when direct or not made)
};

// Finds the file that path names, following symbolic links, into target
// (OUT_PATH_SIZE bytes). Returns 1 when it exists (*st filled, as by stat),
// 0 when it does not (it would be created under that name), -1 on an error
// (errno set; ELOOP after 40 links, ENAMETOOLONG when a path does not fit).
int out_resolve(const char* path, char* target, struct stat* st);

// Checks that path can be written, creating nothing: an existing target
// must be writable, a regular one (or one to be created) in a folder that
// may be written. A target that is not a regular file is opened here, and
// written directly. Returns 0, or -1 with errno set.
int out_check(out_file* o, const char* path);

// Makes the temporary file beside a target that out_check accepted (for a
// direct target: nothing to do), named ".perf_table.PID.XXXXXX" after this
// process, with the target's permission bits (and, where allowed, its owner
// and group), or 0666 less the file-creation mask for a new file. First it
// removes the temporary files of that name in the folder whose process is
// gone (a run killed by SIGKILL, or the machine stopped, leaves one).
// Returns 0, or -1 with errno set (nothing is then left behind).
int out_create(out_file* o);

// out_check, then out_create.
int out_open(out_file* o, const char* path);

// Writes all n bytes to fd, again after a short write. Returns 0, or -1 with
// errno set (ENOSPC when the file system takes no more bytes without saying why).
int out_write_all(int fd, const void* buf, size_t n);

// Finishes the output: flushes the temporary file to disk, closes it,
// renames it over the target and flushes the folder to disk, so that the
// new name survives a power cut (for a direct target: closes it). Returns
// NULL on success, or the name of the call that failed ("fsync", "close",
// "rename") with errno set; the temporary file is then removed. A folder
// whose file system cannot flush it (EINVAL) is left as it is; any other
// failure to flush it comes after the rename: o->renamed tells.
const char* out_commit(out_file* o);

// Gives up: closes the output and removes the temporary file.
void out_discard(out_file* o);

#endif
