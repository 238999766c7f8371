/* The table reader: file checks, decoding and look-up. */
/* fileno and fstat are POSIX, not ISO C. */
#define _POSIX_C_SOURCE 200809L

#include "perf_table/reader.h"

#include <errno.h>
#include <math.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

const double pt_of_values[PT_OF_COUNT] = {1.0,  1.5,  2.0,  2.5,  3.0,  3.5,  4.0,  4.5, 5.0,
                                          5.5,  6.0,  6.5,  7.0,  7.5,  8.0,  8.5,  9.0, 9.5,
                                          10.0, 10.5, 11.0, 12.0, 15.0, 20.0, 100.0};

const double pt_cp_values[PT_CP_COUNT] = {30,  50,  75,  100, 125, 150, 175, 200, 250,
                                          300, 350, 400, 450, 500, 600, 700, 800};

/* The record is read field by field, but a caller may also copy whole
 * records: the struct must match the file's layout exactly. */
_Static_assert(sizeof(double) == 8, "binary64 reals required");
_Static_assert(sizeof(pt_point) == PT_RECORD_BYTES, "pt_point must be 56 bytes");
_Static_assert(offsetof(pt_point, ep) == 48, "pt_point fields must be packed");
_Static_assert(sizeof(pt_table) == PT_TABLE_BYTES, "pt_table must be the file image");

/* Writes a message into error (when there is room for one); always returns -1. */
static int refuse(char* error, size_t error_size, const char* format, ...) {
    va_list args;

    if (error != NULL && error_size > 0) {
        va_start(args, format);
        vsnprintf(error, error_size, format, args);
        va_end(args);
    }
    return -1;
}

/* Shortest of %.15g, %.16g and %.17g that reads back as exactly value. */
static void exact_number(double value, char text[40]) {
    for (int digits = 15; digits <= 17; ++digits) {
        snprintf(text, 40, "%.*g", digits, value);
        if (!isfinite(value) || strtod(text, NULL) == value)
            break;
    }
}

/* Little-endian binary64 at p, independent of the host's byte order. */
static double load_le_double(const unsigned char* p) {
    uint64_t bits = 0;
    double value;

    for (int k = 7; k >= 0; --k)
        bits = (bits << 8) | p[k];
    memcpy(&value, &bits, sizeof value);
    return value;
}

/* The grid values and an area ratio read back from the same file are
 * bit-for-bit copies: exact equality, -0.0 and 0.0 alike, NaN equal to nothing. */
static int off_grid(const char* field, int r, double got, const char* what, double expected,
                    char* error, size_t error_size) {
    char got_text[40];
    char expected_text[40];

    exact_number(got, got_text);
    exact_number(expected, expected_text);
    return refuse(error, error_size, "not a table file: record %d (byte %d) has %s %s, %s %s", r,
                  r * PT_RECORD_BYTES, field, got_text, what, expected_text);
}

/* Decodes and checks size bytes at base into *table. base may be the table
 * itself: each field is read whole before the same eight bytes are written. */
static int decode(const void* base_bytes, size_t size, pt_table* table, char* error,
                  size_t error_size) {
    const unsigned char* base = (const unsigned char*)base_bytes;

    if (size != PT_TABLE_BYTES)
        return refuse(error, error_size, "not a table file: %zu bytes, a table has %d", size,
                      PT_TABLE_BYTES);
    for (int r = 0; r < PT_RECORD_COUNT; ++r) {
        const unsigned char* p = base + (size_t)r * PT_RECORD_BYTES;
        pt_point* pt = &table->records[r];

        pt->of = load_le_double(p);
        pt->cp = load_le_double(p + 8);
        pt->nzr = load_le_double(p + 16);
        pt->isp = load_le_double(p + 24);
        pt->cs = load_le_double(p + 32);
        pt->cf = load_le_double(p + 40);
        pt->ep = load_le_double(p + 48);
    }
    for (int r = 0; r < PT_RECORD_COUNT; ++r) {
        const pt_point* pt = &table->records[r];
        const double of = pt_of_values[r / PT_CP_COUNT];
        const double cp = pt_cp_values[r % PT_CP_COUNT];
        const double nzr = table->records[0].nzr;

        if (!(pt->of == of))
            return off_grid("OF", r, pt->of, "expected", of, error, error_size);
        if (!(pt->cp == cp))
            return off_grid("CP", r, pt->cp, "expected", cp, error, error_size);
        if (!(pt->nzr == nzr))
            return off_grid("NZR", r, pt->nzr, "record 0 has", nzr, error, error_size);
    }
    return 0;
}

