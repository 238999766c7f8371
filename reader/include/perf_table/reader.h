/* perf_table/reader.h: reading a performance table file and looking up
 * results between its grid points. For C and C++ programs.
 *
 * A table file holds 425 records of seven IEEE 754 binary64 values in
 * little-endian byte order, 56 bytes each, 23,800 bytes in all, no header and
 * no padding. The records lie on a fixed grid of 25 oxidiser-to-fuel mass
 * ratios (pt_of_values) by 17 chamber pressures in psi (pt_cp_values); the
 * record of O/F index i and pressure index j is record i * PT_CP_COUNT + j,
 * at byte (i * PT_CP_COUNT + j) * PT_RECORD_BYTES: all 17 pressures of the
 * first O/F come first.
 *
 * A pt_table is a plain value of 23,800 bytes that the caller owns; the reader
 * allocates no memory of its own (pt_table_read reads through one standard
 * stream, closed before it returns) and keeps no state. */
#ifndef PERF_TABLE_READER_H
#define PERF_TABLE_READER_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The grid and the file layout. */
enum {
    PT_OF_COUNT = 25,                                  /* O/F ratios */
    PT_CP_COUNT = 17,                                  /* chamber pressures */
    PT_RECORD_COUNT = PT_OF_COUNT * PT_CP_COUNT,       /* 425 records */
    PT_RECORD_BYTES = 56,                              /* seven binary64 values */
    PT_TABLE_BYTES = PT_RECORD_COUNT * PT_RECORD_BYTES /* 23,800 bytes */
};

/* The O/F ratios, ascending: 1.0 to 11.0 in steps of 0.5, then 12, 15, 20, 100. */
extern const double pt_of_values[PT_OF_COUNT];
/* The chamber pressures in psi, ascending: 30, 50, 75, 100, 125, 150, 175, 200,
 * 250, 300, 350, 400, 450, 500, 600, 700, 800. */
extern const double pt_cp_values[PT_CP_COUNT];

/* One record, the fields in file order and in the file's units. */
typedef struct pt_point {
    double of;  /* oxidiser-to-fuel mass ratio */
    double cp;  /* chamber pressure, psi */
    double nzr; /* nozzle (supersonic) area ratio, the same in every record */
    double isp; /* specific impulse, s: exit velocity over g0 = 9.80665 m/s^2 */
    double cs;  /* characteristic velocity C*, ft/s */
    double cf;  /* thrust coefficient */
    double ep;  /* exit pressure, atm */
} pt_point;

/* A whole table, the records in file order. */
typedef struct pt_table {
    pt_point records[PT_RECORD_COUNT];
} pt_table;

/* Reads and checks the table file at path into *table. Returns 0, or -1 with
 * a one-line message (without a line end) in error, "PATH: reason", when the
 * file cannot be opened or read, is not 23,800 bytes long, holds an O/F or
 * pressure field off the fixed grid, or an area ratio that differs from
 * record 0's. error may be NULL when error_size is 0; a longer message is cut
 * to error_size - 1 characters. On failure *table is unspecified. */
int pt_table_read(const char* path, pt_table* table, char* error, size_t error_size);

/* The same checks on a whole file image of size bytes already in memory (as
 * read from a pipe, say). On failure error holds the reason alone, without a
 * file name ("not a table file: ..."). */
int pt_table_decode(const void* bytes, size_t size, pt_table* table, char* error,
                    size_t error_size);

/* The results at O/F of and chamber pressure cp (psi): bilinear interpolation
 * in O/F and pressure between the four enclosing grid points; linear along the
 * one axis when the other is on the grid; the record itself at a grid point.
 * out->of and out->cp are the arguments, out->nzr the table's area ratio.
 * Returns 0, or -1 with *out left alone when of is below 1 or above 100, cp is
 * below 30 or above 800, or either is NaN. */
int pt_table_at(const pt_table* table, double of, double cp, pt_point* out);

#ifdef __cplusplus
}
#endif

#endif
