// out_file: an output file that is replaced whole or not at all.
//
// A regular file (or one to be created) is written through a temporary file
// in the same folder, which is flushed to disk and renamed over the target
// only when it is whole; until then the target is left as it was, and a
// failed or interrupted run (exit, SIGINT, SIGTERM, SIGHUP, SIGPIPE,
// SIGXFSZ) removes the temporary file. A symbolic link is followed: the link stays and the file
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
    int fd;                      // where the content goes; -1 when closed
    int direct;                  // 1: fd is the target itself (not a regular file)
    int slot;                    // entry in the list of temporary files to remove, or -1
    char target[OUT_PATH_SIZE];  // the file replaced, symbolic links followed
    char temp[OUT_PATH_SIZE];    // the temporary file beside it ("" when direct)
};

// Finds the file that path names, following symbolic links, into target
// (OUT_PATH_SIZE bytes). Returns 1 when it exists (*st filled, as by stat),
// 0 when it does not (it would be created under that name), -1 on an error
// (errno set; ELOOP after 40 links, ENAMETOOLONG when a path does not fit).
int out_resolve(const char* path, char* target, struct stat* st);

// Opens path for output. Returns 0, or -1 with errno set when the target
// cannot be written (it is then left as it was and nothing is created).
// The temporary file gets the target's permission bits (and, where allowed,
// its owner and group), or 0666 less the file-creation mask for a new file.
int out_open(out_file* o, const char* path);

// Writes all n bytes to fd, again after a short write. Returns 0, or -1 with
// errno set (ENOSPC when the file system takes no more bytes without saying why).
int out_write_all(int fd, const void* buf, size_t n);

// Finishes the output: flushes the temporary file to disk, closes it and
// renames it over the target (for a direct target: closes it). Returns NULL
// on success, or the name of the call that failed ("fsync", "close",
// "rename") with errno set; the temporary file is then removed.
const char* out_commit(out_file* o);

// Gives up: closes the output and removes the temporary file.
void out_discard(out_file* o);

#endif
