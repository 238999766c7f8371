/* Reads a table and makes N look-ups at O/F and pressures spread over the
 * grid, as a motor simulation does once per time step; prints a checksum so
 * that the work cannot be left out. usage: reader_lookups TABLE N */
#include <perf_table/reader.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv) {
    static pt_table table;
    char error[256];
    double sum = 0;
    long n;

    if (argc != 3)
        return fprintf(stderr, "usage: reader_lookups TABLE N\n"), 2;
    if (pt_table_read(argv[1], &table, error, sizeof error) != 0)
        return fprintf(stderr, "%s\n", error), 1;
    n = atol(argv[2]);
    for (long k = 0; k < n; k++) {
        /* O/F 1 to 12 and 30 to 800 psi, a new cell at almost every step. */
        const double of = 1.0 + (double)(k % 1009) * (11.0 / 1009);
        const double cp = 30.0 + (double)(k % 997) * (770.0 / 997);
        pt_point p;
        if (pt_table_at(&table, of, cp, &p) == 0)
            sum += p.isp;
    }
    printf("%.6g\n", sum);
    return 0;
}
