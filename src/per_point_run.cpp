// per_point_run: the per-point sweep: for every grid point the deck, one
// calculator run with its report on a pipe, the report parsed, the run's end
// checked.
#include "per_point_run.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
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

    // Read as well as written: after each run the deck is read back.
    fd = open(deck, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        e = errno;
        fprintf(stderr, "%s: cannot open %s for writing\n", myname, deck);
        errno = e;
        perror("open");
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

// Keeps this process on the processor it is running on for the sweep. Each
// calculator run then starts on that processor (a new process starts on its
// parent's when that is the only one it may use) while this process waits
// for it, and finds its code and data still in that processor's caches from
// the run before; left free, the kernel starts each run on whichever
// processor is idlest, cold. The child gives the calculator this process's
// own set of processors back before it runs it, so the calculator may still
// be moved as the kernel sees fit. Nothing is pinned when only one
// processor is allowed, or when the set cannot be read.
static void sweep_pin(sweep_state* sweep) {
    cpu_set_t one;
    int cpu;

    sweep->pinned = 0;
    if (sched_getaffinity(0, sizeof sweep->cpus, &sweep->cpus) != 0 || CPU_COUNT(&sweep->cpus) < 2)
        return;
    cpu = sched_getcpu();
    if (cpu < 0 || cpu >= CPU_SETSIZE || !CPU_ISSET(cpu, &sweep->cpus))
        return;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    sweep->pinned = sched_setaffinity(0, sizeof one, &one) == 0;
}

// The signals this process has a handler for: the child shares this
// process's memory until it runs the calculator, so it sets them to their
// default action before anything can reach them.
static void find_caught_signals(sigset_t* caught) {
    sigemptyset(caught);
    for (int sig = 1; sig < NSIG; sig++) {
        struct sigaction sa;
        if (sigaction(sig, NULL, &sa) == 0 && sa.sa_handler != SIG_DFL && sa.sa_handler != SIG_IGN)
            sigaddset(caught, sig);
    }
}

void cpropep_exec(run_context* run, double NZR, const char* fuel) {
    sweep_state sweep;

    snprintf(sweep.deck, sizeof sweep.deck, "%s/%s", CPROPEP_DIR, DECK_NAME);
    sweep.deck_fd = deck_lock(run->myname, sweep.deck);
    sweep_pin(&sweep);
    find_caught_signals(&sweep.caught);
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
    if (sweep.pinned)
        sched_setaffinity(0, sizeof sweep.cpus, &sweep.cpus);
    close(sweep.deck_fd);  // and with it the lock
}

// The deck's buffer: the fuel name is a fuel table field (under 256
// characters), a finite %f at most 317 characters: the deck fits.
enum { DECK_TEXT_SIZE = 1024 };

// Writes the point's deck at the start of the file (one pwrite, the text
// composed beforehand into text, DECK_TEXT_SIZE bytes) and cuts the file to
// its length when that differs: emptying it first, as by O_TRUNC, would make
// the file system push the file to disk at every close, and even a cut to
// the length it already has is a journalled change of its times. Returns the
// deck's length, or -1 with errno set.
static int write_deck(const run_context* run, int fd, const perf_point* point, const char* fuel,
                      char* text) {
    struct stat st;
    int n;
    size_t done = 0;

    // The problem section: FR, frozen at the chamber (the default); EQ,
    // shifting equilibrium; FR frozen from the throat on. The oxidiser's
    // comment is its fuel table row.
    const char* section = run->model == MODEL_SHIFTING ? "EQ"
                          : run->model == MODEL_THROAT ? "FR\n+freeze_at throat"
                                                       : "FR";
    n = snprintf(text, DECK_TEXT_SIZE,
                 "Propellant\n+%d\t%d g\t#%s\n+%d\t10 g\t#%s\n\n%s\n"
                 "+chamber_pressure %d psi\n+supersonic_area_ratio %f\n\n",
                 (int)run->nitrous_cpropep, (int)(point->OF * 10), run->oxidiser_name,
                 (int)run->fuel_cpropep, fuel, section, (int)point->CP, point->NZR);
    if (n < 0 || (size_t)n >= DECK_TEXT_SIZE) {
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
    return n;
}

// Whether the deck's path still names the file on fd (the one written and
// locked) and that file still holds the n bytes of text: a deck put in its
// place, or written over, by another program while the calculator ran may
// have given the calculator another problem.
static int deck_unchanged(int fd, const char* deck, const char* text, int n) {
    struct stat held;
    struct stat named;
    char buf[DECK_TEXT_SIZE];
    size_t done = 0;

    if (fstat(fd, &held) != 0 || stat(deck, &named) != 0 || held.st_dev != named.st_dev
        || held.st_ino != named.st_ino || held.st_size != (off_t)n)
        return 0;
    while (done < (size_t)n) {
        ssize_t got = pread(fd, buf + done, (size_t)n - done, (off_t)done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return 0;
        done += (size_t)got;
    }
    return memcmp(buf, text, (size_t)n) == 0;
}

// Starts the calculator in its directory, its standard output on pipe_write,
// in a child that shares this process's memory until it runs it (as vfork
// does: a fork would copy the page tables, and then every page either side
// writes, for each point). Every signal stays blocked until the child has
// set the handlers to their defaults; the calculator gets this process's
// signal mask and set of processors. Of the pipe only its standard output is
// open in the calculator (both ends are close-on-exec). The child changes
// into the directory and runs the file there, without a search of the
// command path; it ends with status 10 when it cannot enter the directory,
// 11 when it cannot run the file. Returns the child, or -1 with errno set.
static pid_t start_calculator(const sweep_state* sweep, int pipe_write) {
    static char* const argv[] = {(char*)CPROPEP_PROG, (char*)"-f", (char*)DECK_NAME, NULL};
    struct sigaction dfl;
    sigset_t all;
    sigset_t mask;
    pid_t pid;
    int e;

    memset(&dfl, 0, sizeof dfl);
    dfl.sa_handler = SIG_DFL;
    sigfillset(&all);
    sigprocmask(SIG_SETMASK, &all, &mask);
    pid = vfork();
    if (pid == 0) {
        for (int sig = 1; sig < NSIG; sig++)
            if (sigismember(&sweep->caught, sig) == 1)
                sigaction(sig, &dfl, NULL);
        sigprocmask(SIG_SETMASK, &mask, NULL);
        if (sweep->pinned)
            sched_setaffinity(0, sizeof sweep->cpus, &sweep->cpus);
        dup2(pipe_write, STDOUT_FILENO);
        if (chdir(CPROPEP_DIR) != 0)
            _exit(CHILD_CHDIR_FAILED);
        execv(CPROPEP_PROG, argv);
        _exit(CHILD_EXEC_FAILED);
    }
    e = errno;
    sigprocmask(SIG_SETMASK, &mask, NULL);
    errno = e;
    return pid;
}

void cpropep_once(run_context* run, const sweep_state* sweep, perf_point* point, const char* fuel) {
    const char* myname = run->myname;
    int pfd[2];
    FILE* f;
    pid_t pid;
    pid_t w;
    int code;  // how the calculator ended: its exit status, or -1 for a signal
    int status;
    int failed;
    int e;
    char deck_text[DECK_TEXT_SIZE];
    int deck_length;

    // The deck, written afresh through the descriptor that holds its lock.
    deck_length = write_deck(run, sweep->deck_fd, point, fuel, deck_text);
    if (deck_length < 0) {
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
    pid = start_calculator(sweep, pfd[1]);
    if (pid < 0) {
        e = errno;
        fprintf(stderr, "%s: cannot vfork to run cpropep\n", myname);
        errno = e;
        perror("vfork");
        exit(1);
    }

    // The parent reads the whole report from its end of the pipe, before the
    // wait.
    close(pfd[1]);
    f = fdopen(pfd[0], "r");
    if (f == NULL) {
        fprintf(stderr, "%s: cannot fdopen the return pipe\n", myname);
        exit(1);
    }
    const report_wants wants = {(int)run->nitrous_cpropep, (int)run->fuel_cpropep,
                                run->all_results ? run->extra[point - run->data] : NULL};
    failed = parse_report(myname, f, point, &run->fuel_long_name, &wants) != 0;
    fclose(f);
    // Every result finite, in the table's units too.
    if (!failed) {
        perf_point stored = *point;
        stored.Cs *= FEET_PER_METRE;
        failed = !results_finite(run, &stored, point->Cs, "cpropep");
    }

    // Wait for the calculator and check how it ended.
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
    if (code == -1)
        fprintf(stderr, "%s: cpropep terminated abnormally\n", myname);
    else if (code == CHILD_CHDIR_FAILED)
        fprintf(stderr, "%s: couldn't chdir to %s for cpropep\n", myname, CPROPEP_DIR);
    else if (code == CHILD_EXEC_FAILED)
        fprintf(stderr, "%s: could not exec cpropep in %s\n", myname, CPROPEP_DIR);
    else if (code != 0)
        fprintf(stderr, "%s: cpropep returned abnormal status %d\n", myname, code);

    // The calculator opens the deck by its name: the results are this
    // point's only when that name still leads to the deck written.
    if (!deck_unchanged(sweep->deck_fd, sweep->deck, deck_text, deck_length)) {
        fprintf(stderr,
                "%s: the deck %s was replaced or written over while cpropep ran: its results may "
                "be another deck's\n",
                myname, sweep->deck);
        failed = 1;
    }

    // Any failure ends the run, naming the deck and the directory.
    if (failed || code != 0) {
        fprintf(stderr, "\n\tcpropep input file is %s\n", DECK_NAME);
        fprintf(stderr, "\tcpropep directory is %s\n", CPROPEP_DIR);
        exit(1);
    }
}
