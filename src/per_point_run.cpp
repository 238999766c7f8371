// per_point_run: the per-point sweep: for every grid point the deck, one
// calculator run with its report on a pipe, the report parsed, the run's end
// checked.
#include "per_point_run.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include "calc_run.h"

// Opens the deck and takes the exclusive lock on it that every per-point
// sweep in this run folder takes: two sweeps side by side would otherwise
// write the one deck over each other's and read each other's results.
static int deck_lock(const char* myname, const char* deck) {
    int fd;
    int r;
    int e;

    fd = open(deck, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        fprintf(stderr, "%s: cannot open %s for writing\n", myname, deck);
        exit(1);
    }
    if (flock(fd, LOCK_EX | LOCK_NB) == 0)
        return fd;
    if (errno == EWOULDBLOCK) {
        fprintf(stderr, "%s: waiting for another run in this folder to finish with %s\n", myname,
                deck);
        do {
            r = flock(fd, LOCK_EX);
        } while (r != 0 && errno == EINTR);
        if (r == 0)
            return fd;
    }
    e = errno;
    fprintf(stderr, "%s: cannot lock %s against other runs in this folder\n", myname, deck);
    errno = e;
    perror("flock");
    exit(1);
}

// Keeps this process on the processor it is running on for the sweep, and
// gives each calculator run this process's own set of processors: the set
// is widened for the spawn and narrowed again right after, so that the
// calculator starts with the whole set, mostly on this processor, where the
// run before left its code and data in the caches. Left free, the tool and
// the calculator move between processors at every point. Nothing is pinned
// when only one processor is allowed, or when the set cannot be read.
static void sweep_pin(sweep_state* sweep) {
    int cpu;

    sweep->pinned = 0;
    if (sched_getaffinity(0, sizeof sweep->cpus, &sweep->cpus) != 0
        || CPU_COUNT(&sweep->cpus) < 2)
        return;
    cpu = sched_getcpu();
    if (cpu < 0 || cpu >= CPU_SETSIZE || !CPU_ISSET(cpu, &sweep->cpus))
        return;
    CPU_ZERO(&sweep->one);
    CPU_SET(cpu, &sweep->one);
    sweep->pinned = sched_setaffinity(0, sizeof sweep->one, &sweep->one) == 0;
}

// The spawn's attributes: every signal that this process does not ignore is
// set to its default action in the child, as the exec would leave it; an
// ignored one stays ignored. (Told which, the spawn sets each in one call
// instead of asking about it first.)
static void sweep_spawn_attributes(sweep_state* sweep) {
    sigset_t dfl;

    sigemptyset(&dfl);
    for (int sig = 1; sig < NSIG; sig++) {
        struct sigaction sa;
        if (sigaction(sig, NULL, &sa) == 0 && sa.sa_handler != SIG_IGN)
            sigaddset(&dfl, sig);
    }
    posix_spawnattr_init(&sweep->attr);
    posix_spawnattr_setsigdefault(&sweep->attr, &dfl);
    posix_spawnattr_setflags(&sweep->attr, POSIX_SPAWN_SETSIGDEF);
}

void cpropep_exec(run_context* run, double NZR, const char* fuel) {
    sweep_state sweep;

    snprintf(sweep.deck, sizeof sweep.deck, "%s/%s", CPROPEP_DIR, DECK_NAME);
    sweep.deck_fd = deck_lock(run->myname, sweep.deck);
    sweep_pin(&sweep);
    sweep_spawn_attributes(&sweep);
    for (int i = 0; i < OF_COUNT; i++) {
        for (int j = 0; j < CP_COUNT; j++) {
            perf_point* p = &run->data[i * CP_COUNT + j];

            p->OF = OFvector[i];
            p->CP = CPvector[j];
            p->NZR = NZR;
            cpropep_once(run, &sweep, p, fuel);
            p->Cs *= FEET_PER_METRE;
        }
    }
    posix_spawnattr_destroy(&sweep.attr);
    if (sweep.pinned)
        sched_setaffinity(0, sizeof sweep.cpus, &sweep.cpus);
    close(sweep.deck_fd);  // and with it the lock
}

// Writes the point's deck at the start of the file (one pwrite, the text
// composed beforehand) and cuts the file to its length when that differs:
// emptying it first, as by O_TRUNC, would make the file system push the file
// to disk at every close, and even a cut to the length it already has is a
// journalled change of its times. Returns 0, or -1 with errno set.
static int write_deck(const run_context* run, int fd, const perf_point* point, const char* fuel) {
    // The fuel name is a fuel table field (under 256 characters), a finite %f
    // at most 317 characters: the deck fits.
    char text[1024];
    struct stat st;
    int n;
    size_t done = 0;

    n = snprintf(text, sizeof text,
                 "Propellant\n+%d\t%d g\t#nitrous\n+%d\t10 g\t#%s\n\nFR\n"
                 "+chamber_pressure %d psi\n+supersonic_area_ratio %f\n\n",
                 (int)run->nitrous_cpropep, (int)(point->OF * 10), (int)run->fuel_cpropep, fuel,
                 (int)point->CP, point->NZR);
    if (n < 0 || (size_t)n >= sizeof text) {
        errno = EOVERFLOW;
        return -1;
    }
    while (done < (size_t)n) {
        ssize_t w = pwrite(fd, text + done, (size_t)n - done, (off_t)done);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0) {
            if (w == 0)
                errno = EIO;
            return -1;
        }
        done += (size_t)w;
    }
    if (fstat(fd, &st) != 0 || (st.st_size != (off_t)n && ftruncate(fd, (off_t)n) != 0))
        return -1;
    return 0;
}

