// calc_run: the calculator runs: the batch run through the grid script, the
// report parser and the per-point calculator runs.
#include "calc_run.h"

#include <errno.h>
#include <fcntl.h>
#include <math.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

// ---------------------------------------------------------------------------
// Batch run through the grid script.

// Appends text at cmd[*len], keeping the command within CMD_SIZE - 1
// characters. Returns 1 when it would not fit.
static int cmd_append(char* cmd, size_t* len, const char* text) {
    size_t n = strlen(text);

    if (*len + n > CMD_SIZE - 1)
        return 1;
    memcpy(cmd + *len, text, n + 1);
    *len += n;
    return 0;
}

// Longest command allowed when each value of a grid list is appended (the
// command so far plus the value's text, its blank included): 1,013
// characters in the ratio list and 991 in the pressure list, 11 and 33 short
// of the command buffer; beyond them the command is "too long". With the
// built-in grid the command is 160 characters long before its tail, far from
// either.
enum {
    RATIO_LIST_LIMIT = CMD_SIZE - 11,    // 1,013
    PRESSURE_LIST_LIMIT = CMD_SIZE - 33  // 991
};
static_assert(RATIO_LIST_LIMIT == 1013 && PRESSURE_LIST_LIMIT == 991,
              "the grid lists' length limits are fixed");

// Appends one grid list in double quotes: a blank and the whole number of
// scale × value for each value; the command so far plus each value's text
// must stay within limit.
static int cmd_append_list(char* cmd, size_t* len, const double* values, int count, double scale,
                           size_t limit) {
    char text[64];

    if (cmd_append(cmd, len, " \""))
        return 1;
    for (int k = 0; k < count; k++) {
        snprintf(text, sizeof text, " %.0f", values[k] * scale);
        if (*len + strlen(text) > limit)
            return 1;
        if (cmd_append(cmd, len, text))
            return 1;
    }
    return cmd_append(cmd, len, "\"");
}

int runcp_command(char* cmd, double NZR, const char* fuel) {
    char text[400];  // a finite %f of a binary64 is at most 317 characters
    size_t len = 0;

    cmd[0] = '\0';
    if (cmd_append(cmd, &len, RUNCP_PATH))
        return 1;
    if (cmd_append_list(cmd, &len, OFvector, OF_COUNT, 10.0, RATIO_LIST_LIMIT))
        return 1;
    if (cmd_append_list(cmd, &len, CPvector, CP_COUNT, 1.0, PRESSURE_LIST_LIMIT))
        return 1;

    // The tail: area ratio, fuel name quoted as one word, the two numbers.
    snprintf(text, sizeof text, " %f '", NZR);
    if (cmd_append(cmd, &len, text))
        return 1;
    for (const char* p = fuel; *p != '\0'; p++) {
        if (*p == '\'') {
            if (cmd_append(cmd, &len, "'\\''"))
                return 1;
        } else {
            if (len + 1 > CMD_SIZE - 1)
                return 1;
            cmd[len++] = *p;
            cmd[len] = '\0';
        }
    }
    snprintf(text, sizeof text, "' %d %d", (int)fuel_cpropep, (int)nitrous_cpropep);
    return cmd_append(cmd, &len, text);
}

// The names of the four results, as the messages give them.
static const char* const result_names[4] = {"Isp", "Cs", "Cf", "Ep"};

// Whether the four results of a point may go into the table: finite, as
// read and as stored (C* in feet per second). Writes one line naming the
// first that may not, with what gave it, the point and the value.
static int results_finite(const perf_point* p, double cs_read, const char* source) {
    const double read[4] = {p->Isp, cs_read, p->Cf, p->Ep};
    const double stored[4] = {p->Isp, p->Cs, p->Cf, p->Ep};

    for (int k = 0; k < 4; k++) {
        if (isfinite(stored[k]))
            continue;
        fprintf(stderr, "%s: %s gave %s %g at O/F %g and %g psi: %s\n", myname, source,
                result_names[k], read[k], p->OF, p->CP,
                isfinite(read[k]) ? "too large for the table" : "not a finite number");
        return 0;
    }
    return 1;
}

