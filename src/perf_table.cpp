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
#include "table_notes.h"

void usage(const char* myname) {
    fprintf(stderr, "Usage: %s <output file> <NZR> <fuel>\n", myname);
    fputs(fuel_hint, stderr);  // after a failed fuel lookup: what to do
    exit(1);
}

const char* model_name(int model) {
    return model == MODEL_SHIFTING ? "shifting" : model == MODEL_THROAT ? "throat" : "frozen";
}

#ifndef PT_VERSION
#define PT_VERSION "unknown"
#endif

static const char help_text[] =
    "Usage: perf_table [-e] [OPTION]... <output file> <NZR> <fuel>\n"
    "Makes a rocket-propellant performance table: Isp, C*, Cf and exit pressure\n"
    "of an oxidiser (nitrous oxide by default) burnt with a fuel of fuel.csv,\n"
    "at 25 O/F ratios (1 to 100) by 17 chamber pressures (30 to 800 psi), for\n"
    "the nozzle area ratio NZR: 425 records of seven binary64 values, 23,800\n"
    "bytes, written to <output file>. Run it in its run folder (fuel.csv,\n"
    "runcp, cpropep/).\n"
    "\n"
    "  -e                  run the calculator once per grid point (425 runs) instead\n"
    "                      of the grid script ./runcp; only as the first argument\n"
    "  --model=MODEL       frozen: frozen at the chamber composition (the default);\n"
    "                      shifting: shifting equilibrium; throat: frozen at the\n"
    "                      throat (in equilibrium up to it)\n"
    "  --oxidiser=NAME     the oxidiser's row of fuel.csv (default nitrous; shipped:\n"
    "                      lox, h2o2_90, n2o4)\n"
    "  --all=FILE.csv      also write every result the calculator gives at every\n"
    "                      grid point (temperatures, molar masses, Cp, gamma, sound\n"
    "                      speeds, condensed fractions, exit Mach number, vacuum\n"
    "                      Isp) to FILE.csv, 10 significant digits\n"
    "  --help              show this help and exit\n"
    "  --version           show the version and exit\n"
    "\n"
    "Options begin with -- and come before the three arguments (after -e);\n"
    "\"--\" ends them. Beside a table written to a regular file the tool writes\n"
    "its notes, <output file>.json: fuel, oxidiser, model, area ratio, grid,\n"
    "fields and units, versions, data digests and the time made (perf_view\n"
    "--info shows them).\n"
    "\n"
    "Exit status: 0 when the table is written, 1 on any failure (reported on\n"
    "standard error; the file system is left as it was found).\n";