// Starts the calculator in its directory, its standard output on pipe_write:
// the child changes into the directory and runs the file there, without a
// search of the command path, with this process's signal mask and set of
// processors. Of the pipe only its standard output is open in the
// calculator (both ends are close-on-exec). Returns 0 and sets *pid, or the
// spawn's error.
static int start_calculator(const sweep_state* sweep, int pipe_write, pid_t* pid) {
    static char* const argv[] = {(char*)CPROPEP_PROG, (char*)"-f", (char*)DECK_NAME, NULL};
    posix_spawn_file_actions_t actions;
    int e;

    e = posix_spawn_file_actions_init(&actions);
    if (e != 0)
        return e;
    e = posix_spawn_file_actions_adddup2(&actions, pipe_write, STDOUT_FILENO);
    if (e == 0)
        e = posix_spawn_file_actions_addchdir_np(&actions, CPROPEP_DIR);
    if (e == 0) {
        if (sweep->pinned)
            sched_setaffinity(0, sizeof sweep->cpus, &sweep->cpus);
        e = posix_spawn(pid, CPROPEP_PROG, &actions, &sweep->attr, argv, environ);
        if (sweep->pinned)
            sched_setaffinity(0, sizeof sweep->one, &sweep->one);
    }
    posix_spawn_file_actions_destroy(&actions);
    return e;
}

// How a failed spawn counts. Out of processes or memory, no process could be
// made: -1. Otherwise the child's chdir or exec failed, and the spawn has
// already reaped it: it counts as the status the child ends with for that
// failure, 10 when the directory cannot be entered, else 11.
static int spawn_failure_status(int e) {
    if (e == EAGAIN || e == ENOMEM)
        return -1;
    return access(CPROPEP_DIR "/.", X_OK) != 0 ? CHILD_CHDIR_FAILED : CHILD_EXEC_FAILED;
}

void cpropep_once(run_context* run, const sweep_state* sweep, perf_point* point,
                  const char* fuel) {
    const char* myname = run->myname;
    int pfd[2];
    FILE* f;
    pid_t pid = -1;
    pid_t w;
    int spawn_error;
    int code;  // how the calculator ended: its exit status, or -1 for a signal
    int status;
    int failed;
    int e;

    // The deck, written afresh through the descriptor that holds its lock.
    if (write_deck(run, sweep->deck_fd, point, fuel) != 0) {
        e = errno;
        fprintf(stderr, "%s: could not write %s\n", myname, sweep->deck);
        errno = e;
        perror("write");
        exit(1);
    }

    // The pipe that carries the calculator's report.
    if (pipe2(pfd, O_CLOEXEC) != 0) {
        e = errno;
        fprintf(stderr, "%s: cannot create pipe to talk to cpropep\n", myname);
        errno = e;
        perror("pipe");
        exit(1);
    }

    // The calculator. The message keeps its established wording, which
    // scripts may match on.
    spawn_error = start_calculator(sweep, pfd[1], &pid);
    code = spawn_error != 0 ? spawn_failure_status(spawn_error) : 0;
    if (spawn_error != 0 && code < 0) {
        fprintf(stderr, "%s: cannot vfork to run cpropep\n", myname);
        errno = spawn_error;
        perror("vfork");
        exit(1);
    }

    // The parent reads the whole report from its end of the pipe, before the
    // wait (empty when the calculator did not start).
    close(pfd[1]);
    f = fdopen(pfd[0], "r");
    if (f == NULL) {
        fprintf(stderr, "%s: cannot fdopen the return pipe\n", myname);
        exit(1);
    }
    failed = parse_data_return(myname, f, point, &run->fuel_long_name) != 0;
    fclose(f);

    // Wait for the calculator and check how it ended.
    if (spawn_error == 0) {
        do {
            w = waitpid(pid, &status, 0);
        } while (w < 0 && errno == EINTR);
        if (w < 0) {
            e = errno;
            fprintf(stderr, "%s: waitpid error while waiting for cpropep\n", myname);
            errno = e;
            perror("waitpid");
            failed = 1;
        }
        // Killed by a signal, or stopped: -1.
        code = w < 0 ? 0 : WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    if (code == -1)
        fprintf(stderr, "%s: cpropep terminated abnormally\n", myname);
    else if (code == CHILD_CHDIR_FAILED)
        fprintf(stderr, "%s: couldn't chdir to %s for cpropep\n", myname, CPROPEP_DIR);
    else if (code == CHILD_EXEC_FAILED)
        fprintf(stderr, "%s: could not exec cpropep in %s\n", myname, CPROPEP_DIR);
    else if (code != 0)
        fprintf(stderr, "%s: cpropep returned abnormal status %d\n", myname, code);

    // Any failure ends the run, naming the deck and the directory.
    if (failed || code != 0) {
        fprintf(stderr, "\n\tcpropep input file is %s\n", DECK_NAME);
        fprintf(stderr, "\tcpropep directory is %s\n", CPROPEP_DIR);
        exit(1);
    }
}