void cpropep_system(double NZR, const char* fuel) {
    char cmd[CMD_SIZE];
    FILE* f;
    int status;

    if (runcp_command(cmd, NZR, fuel) != 0) {
        fprintf(stderr, "%s: cmd line too long\n", myname);
        exit(1);
    }

    f = popen(cmd, "r");
    if (f == NULL) {
        fprintf(stderr, "%s: cannot run: %s\n", myname, cmd);
        exit(1);
    }

    for (int i = 0; i < OF_COUNT; i++) {
        for (int j = 0; j < CP_COUNT; j++) {
            perf_point* p = &data[i * CP_COUNT + j];
            int got;

            p->OF = OFvector[i];
            p->CP = CPvector[j];
            p->NZR = NZR;
            got = fscanf(f, "%lf%lf%lf%lf", &p->Isp, &p->Cs, &p->Cf, &p->Ep);
            if (got != 4) {
                fprintf(stderr, "%s: cannot parse return from: %s\n", myname, cmd);
                exit(1);
            }
            const double cs = p->Cs;
            p->Cs *= FEET_PER_METRE;
            if (!results_finite(p, cs, "the grid script " RUNCP_PATH))
                exit(1);
        }
    }

    // The script's end: an exit status other than 0, or an end by a signal,
    // is a failure whatever it printed. An end by SIGPIPE (or the status
    // 128 + SIGPIPE by which the command processor reports it) is the
    // script's writing beyond the numbers read, into the pipe closed here.
    status = pclose(f);
    if (status == -1) {
        int e = errno;
        fprintf(stderr, "%s: cannot wait for the grid script %s\n", myname, RUNCP_PATH);
        errno = e;
        perror("pclose");
        exit(1);
    }
    if (WIFSIGNALED(status) && WTERMSIG(status) != SIGPIPE) {
        fprintf(stderr, "%s: the grid script %s was ended by signal %d (%s)\n", myname, RUNCP_PATH,
                WTERMSIG(status), strsignal(WTERMSIG(status)));
        exit(1);
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) != 0 && WEXITSTATUS(status) != 128 + SIGPIPE) {
        fprintf(stderr, "%s: the grid script %s exited with status %d\n", myname, RUNCP_PATH,
                WEXITSTATUS(status));
        exit(1);
    }
}

// ---------------------------------------------------------------------------
// Calculator report parser.

char* getstr(char* line) {
    char* start = NULL;
    char* q;

    // The name starts at the first non-blank (or the line's end) after two blanks.
    for (char* p = line; *p != '\0'; p++) {
        if (p - line >= 1 && p[0] == ' ' && p[1] != ' ' && p[-1] == ' ') {
            start = p + 1;
            break;
        }
    }
    if (start == NULL)
        return NULL;

    // It ends before the first pair of blanks that follows a
    // non-blank; otherwise it runs to the end of the line.
    for (q = start; *q != '\0'; q++) {
        if (q[0] != ' ' && q[1] == ' ' && q[2] == ' ') {
            q[1] = '\0';
            break;
        }
    }
    return start;
}

double getnum(const char* line) {
    const char* blank = strrchr(line, ' ');

    if (blank == NULL)
        return 0.0;
    return atof(blank + 1);
}

// Sets fuel_long_name from getstr's result: a copy of the text, or none.
static void set_fuel_long_name(const char* name) {
    if (name == NULL) {
        fuel_long_name_set = 0;
        fuel_long_name[0] = '\0';
        return;
    }
    snprintf(fuel_long_name, sizeof fuel_long_name, "%s", name);
    fuel_long_name_set = 1;
}

int parse_data_return(FILE* stream, perf_point* point) {
    char line[REPORT_LINE_SIZE];
    int countdown = 0;
    int missing = 0;

    point->Isp = 0.0;
    point->Cs = 0.0;
    point->Cf = 0.0;
    point->Ep = 0.0;

    while (fgets(line, sizeof line, stream) != NULL) {
        // The three lines after a composition heading: the column heading
        // "Name" and the reactants; a name that is neither it nor the
        // oxidiser's is the fuel's, announced once. (The countdown stops at 0
        // instead of running below it: the same lines qualify.)
        if (countdown > 0) {
            countdown--;
            set_fuel_long_name(getstr(line));
            if (!fuel_long_name_set || strcmp(fuel_long_name, "Name") == 0
                || strcmp(fuel_long_name, "NITROUS OXIDE") == 0)
                continue;
            fprintf(stderr, "%s: Using %s as the fuel\n", myname, fuel_long_name);
        }

        // The composition heading, until a fuel name has been found.
        if (!fuel_long_name_set && strstr(line, "Propellant composition") != NULL)
            countdown = 3;

        // The four results: the last number of their lines.
        if (strstr(line, "Isp/g") != NULL)
            point->Isp = getnum(line);
        else if (strncmp(line, "C*", 2) == 0)
            point->Cs = getnum(line);
        else if (strncmp(line, "Cf", 2) == 0)
            point->Cf = getnum(line);
        else if (strncmp(line, "Pressure", 8) == 0)
            point->Ep = getnum(line);
    }

    if (point->Isp == 0.0) {
        fprintf(stderr, "%s: missing Isp from cpropep return data\n", myname);
        missing++;
    }
    if (point->Cs == 0.0) {
        fprintf(stderr, "%s: missing Cs from cpropep return data\n", myname);
        missing++;
    }
    if (point->Cf == 0.0) {
        fprintf(stderr, "%s: missing Cf from cpropep return data\n", myname);
        missing++;
    }
    if (point->Ep == 0.0) {
        fprintf(stderr, "%s: missing Ep from cpropep return data\n", myname);
        missing++;
    }
    return missing;
}

