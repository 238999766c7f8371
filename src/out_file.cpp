// out_file: an output file that is replaced whole or not at all.
#include "out_file.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

// ---------------------------------------------------------------------------
// Temporary files to remove when the process ends before they are renamed.
// The signal handler reads this list, so it is a fixed array of fixed
// buffers, and an entry is only filled or emptied with the signals blocked.

enum { TEMP_SLOTS = 4 };

static char temp_paths[TEMP_SLOTS][OUT_PATH_SIZE];
static volatile sig_atomic_t temp_used[TEMP_SLOTS];
static pid_t temp_owner;  // the process that made them (not a forked child)
static int cleanup_installed;

// SIGPIPE too: a message to a standard error whose reader has gone ends the
// run by it; and SIGXFSZ, by which a write beyond a file-size limit
// (ulimit -f) ends it.
static const int cleanup_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ};

static void remove_temps() {
    if (getpid() != temp_owner)
        return;
    for (int k = 0; k < TEMP_SLOTS; k++) {
        if (temp_used[k])
            unlink(temp_paths[k]);
    }
}

// Async-signal-safe: unlink, then the signal again with its default action,
// delivered when the handler returns. The default action is restored here,
// not on entry (SA_RESETHAND): the same signal sent twice in quick succession
// (timeout(1) sends it to the program and then to its process group) could
// otherwise end the process between the entry and the unlink.
static void on_signal(int sig) {
    int e = errno;
    remove_temps();
    signal(sig, SIG_DFL);
    raise(sig);
    errno = e;
}

static void on_exit_cleanup() { remove_temps(); }

static void block_signals(sigset_t* old) {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : cleanup_signals)
        sigaddset(&set, sig);
    sigprocmask(SIG_BLOCK, &set, old);
}

static void install_cleanup() {
    if (cleanup_installed)
        return;
    cleanup_installed = 1;
    temp_owner = getpid();
    atexit(on_exit_cleanup);
    for (int sig : cleanup_signals) {
        struct sigaction old;
        struct sigaction sa;
        // A signal that is ignored (a run under nohup) stays ignored.
        if (sigaction(sig, NULL, &old) != 0 || old.sa_handler == SIG_IGN)
            continue;
        memset(&sa, 0, sizeof sa);
        sa.sa_handler = on_signal;
        sigemptyset(&sa.sa_mask);
        for (int other : cleanup_signals)
            sigaddset(&sa.sa_mask, other);
        sa.sa_flags = 0;
        sigaction(sig, &sa, NULL);
    }
}

static void forget_temp(out_file* o) {
    sigset_t old;
    if (o->slot < 0)
        return;
    block_signals(&old);
    temp_used[o->slot] = 0;
    sigprocmask(SIG_SETMASK, &old, NULL);
    o->slot = -1;
}

// ---------------------------------------------------------------------------

// Copies text into buf (OUT_PATH_SIZE bytes). Returns -1 (ENAMETOOLONG) when
// it does not fit.
static int copy_path(char* buf, const char* text, size_t n) {
    if (n >= OUT_PATH_SIZE) {
        errno = ENAMETOOLONG;
        return -1;
    }
    memcpy(buf, text, n);
    buf[n] = '\0';
    return 0;
}

// The length of path's folder part, up to and including its last "/"
// (0 when it has none).
static size_t folder_length(const char* path) {
    const char* slash = strrchr(path, '/');
    return slash == NULL ? 0 : (size_t)(slash - path) + 1;
}

int out_resolve(const char* path, char* target, struct stat* st) {
    char link[OUT_PATH_SIZE];
    char next[OUT_PATH_SIZE];

    if (path[0] == '\0') {
        errno = ENOENT;  // as open gives for an empty name
        return -1;
    }
    if (copy_path(target, path, strlen(path)) != 0)
        return -1;
    for (int hops = 0; hops <= 40; hops++) {
        ssize_t n;
        size_t keep;

        if (lstat(target, st) != 0)
            return errno == ENOENT ? 0 : -1;
        if (!S_ISLNK(st->st_mode))
            return 1;
        n = readlink(target, link, sizeof link - 1);
        if (n < 0)
            return -1;
        link[n] = '\0';
        // A relative link is relative to the folder that holds it.
        keep = link[0] == '/' ? 0 : folder_length(target);
        if (keep + (size_t)n >= OUT_PATH_SIZE) {
            errno = ENAMETOOLONG;
            return -1;
        }
        memcpy(next, target, keep);
        memcpy(next + keep, link, (size_t)n + 1);
        memcpy(target, next, keep + (size_t)n + 1);
    }
    errno = ELOOP;
    return -1;
}

