// perf_table: the table driver: command line, run state, grid and table file.
#include "perf_table.h"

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

perf_point data[POINT_COUNT];

const char *myname = "perf_table";
int exec_mode = 0;
int32_t fuel_cpropep = 0;
int32_t nitrous_cpropep = 0;
char fuel_long_name[FUEL_LONG_NAME_SIZE];
int fuel_long_name_set = 0;

void usage()
{
    fprintf(stderr, "Usage: %s <output file> <NZR> <fuel>\n", myname);
    exit(1);
}

int nzr_parse(const char *text, double *nzr)
{
    char *end;
    double v;

    errno = 0;
    v = strtod(text, &end);
    if (end == text || *end != '\0' || errno == ERANGE || !isfinite(v) || !(v >= 1.0))
        return 1;
    *nzr = v;
    return 0;
}

#ifndef PT_NO_MAIN
int main(int argc, char **argv)
{
    const char *path;
    const char *fuel;
    double NZR;
    fuel_info info;
    struct stat st;
    ssize_t written;
    int fd;
    int e;

    // 1. Run state.
    if (argc > 0 && argv[0] != NULL)
        myname = argv[0];
    fuel_long_name_set = 0;
    fuel_long_name[0] = '\0';

    // 2. The option, recognised only as the very first argument.
    if (argc >= 2 && strcmp(argv[1], "-e") == 0) {
        exec_mode = 1;
        argv++;
        argc--;
    }

    // 3. Exactly three arguments.
    if (argc != 4)
        usage();

    // 4. Output path, area ratio (checked before anything else) and fuel.
    path = argv[1];
    if (nzr_parse(argv[2], &NZR) != 0) {
        fprintf(stderr, "%s: bad nozzle area ratio '%s'\n", myname, argv[2]);
        usage();
    }
    fuel = argv[3];

    // 5. The fuel.
    if (fuel_data(fuel, &info) != 0)
        usage();
    fuel_cpropep = info.cpropep;

    // 6. The oxidiser.
    if (fuel_data("nitrous", &info) != 0) {
        fprintf(stderr, "%s: cannot get cpropep linkage for nitrous\n", myname);
        exit(1);
    }
    nitrous_cpropep = info.cpropep;

    // 7. Open, creating when absent; neither truncated nor appending (a
    // failed run leaves an existing file as it was). The calculator runs and
    // the grid script do not inherit it.
    fd = open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        fprintf(stderr, "%s: cannot open %s for writing\n", myname, path);
        exit(1);
    }

    // 8. Fill the table.
    if (exec_mode)
        cpropep_exec(NZR, fuel);
    else
        cpropep_system(NZR, fuel);

    // 9. One write of the whole table from the start of the file.
    written = write(fd, data, TABLE_BYTES);
    if (written != (ssize_t)TABLE_BYTES) {
        e = errno;
        fprintf(stderr, "%s: could not write data to %s\n", myname, path);
        errno = e;
        perror("write");
        exit(1);
    }

    // Cut an older, longer file to the table's length. Only a regular
    // file has a length to cut (a device such as /dev/null has none).
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size != (off_t)TABLE_BYTES
        && ftruncate(fd, (off_t)TABLE_BYTES) != 0) {
        e = errno;
        fprintf(stderr, "%s: could not truncate %s\n", myname, path);
        errno = e;
        perror("ftruncate");
        exit(1);
    }

    // 10.
    close(fd);
    return 0;
}
#endif