// ---------------------------------------------------------------------------
// Per-point calculator runs.

// The deck's descriptor while a sweep holds it locked, or -1.
static int deck_fd = -1;

// Opens the deck and takes the exclusive lock on it that every per-point
// sweep in this run folder takes: two sweeps side by side would otherwise
// write the one deck over each other's and read each other's results.
static int deck_lock(const char* deck) {
    int fd;
    int r;
    int e;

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

// The signals this process has a handler for. The child that starts each
// calculator run shares the process's memory until it runs the calculator,
// so it must never run one of them: it sets them to their default action
// first. A sweep asks once; a run outside a sweep asks every time.
static sigset_t caught_signals;
static int caught_signals_known;

static void find_caught_signals() {
    sigemptyset(&caught_signals);
    for (int sig = 1; sig < NSIG; sig++) {
        struct sigaction sa;
        // The signals the C library keeps for itself cannot be asked about.
        if (sigaction(sig, NULL, &sa) == 0 && sa.sa_handler != SIG_DFL && sa.sa_handler != SIG_IGN)
            sigaddset(&caught_signals, sig);
    }
}

// The processors this process may run on when a sweep starts, and whether
// the sweep keeps it on one of them.
static cpu_set_t sweep_cpus;
static int sweep_pinned;

// Keeps this process on the processor it is running on for the sweep. Each
// calculator run then starts on that processor (a new process starts on
// its parent's when that is the only one it may use) while this process
// waits for it, and finds its code and data still in that processor's
// caches from the run before; left free, the kernel starts each run on
// whichever processor is idlest, cold. The child gives the calculator this
// process's own set of processors back before running it, so the
// calculator may still be moved as the kernel sees fit. Nothing is pinned
// when only one processor is allowed, or when the set cannot be read.
static void sweep_pin() {
    cpu_set_t one;
    int cpu;

    sweep_pinned = 0;
    if (sched_getaffinity(0, sizeof sweep_cpus, &sweep_cpus) != 0 || CPU_COUNT(&sweep_cpus) < 2)
        return;
    cpu = sched_getcpu();
    if (cpu < 0 || cpu >= CPU_SETSIZE || !CPU_ISSET(cpu, &sweep_cpus))
        return;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    sweep_pinned = sched_setaffinity(0, sizeof one, &one) == 0;
}

static void sweep_unpin() {
    if (sweep_pinned)
        sched_setaffinity(0, sizeof sweep_cpus, &sweep_cpus);
    sweep_pinned = 0;
}

void cpropep_exec(double NZR, const char* fuel) {
    char deck[DECK_PATH_SIZE];

    snprintf(deck, sizeof deck, "%s/%s", CPROPEP_DIR, DECK_NAME);
    deck_fd = deck_lock(deck);
    find_caught_signals();
    caught_signals_known = 1;
    sweep_pin();
    for (int i = 0; i < OF_COUNT; i++) {
        for (int j = 0; j < CP_COUNT; j++) {
            perf_point* p = &data[i * CP_COUNT + j];

            p->OF = OFvector[i];
            p->CP = CPvector[j];
            p->NZR = NZR;
            cpropep_once(p, fuel);
            p->Cs *= FEET_PER_METRE;
        }
    }
    sweep_unpin();
    close(deck_fd);  // and with it the lock
    deck_fd = -1;
    caught_signals_known = 0;
}

[[noreturn]] static void run_failed() {
    fprintf(stderr, "\n\tcpropep input file is %s\n", DECK_NAME);
    fprintf(stderr, "\tcpropep directory is %s\n", CPROPEP_DIR);
    exit(1);
}

// The report pipe as a stream: read and close as fdopen's stream does them,
// without the fcntl and fstat with which fdopen and its first read check the
// descriptor at every point.
static ssize_t report_pipe_read(void* cookie, char* buf, size_t size) {
    return read(*(int*)cookie, buf, size);
}

static int report_pipe_close(void* cookie) { return close(*(int*)cookie); }

static const cookie_io_functions_t report_pipe_io = {report_pipe_read, NULL, NULL,
                                                     report_pipe_close};

// What the child that becomes the calculator needs.
struct child_start {
    int pipe_write;  // the calculator's standard output
    sigset_t mask;   // the signal mask to run the calculator with
};

// The child's own stack: it runs in the parent's memory (the parent waits
// until it has started the calculator or ended), but never on the
// parent's stack. One child at a time uses it.
alignas(64) static char child_stack[64 * 1024];

// The child: signal handlers back to their defaults, then the parent's
// signal mask and, in a sweep that keeps this process on one processor,
// the processors it started with; output on the pipe, into the directory, run the file
// without a search of the command path. It writes nothing of the parent's
// and flushes no stream. (The address sanitizer keeps no account of a
// stack it did not see made; the code here needs none.)
__attribute__((no_sanitize("address"))) static int run_child(void* arg) {
    static char* const child_argv[] = {(char*)CPROPEP_PROG, (char*)"-f", (char*)DECK_NAME, NULL};
    const child_start* c = (const child_start*)arg;
    struct sigaction dfl;

    memset(&dfl, 0, sizeof dfl);
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; sig++)
        if (sigismember(&caught_signals, sig) == 1)
            sigaction(sig, &dfl, NULL);
    sigprocmask(SIG_SETMASK, &c->mask, NULL);
    if (sweep_pinned)
        sched_setaffinity(0, sizeof sweep_cpus, &sweep_cpus);

    if (c->pipe_write != STDOUT_FILENO)
        dup2(c->pipe_write, STDOUT_FILENO);
    else
        fcntl(STDOUT_FILENO, F_SETFD, 0);
    if (chdir(CPROPEP_DIR) != 0)
        _exit(CHILD_CHDIR_FAILED);
    execv(CPROPEP_PROG, child_argv);
    _exit(CHILD_EXEC_FAILED);
}