// The temporary files' names: the prefix, the creating process's number,
// a dot and six characters of mkostemp's.
#define TEMP_PREFIX ".perf_table."

// The process number of a temporary file's name, or 0 when the name is not
// one of them.
static pid_t temp_owner_of(const char* name) {
    const char* p = name + strlen(TEMP_PREFIX);
    long long pid = 0;
    int digits = 0;

    if (strncmp(name, TEMP_PREFIX, strlen(TEMP_PREFIX)) != 0)
        return 0;
    for (; *p >= '0' && *p <= '9' && digits < 10; p++, digits++)
        pid = pid * 10 + (*p - '0');
    if (digits == 0 || name[strlen(TEMP_PREFIX)] == '0' || *p != '.' || pid > INT32_MAX)
        return 0;
    p++;
    for (int k = 0; k < 6; k++, p++) {
        if (!((*p >= '0' && *p <= '9') || (*p >= 'A' && *p <= 'Z') || (*p >= 'a' && *p <= 'z')))
            return 0;
    }
    return *p == '\0' ? (pid_t)pid : 0;
}

// Removes the temporary files in folder (its path with the trailing "/", or
// "" for the working directory) whose process no longer exists: only regular
// files of the exact name form, and only when the system says there is no
// such process (a process of another user still counts as alive).
static void remove_stale_temps(const char* folder) {
    DIR* d = opendir(*folder == '\0' ? "." : folder);
    struct dirent* ent;

    if (d == NULL)
        return;
    while ((ent = readdir(d)) != NULL) {
        pid_t pid = temp_owner_of(ent->d_name);
        struct stat st;
        if (pid == 0 || pid == getpid() || kill(pid, 0) == 0 || errno != ESRCH)
            continue;
        if (fstatat(dirfd(d), ent->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
            unlinkat(dirfd(d), ent->d_name, 0);
    }
    closedir(d);
}

int out_check(out_file* o, const char* path) {
    struct stat st;
    char folder[OUT_PATH_SIZE];
    size_t dir;
    int fd;
    int e;

    o->fd = -1;
    o->direct = 0;
    o->slot = -1;
    o->found = 0;
    o->renamed = 0;
    o->temp[0] = '\0';

    // A name that leads to a file that is not a regular one is opened as the
    // system resolves it: a link such as /dev/stdout to a pipe names no path
    // that out_resolve could follow ("pipe:[...]").
    if (stat(path, &st) == 0 && !S_ISREG(st.st_mode)) {
        fd = open(path, O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (fd < 0)
            return -1;
        if (fstat(fd, &st) == 0 && !S_ISREG(st.st_mode)) {
            o->fd = fd;
            o->direct = 1;
            return 0;
        }
        close(fd);  // replaced by a regular file meanwhile: as below
    }

    o->found = out_resolve(path, o->target, &st);
    if (o->found < 0)
        return -1;
    if (o->found) {
        // The target must be writable, as when it was written in place. A
        // file that is not a regular one is written directly.
        fd = open(o->target, O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (fd < 0)
            return -1;
        if (fstat(fd, &st) != 0) {
            e = errno;
            close(fd);
            errno = e;
            return -1;
        }
        if (!S_ISREG(st.st_mode)) {
            o->fd = fd;
            o->direct = 1;
            return 0;
        }
        close(fd);
        o->mode = st.st_mode & 07777;
        o->uid = st.st_uid;
        o->gid = st.st_gid;
    } else {
        mode_t mask = umask(0);
        umask(mask);
        o->mode = 0666 & ~mask;
    }

    // The folder must take the temporary file (made after the sweep): one
    // that does not exist, is no folder, or may not be written is refused
    // now, leaving nothing behind.
    dir = folder_length(o->target);
    if (dir + sizeof TEMP_PREFIX + 10 + 1 + 6 > OUT_PATH_SIZE) {
        errno = ENAMETOOLONG;
        return -1;
    }
    memcpy(folder, o->target, dir);
    memcpy(folder + dir, ".", 2);
    if (stat(folder, &st) != 0)
        return -1;
    if (!S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;
        return -1;
    }
    if (faccessat(AT_FDCWD, folder, W_OK | X_OK, AT_EACCESS) != 0)
        return -1;
    return 0;
}

int out_create(out_file* o) {
    sigset_t old;
    size_t dir;
    int fd;
    int slot;
    int e;

    if (o->direct)
        return 0;

    // A hidden name in the target's folder, whatever the target's name.
    dir = folder_length(o->target);
    memcpy(o->temp, o->target, dir);
    o->temp[dir] = '\0';
    remove_stale_temps(o->temp);
    snprintf(o->temp + dir, OUT_PATH_SIZE - dir, TEMP_PREFIX "%ld.XXXXXX", (long)getpid());

    install_cleanup();
    for (slot = 0; slot < TEMP_SLOTS && temp_used[slot]; slot++) {
    }
    if (slot == TEMP_SLOTS) {
        o->temp[0] = '\0';
        errno = EMFILE;
        return -1;
    }
    block_signals(&old);
    fd = mkostemp(o->temp, O_CLOEXEC);
    if (fd >= 0) {
        memcpy(temp_paths[slot], o->temp, strlen(o->temp) + 1);
        temp_used[slot] = 1;
        o->slot = slot;
    }
    e = errno;
    sigprocmask(SIG_SETMASK, &old, NULL);
    if (fd < 0) {
        o->temp[0] = '\0';
        errno = e;
        return -1;
    }
    o->fd = fd;

    if (o->found && fchown(fd, o->uid, o->gid) != 0) {
        // Only the owner's own user and groups may be given: keep ours.
    }
    if (fchmod(fd, o->mode) != 0) {
        e = errno;
        out_discard(o);
        errno = e;
        return -1;
    }
    return 0;
}

int out_open(out_file* o, const char* path) {
    if (out_check(o, path) != 0)
        return -1;
    return out_create(o);
}

int out_write_all(int fd, const void* buf, size_t n) {
    const char* p = (const char*)buf;

    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (w == 0) {
            errno = ENOSPC;
            return -1;
        }
        p += w;
        n -= (size_t)w;
    }
    return 0;
}

// Flushes the folder of path to disk, so that a rename in it is kept after
// a power cut. Returns NULL, or "fsync" with errno set; a folder that cannot
// be opened for it (one that may be written but not read) or whose file
// system cannot flush a folder (EINVAL) counts as done.
static const char* sync_folder(const char* path) {
    char folder[OUT_PATH_SIZE];
    size_t dir = folder_length(path);
    const char* failed = NULL;
    int fd;
    int e;

    memcpy(folder, path, dir);
    memcpy(folder + dir, ".", 2);
    fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return NULL;
    if (fsync(fd) != 0 && errno != EINVAL)
        failed = "fsync";
    e = errno;
    close(fd);
    errno = e;
    return failed;
}

const char* out_commit(out_file* o) {
    const char* failed = NULL;
    int e = 0;

    if (o->direct) {
        if (close(o->fd) != 0)
            failed = "close";
        o->fd = -1;
        return failed;
    }
    if (fsync(o->fd) != 0)
        failed = "fsync";
    else if (close(o->fd) != 0)
        failed = "close";
    if (failed != NULL) {
        e = errno;
        if (strcmp(failed, "fsync") == 0)
            close(o->fd);
        o->fd = -1;
        out_discard(o);
        errno = e;
        return failed;
    }
    o->fd = -1;
    if (rename(o->temp, o->target) != 0) {
        e = errno;
        out_discard(o);
        errno = e;
        return "rename";
    }
    forget_temp(o);
    o->temp[0] = '\0';
    o->renamed = 1;
    return sync_folder(o->target);
}

void out_discard(out_file* o) {
    if (o->fd >= 0)
        close(o->fd);
    o->fd = -1;
    if (o->temp[0] != '\0')
        unlink(o->temp);
    forget_temp(o);
    o->temp[0] = '\0';
}
