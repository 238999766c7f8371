// perf_table: the table driver: command line, run state, grid and table file.
#include "perf_table.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "calc_run.h"
#include "fuel_data.h"
#include "out_file.h"

perf_point data[POINT_COUNT];

const char* myname = "perf_table";
int exec_mode = 0;
int32_t fuel_cpropep = 0;
int32_t nitrous_cpropep = 0;
char fuel_long_name[FUEL_LONG_NAME_SIZE];
int fuel_long_name_set = 0;

void usage() {
    fprintf(stderr, "Usage: %s <output file> <NZR> <fuel>\n", myname);
    exit(1);
}

int nzr_parse(const char* text, double* nzr) {
    char* end;
    double v;

    errno = 0;
    v = strtod(text, &end);
    if (end == text || *end != '\0' || errno == ERANGE || !isfinite(v) || !(v >= 1.0))
        return 1;
    *nzr = v;
    return 0;
}

double nzr_as_given(double nzr) {
    char text[400];  // a finite %f of a binary64 is at most 317 characters

    snprintf(text, sizeof text, "%f", nzr);
    return strtod(text, NULL);
}

#ifndef PT_NO_MAIN
// Whether a and b are the same file.
static int same_file(const struct stat* a, const struct stat* b) {
    return a->st_dev == b->st_dev && a->st_ino == b->st_ino;
}

// Opens on /dev/null each of standard input, output and error that the run
// was started without (as by "2>&-"): otherwise a file the run opens would
// take its number, and messages meant for standard error would go into the
// table or the deck.
static void open_standard_streams() {
    for (int fd = 0; fd <= 2; fd++) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // The lowest free number: fd itself, as those below it are open.
        if (open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY) != fd)
            exit(1);
    }
}

// Refuses an output that is the same file as one the run reads or runs:
// the fuel table, the grid script, the run folder's programs (this tool and
// the viewer), any file in the calculator's folder (the calculator, its
// data, the deck), and the deck even before it exists; and this program
// itself, wherever it lies.
static void own_file_check(const char* path) {
    static const char* const own_files[] = {FUEL_TABLE, RUNCP_PATH, "./perf_table", "./perf_view"};
    char target[OUT_PATH_SIZE];
    char name[OUT_PATH_SIZE];
    struct stat out_st;
    struct stat st;
    const char* own = NULL;
    int found;

    found = out_resolve(path, target, &out_st);
    if (found < 0)
        return;  // cannot be opened either: reported there
    if (found) {
        for (const char* file : own_files) {
            if (own == NULL && stat(file, &st) == 0 && same_file(&st, &out_st))
                own = file;
        }
        if (own == NULL && stat("/proc/self/exe", &st) == 0 && same_file(&st, &out_st))
            own = "program";
        if (own == NULL) {
            DIR* d = opendir(CPROPEP_DIR);
            struct dirent* ent;
            while (d != NULL && own == NULL && (ent = readdir(d)) != NULL) {
                if (strcmp(ent->d_name, ".") == 0 || strcmp(ent->d_name, "..") == 0)
                    continue;
                snprintf(name, sizeof name, "%s/%s", CPROPEP_DIR, ent->d_name);
                if (stat(name, &st) == 0 && same_file(&st, &out_st))
                    own = name;
            }
            if (d != NULL)
                closedir(d);
        }
    } else {
        // A new file named as the deck in the calculator's folder.
        const char* slash = strrchr(target, '/');
        const char* base = slash == NULL ? target : slash + 1;
        struct stat dir_st;
        if (slash == NULL)
            snprintf(name, sizeof name, ".");
        else
            snprintf(name, sizeof name, "%.*s", (int)(slash - target + 1), target);
        if (strcmp(base, DECK_NAME) == 0 && stat(name, &dir_st) == 0 && stat(CPROPEP_DIR, &st) == 0
            && same_file(&st, &dir_st)) {
            snprintf(name, sizeof name, "%s/%s", CPROPEP_DIR, DECK_NAME);
            own = name;
        }
    }
    if (own != NULL) {
        fprintf(stderr, "%s: output file %s is the run's own %s: name another output file\n",
                myname, path, own);
        exit(1);
    }
}

// The output cannot be opened: the message, the reason, exit status 1.
[[noreturn]] static void cannot_open(const char* path) {
    int e = errno;
    fprintf(stderr, "%s: cannot open %s for writing\n", myname, path);
    errno = e;
    perror("open");
    exit(1);
}

int main(int argc, char** argv) {
    const char* path;
    const char* fuel;
    double NZR;
    fuel_info info;
    out_file out;
    const char* call;
    int e;

    open_standard_streams();

    // The run state: the invocation name starts every message.
    if (argc > 0 && argv[0] != NULL)
        myname = argv[0];
    fuel_long_name_set = 0;
    fuel_long_name[0] = '\0';

    // The -e option, recognised only as the very first argument.
    if (argc >= 2 && strcmp(argv[1], "-e") == 0) {
        exec_mode = 1;
        argv++;
        argc--;
    }

    // Exactly three arguments remain: output file, area ratio, fuel.
    if (argc != 4)
        usage();

    // The output path, the area ratio (checked before anything else) and the fuel.
    path = argv[1];
    if (nzr_parse(argv[2], &NZR) != 0) {
        fprintf(stderr, "%s: bad nozzle area ratio '%s'\n", myname, argv[2]);
        usage();
    }
    fuel = argv[3];
    // Both sweeps hand the calculator the area ratio with six decimals
    // ("%f"); the table records that value, the one its results are for.
    NZR = nzr_as_given(NZR);

    // The fuel's calculator number, from the fuel table.
    if (fuel_data(fuel, &info) != 0)
        usage();
    fuel_cpropep = info.cpropep;

    // The oxidiser's calculator number: the fuel table's row "nitrous".
    if (fuel_data("nitrous", &info) != 0) {
        fprintf(stderr, "%s: cannot get cpropep linkage for nitrous\n", myname);
        exit(1);
    }
    nitrous_cpropep = info.cpropep;

    // The output: never one of the run's own files, and one that can be
    // written (a target that is not a regular file is opened now); nothing
    // is made before the sweep. The calculator runs and the grid script do
    // not inherit it.
    own_file_check(path);
    if (out_check(&out, path) != 0)
        cannot_open(path);

    // Fill the table: one grid-script run, or one calculator run per point (-e).
    if (exec_mode)
        cpropep_exec(NZR, fuel);
    else
        cpropep_system(NZR, fuel);

    // The whole table, into a temporary file beside the output that is
    // flushed to disk and put in place in one step, so that a failed run
    // leaves the file system as it found it.
    if (out_create(&out) != 0)
        cannot_open(path);
    call = out_write_all(out.fd, data, TABLE_BYTES) != 0 ? "write" : out_commit(&out);
    if (call != NULL) {
        e = errno;
        if (out.renamed)
            fprintf(stderr,
                    "%s: %s is written, but its folder could not be flushed to disk: after a "
                    "power cut it may hold the old table\n",
                    myname, path);
        else
            fprintf(stderr, "%s: could not write data to %s\n", myname, path);
        errno = e;
        perror(call);
        exit(1);
    }

    // The table is written.
    return 0;
}
#endif