// The text of the deck last written, kept to check after the run that the
// deck is still that (a long fuel name makes it longer than the buffer: it
// then lies in memory of its own size).
static char deck_small[512];
static char* deck_text = deck_small;
static size_t deck_size = sizeof deck_small;

// Writes the point's deck at the start of the file (one pwrite, the text
// composed beforehand into deck_text); returns its length, or -1 with errno set.
static int write_deck(int fd, const perf_point* point, const char* fuel) {
    static const char format[] =
        "Propellant\n+%d\t%d g\t#nitrous\n+%d\t10 g\t#%s\n\nFR\n"
        "+chamber_pressure %d psi\n+supersonic_area_ratio %f\n\n";
    int n;
    size_t done = 0;

    n = snprintf(deck_text, deck_size, format, (int)nitrous_cpropep, (int)(point->OF * 10),
                 (int)fuel_cpropep, fuel, (int)point->CP, point->NZR);
    if (n < 0)
        return -1;
    if ((size_t)n >= deck_size) {
        char* text = (char*)malloc((size_t)n + 1);
        if (text == NULL)
            return -1;
        if (deck_text != deck_small)
            free(deck_text);
        deck_text = text;
        deck_size = (size_t)n + 1;
        snprintf(deck_text, deck_size, format, (int)nitrous_cpropep, (int)(point->OF * 10),
                 (int)fuel_cpropep, fuel, (int)point->CP, point->NZR);
    }
    while (done < (size_t)n) {
        ssize_t w = pwrite(fd, deck_text + done, (size_t)n - done, (off_t)done);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0) {
            errno = w == 0 ? EIO : errno;
            return -1;
        }
        done += (size_t)w;
    }
    return n;
}

// Whether the deck's path still names the file on fd (the one written and,
// in a sweep, locked) and that file still holds the n bytes of deck_text: a
// deck put in its place, or written over, by another program while the
// calculator ran may have given the calculator another problem.
static int deck_unchanged(int fd, const char* deck, int n) {
    struct stat held;
    struct stat named;
    char buf[512];
    size_t done = 0;

    if (fstat(fd, &held) != 0 || stat(deck, &named) != 0 || held.st_dev != named.st_dev
        || held.st_ino != named.st_ino || held.st_size != (off_t)n)
        return 0;
    while (done < (size_t)n) {
        size_t want = (size_t)n - done < sizeof buf ? (size_t)n - done : sizeof buf;
        ssize_t got = pread(fd, buf, want, (off_t)done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0 || memcmp(buf, deck_text + done, (size_t)got) != 0)
            return 0;
        done += (size_t)got;
    }
    return 1;
}