// Reads the options after -e, from argument 1 on; returns the index of the
// first of the three arguments. Ends the process for --help and --version
// (status 0) and for an unknown or bad option (its message and the usage
// line, status 1).
static int read_options(run_context* run, const char** all_path, int argc, char** argv) {
    int k = 1;
    for (; k < argc && strncmp(argv[k], "--", 2) == 0; k++) {
        const char* a = argv[k];
        if (strcmp(a, "--") == 0)
            return k + 1;
        if (strcmp(a, "--help") == 0) {
            fputs(help_text, stdout);
            exit(fflush(stdout) == 0 && !ferror(stdout) ? 0 : 1);
        }
        if (strcmp(a, "--version") == 0) {
            printf("perf_table %s\n", PT_VERSION);
            exit(fflush(stdout) == 0 && !ferror(stdout) ? 0 : 1);
        }
        if (strncmp(a, "--model=", 8) == 0) {
            if (strcmp(a + 8, "frozen") == 0)
                run->model = MODEL_FROZEN;
            else if (strcmp(a + 8, "shifting") == 0)
                run->model = MODEL_SHIFTING;
            else if (strcmp(a + 8, "throat") == 0)
                run->model = MODEL_THROAT;
            else {
                fprintf(stderr, "%s: unknown model '%s' (frozen, throat or shifting)\n",
                        run->myname, a + 8);
                usage(run->myname);
            }
        } else if (strncmp(a, "--oxidiser=", 11) == 0 && a[11] != '\0') {
            run->oxidiser_name = a + 11;
        } else if (strncmp(a, "--all=", 6) == 0 && a[6] != '\0') {
            run->all_results = 1;
            *all_path = a + 6;
        } else {
            fprintf(stderr, "%s: unknown option '%s' (perf_table --help lists the options)\n",
                    run->myname, a);
            usage(run->myname);
        }
    }
    return k;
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

// The names of the four results, as the messages give them.
static const char* const result_names[4] = {"Isp", "Cs", "Cf", "Ep"};

int results_finite(const run_context* run, const perf_point* p, double cs_read,
                   const char* source) {
    const double read[4] = {p->Isp, cs_read, p->Cf, p->Ep};
    const double stored[4] = {p->Isp, p->Cs, p->Cf, p->Ep};

    for (int k = 0; k < 4; k++) {
        if (isfinite(stored[k]))
            continue;
        fprintf(stderr, "%s: %s gave %s %g at O/F %g and %g psi: %s\n", run->myname, source,
                result_names[k], read[k], p->OF, p->CP,
                isfinite(read[k]) ? "too large for the table" : "not a finite number");
        return 0;
    }
    return 1;
}

// Refuses an output that is the same file as one the run reads or runs:
// the fuel table, the grid script, the run folder's programs (this tool and
// the viewer), any file in the calculator's folder (the calculator, its
// data, the deck), and the deck even before it exists; and this program
// itself, wherever it lies.
static void own_file_check(const char* myname, const char* path) {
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
[[noreturn]] static void cannot_open(const char* myname, const char* path) {
    int e = errno;
    fprintf(stderr, "%s: cannot open %s for writing\n", myname, path);
    errno = e;
    perror("open");
    exit(1);
}

// The notes or the file of every result cannot be written: the message
// with the reason, exit status 1.
[[noreturn]] static void cannot_write(const char* myname, const char* what, const char* path,
                                      int e) {
    fprintf(stderr, "%s: cannot write %s%s: %s\n", myname, what, path, strerror(e));
    exit(1);
}

// A file put in place whose folder could not be flushed to disk: the
// message and the reason (errno).
static void flush_failed(const char* myname, const char* path, const char* what, const char* call) {
    int e = errno;
    fprintf(stderr,
            "%s: %s is written, but its folder could not be flushed to disk: after a power cut "
            "it may hold the old %s\n",
            myname, path, what);
    errno = e;
    perror(call);
}

int perf_table_main(int argc, char** argv) {
    run_context run = {};
    const char* path;
    const char* fuel;
    double NZR;
    fuel_info info;
    out_file out;
    const char* call;
    int e;

    open_standard_streams();

    // The run state: the invocation name starts every message; no fuel
    // name from the calculator yet.
    run.myname = argc > 0 && argv[0] != NULL ? argv[0] : "perf_table";
    run.fuel_long_name.set = 0;
    run.model = MODEL_FROZEN;
    run.oxidiser_name = "nitrous";
    const char* all_path = NULL;

    // The -e option, recognised only as the very first argument.
    if (argc >= 2 && strcmp(argv[1], "-e") == 0) {
        run.exec_mode = 1;
        argv++;
        argc--;
    }

    // Options, then exactly three arguments: output file, area ratio, fuel.
    {
        const int first = read_options(&run, &all_path, argc, argv);
        argv += first - 1;
        argc -= first - 1;
    }
    if (argc != 4)
        usage(run.myname);

    // The output path, the area ratio (checked before anything else) and the fuel.
    path = argv[1];
    const char* nzr_text = argv[2];
    if (nzr_parse(argv[2], &NZR) != 0) {
        fprintf(stderr, "%s: bad nozzle area ratio '%s'\n", run.myname, argv[2]);
        usage(run.myname);
    }
    fuel = argv[3];
    // Both sweeps hand the calculator the area ratio with six decimals
    // ("%f"); the table records that value, the one its results are for.
    NZR = nzr_as_given(NZR);

    // The fuel's calculator number, from the fuel table.
    if (fuel_data(run.myname, fuel, &info) != 0)
        usage(run.myname);
    run.fuel_cpropep = info.cpropep;

    // The oxidiser's calculator number: the fuel table's row "nitrous"
    // (or the one --oxidiser names).
    const fuel_info fuel_row = info;
    if (fuel_data(run.myname, run.oxidiser_name, &info) != 0) {
        fprintf(stderr, "%s: cannot get cpropep linkage for %s\n", run.myname, run.oxidiser_name);
        fputs(fuel_hint, stderr);
        exit(1);
    }
    run.nitrous_cpropep = info.cpropep;
    const fuel_info oxidiser_row = info;

    // The outputs: never one of the run's own files, and each one that can
    // be written (a target that is not a regular file is opened now);
    // nothing is made before the sweep. The calculator runs and the grid
    // script do not inherit them.
    own_file_check(run.myname, path);
    if (all_path != NULL) {
        own_file_check(run.myname, all_path);
        char a[OUT_PATH_SIZE], b[OUT_PATH_SIZE];
        struct stat sa, sb;
        if (out_resolve(all_path, a, &sa) >= 0 && out_resolve(path, b, &sb) >= 0
            && strcmp(a, b) == 0) {
            fprintf(stderr, "%s: --all=%s names the table file: name another file\n", run.myname,
                    all_path);
            exit(1);
        }
    }
    if (out_check(&out, path) != 0)
        cannot_open(run.myname, path);

    // The notes beside a table in a regular file, and the file of every
    // result.
    static table_facts facts;
    static char notes_text[NOTES_SIZE];
    static char all_text[1 << 20];
    out_file notes_out, all_out;
    char notes_path[OUT_PATH_SIZE];
    const char* notes_what = "the table's notes ";
    int notes = !out.direct;
    if (notes) {
        if (snprintf(notes_path, sizeof notes_path, "%s.json", path) >= (int)sizeof notes_path)
            cannot_write(run.myname, notes_what, path, ENAMETOOLONG);
        if (out_check(&notes_out, notes_path) != 0)
            cannot_write(run.myname, notes_what, notes_path, errno);
    }
    if (all_path != NULL && out_check(&all_out, all_path) != 0)
        cannot_write(run.myname, "", all_path, errno);

    // Fill the table: one grid-script run, or one calculator run per point (-e).
    if (run.exec_mode)
        cpropep_exec(&run, NZR, fuel);
    else
        cpropep_system(&run, NZR, fuel);

    // The notes and the file of every result, each written whole into a
    // temporary file beside its target before the table is put in place; a
    // failure there leaves the table as it was.
    facts.table_path = path;
    facts.nzr_text = nzr_text;
    facts.nzr = NZR;
    facts.fuel = fuel;
    facts.fuel_row = fuel_row;
    facts.oxidiser_row = oxidiser_row;
    if (notes || all_path != NULL)
        table_facts_gather(&run, &facts);
    if (notes) {
        const size_t n = notes_json(&run, &facts, notes_text, sizeof notes_text);
        if (n == 0 || out_create(&notes_out) != 0
            || out_write_all(notes_out.fd, notes_text, n) != 0)
            cannot_write(run.myname, notes_what, notes_path, n == 0 ? EOVERFLOW : errno);
    }
    if (all_path != NULL) {
        const size_t n = all_results_csv(&run, &facts, all_text, sizeof all_text);
        if (n == 0 || out_create(&all_out) != 0 || out_write_all(all_out.fd, all_text, n) != 0)
            cannot_write(run.myname, "", all_path, n == 0 ? EOVERFLOW : errno);
    }

    // The whole table, into a temporary file beside the output that is
    // flushed to disk and put in place in one step, so that a failed run
    // leaves the file system as it found it.
    if (out_create(&out) != 0)
        cannot_open(run.myname, path);
    call = out_write_all(out.fd, run.data, TABLE_BYTES) != 0 ? "write" : out_commit(&out);
    if (call != NULL && !out.renamed) {
        e = errno;
        fprintf(stderr, "%s: could not write data to %s\n", run.myname, path);
        errno = e;
        perror(call);
        exit(1);
    }
    // The table is in place (its folder perhaps not flushed): its notes and
    // the file of every result go beside it; a folder not flushed is told
    // once they are all in place.
    int unflushed = 0;
    if (call != NULL) {
        flush_failed(run.myname, path, "table", call);
        unflushed = 1;
    }
    if (notes && (call = out_commit(&notes_out)) != NULL) {
        if (!notes_out.renamed) {
            fprintf(stderr, "%s: the table %s is written, but not its notes %s: %s: %s\n",
                    run.myname, path, notes_path, call, strerror(errno));
            exit(1);
        }
        flush_failed(run.myname, notes_path, "notes", call);
        unflushed = 1;
    }
    if (all_path != NULL && (call = out_commit(&all_out)) != NULL) {
        if (!all_out.renamed) {
            fprintf(stderr, "%s: the table %s is written, but not %s: %s: %s\n", run.myname, path,
                    all_path, call, strerror(errno));
            exit(1);
        }
        flush_failed(run.myname, all_path, "results", call);
        unflushed = 1;
    }
    if (unflushed)
        exit(1);

    // The table is written.
    return 0;
}