int pt_table_read(const char* path, pt_table* table, char* error, size_t error_size) {
    char why[160];
    struct stat st;
    size_t got;
    int longer;
    FILE* f;
    int e;

    f = fopen(path, "rb");
    if (f == NULL)
        return refuse(error, error_size, "%s: cannot open: %s", path, strerror(errno));
    /* A regular file's size tells at once whether it can be a table; anything
     * else (a pipe, a device) is read to one byte past the table's size. */
    if (fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode) && st.st_size != PT_TABLE_BYTES) {
        fclose(f);
        return refuse(error, error_size, "%s: not a table file: %jd bytes, a table has %d", path,
                      (intmax_t)st.st_size, PT_TABLE_BYTES);
    }
    /* The file image goes straight into the table and is decoded in place:
     * no second buffer of the table's size. */
    errno = 0;
    got = fread(table->records, 1, PT_TABLE_BYTES, f);
    longer = got == PT_TABLE_BYTES && getc(f) != EOF;
    if (ferror(f)) {
        e = errno;
        fclose(f);
        return refuse(error, error_size, "%s: cannot read: %s", path, strerror(e));
    }
    fclose(f);
    if (longer)
        return refuse(error, error_size, "%s: not a table file: more than %d bytes, a table has %d",
                      path, PT_TABLE_BYTES, PT_TABLE_BYTES);
    if (decode(table->records, got, table, why, sizeof why) != 0)
        return refuse(error, error_size, "%s: %s", path, why);
    return 0;
}

int pt_table_decode(const void* bytes, size_t size, pt_table* table, char* error,
                    size_t error_size) {
    return decode(bytes, size, table, error, error_size);
}

/* Index k of the grid interval [values[k], values[k + 1]] that holds x, for x
 * within the grid; *exact is set when x is values[k] itself. */
static int bracket(const double* values, int count, double x, int* exact) {
    int k = 0;

    while (k + 2 < count && x >= values[k + 1])
        ++k;
    if (x == values[k + 1]) { /* only at the last grid value */
        ++k;
        *exact = 1;
        return k;
    }
    *exact = x == values[k];
    return k;
}

/* (1 - t) a + t b: a at t = 0 and b at t = 1, exactly. */
static double lerp(double a, double b, double t) { return (1.0 - t) * a + t * b; }

/* The four results of record a and b weighted by 1 - t and t. */
static pt_point mix(const pt_point* a, const pt_point* b, double t) {
    pt_point p = *a;

    p.isp = lerp(a->isp, b->isp, t);
    p.cs = lerp(a->cs, b->cs, t);
    p.cf = lerp(a->cf, b->cf, t);
    p.ep = lerp(a->ep, b->ep, t);
    return p;
}

int pt_table_at(const pt_table* table, double of, double cp, pt_point* out) {
    int of_exact;
    int cp_exact;
    int i;
    int j;
    double t;
    double u;
    pt_point p;

    /* NaN fails every comparison, and so is refused here too. */
    if (!(of >= pt_of_values[0] && of <= pt_of_values[PT_OF_COUNT - 1]))
        return -1;
    if (!(cp >= pt_cp_values[0] && cp <= pt_cp_values[PT_CP_COUNT - 1]))
        return -1;
    i = bracket(pt_of_values, PT_OF_COUNT, of, &of_exact);
    j = bracket(pt_cp_values, PT_CP_COUNT, cp, &cp_exact);

    /* At a grid point the record itself; on a grid line the records along
     * it alone, so that no neighbour's value enters with a weight of 0. */
    const pt_point* r00 = &table->records[i * PT_CP_COUNT + j];
    if (of_exact && cp_exact) {
        *out = *r00;
        return 0;
    }
    t = of_exact ? 0.0 : (of - pt_of_values[i]) / (pt_of_values[i + 1] - pt_of_values[i]);
    u = cp_exact ? 0.0 : (cp - pt_cp_values[j]) / (pt_cp_values[j + 1] - pt_cp_values[j]);
    if (of_exact) {
        p = mix(r00, r00 + 1, u);
    } else if (cp_exact) {
        p = mix(r00, r00 + PT_CP_COUNT, t);
    } else {
        const pt_point low = mix(r00, r00 + 1, u);
        const pt_point high = mix(r00 + PT_CP_COUNT, r00 + PT_CP_COUNT + 1, u);
        p = mix(&low, &high, t);
    }
    p.of = of;
    p.cp = cp;
    p.nzr = r00->nzr;
    *out = p;
    return 0;
}