void cpropep_once(perf_point* point, const char* fuel) {
    char deck[DECK_PATH_SIZE];
    child_start child;
    sigset_t all;
    struct stat st;
    int pfd[2];
    FILE* f;
    pid_t pid;
    pid_t w;
    int fd;
    int n;
    int status;
    int failed;
    int e;

    // The deck, written afresh: written over the old one from its start,
    // then cut to its new length when that differs. (Emptying it first, as
    // by O_TRUNC, makes ext4 push the file to disk at every close, which
    // dominates a sweep with a fast calculator; a cut to the length the file
    // already has still costs a journalled change of its times.) A sweep
    // writes it through the descriptor that holds its lock.
    snprintf(deck, sizeof deck, "%s/%s", CPROPEP_DIR, DECK_NAME);
    fd = deck_fd >= 0 ? deck_fd : open(deck, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        e = errno;
        fprintf(stderr, "%s: cannot open %s for writing\n", myname, deck);
        errno = e;
        perror("open");
        exit(1);
    }
    n = write_deck(fd, point, fuel);
    if (n < 0
        || ((fstat(fd, &st) != 0 || st.st_size != (off_t)n) && ftruncate(fd, (off_t)n) != 0)) {
        e = errno;
        fprintf(stderr, "%s: could not write %s\n", myname, deck);
        errno = e;
        perror("write");
        exit(1);
    }

    // The pipe that carries the calculator's report. Neither end stays open
    // in the calculator but its standard output (the child's dup2 leaves
    // that one open).
    if (pipe2(pfd, O_CLOEXEC) != 0) {
        e = errno;
        fprintf(stderr, "%s: cannot create pipe to talk to cpropep\n", myname);
        errno = e;
        perror("pipe");
        exit(1);
    }

    // The child shares this process's memory and the parent waits until it
    // has started the calculator (as vfork does, but on a stack of its own):
    // a fork would copy the parent's page tables and then copy every page
    // either side writes before the calculator starts, for each point.
    // Every signal stays blocked until the child has put its handlers
    // back to their defaults. The message keeps its established wording,
    // which scripts may match on.
    if (!caught_signals_known)
        find_caught_signals();
    child.pipe_write = pfd[1];
    sigfillset(&all);
    sigprocmask(SIG_SETMASK, &all, &child.mask);
    pid = clone(run_child, child_stack + sizeof child_stack, CLONE_VM | CLONE_VFORK | SIGCHLD,
                &child);
    e = errno;
    sigprocmask(SIG_SETMASK, &child.mask, NULL);
    if (pid < 0) {
        fprintf(stderr, "%s: cannot vfork to run cpropep\n", myname);
        errno = e;
        perror("vfork");
        exit(1);
    }

    // The parent reads the report from its end of the pipe.
    close(pfd[1]);
    f = fopencookie(&pfd[0], "r", report_pipe_io);
    if (f == NULL) {
        fprintf(stderr, "%s: cannot fdopen the return pipe\n", myname);
        exit(1);
    }

    // The whole report, before the wait; every result finite, in the table's
    // units too.
    failed = parse_data_return(f, point) != 0;
    fclose(f);
    if (!failed) {
        perf_point stored = *point;
        stored.Cs *= FEET_PER_METRE;
        failed = !results_finite(&stored, point->Cs, "cpropep");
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
    } else if (!WIFEXITED(status)) {
        // Killed by a signal, or stopped.
        fprintf(stderr, "%s: cpropep terminated abnormally\n", myname);
        failed = 1;
    } else if (WEXITSTATUS(status) == CHILD_CHDIR_FAILED) {
        fprintf(stderr, "%s: couldn't chdir to %s for cpropep\n", myname, CPROPEP_DIR);
        failed = 1;
    } else if (WEXITSTATUS(status) == CHILD_EXEC_FAILED) {
        fprintf(stderr, "%s: could not exec cpropep in %s\n", myname, CPROPEP_DIR);
        failed = 1;
    } else if (WEXITSTATUS(status) != 0) {
        fprintf(stderr, "%s: cpropep returned abnormal status %d\n", myname, WEXITSTATUS(status));
        failed = 1;
    }

    // The calculator opens the deck by its name: the results are this
    // point's only when that name still leads to the deck written.
    if (!deck_unchanged(fd, deck, n)) {
        fprintf(stderr,
                "%s: the deck %s was replaced or written over while cpropep ran: its results may "
                "be another deck's\n",
                myname, deck);
        failed = 1;
    }
    if (fd != deck_fd && close(fd) != 0 && !failed) {
        e = errno;
        fprintf(stderr, "%s: could not write %s\n", myname, deck);
        errno = e;
        perror("close");
        exit(1);
    }

    // Any failure ends the run, naming the deck and the directory.
    if (failed)
        run_failed();
}
