// fuel_data: the fuel table lookup.
//
// Short rows:
// - A heading row with fewer than six fields fails the check. Its fields are
//   compared first; if they all match, the first missing heading is reported
//   as "%s: bad column heading in data file %s\n" followed by
//   "\tExpected '%s' got nothing in column %d\n".
// - A matching row with fewer than six fields: each missing field counts as
//   an empty one, so N, A, K and Density are 0.0, as the standard
//   conversion gives for an empty text, and the calculator number is
//   missing (below).
//
// The calculator number is handed to the calculator, so it must be what it
// says: a whole number from 1 to 2147483647 in decimal, blanks around it
// allowed, or the row is refused: "%s: %s line %d: bad calculator number
// '%s' for %s: a whole number from 1 to 2147483647 is needed\n" (myname,
// the fuel table, its line, the field, the name asked for). The other
// values are passed on to downstream programs, converted as by atof.
#include "fuel_data.h"

#include <ctype.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "csv.h"

const char* const columns[FUEL_COLUMNS] = {"fuel", "N", "A", "K", "Density", "cpropep"};

// The calculator number of text: decimal digits, blanks around them
// allowed, from 1 to INT32_MAX. Returns 0 and sets *number, or 1.
static int calculator_number(const char* text, int32_t* number) {
    const char* p = text;
    int64_t v = 0;

    while (*p == ' ' || *p == '\t')
        p++;
    if (!isdigit((unsigned char)*p))
        return 1;
    for (; isdigit((unsigned char)*p); p++) {
        v = v * 10 + (*p - '0');
        if (v > INT32_MAX)
            return 1;
    }
    while (*p == ' ' || *p == '\t')
        p++;
    if (*p != '\0' || v < 1)
        return 1;
    *number = (int32_t)v;
    return 0;
}

// The names of the rows read, for the hint after a name that is not found:
// as many as fit, comma-separated.
enum { ROW_NAMES_SIZE = 1024 };

// Edit distance of two names, ASCII case ignored, for "did you mean": the
// least number of letters inserted, removed, changed or swapped with their
// neighbour ("htbp" is one from "htpb"); names longer than the table's line
// are not compared (a large number).
static int name_distance(const char* a, const char* b) {
    int before[FUEL_LINE_SIZE + 1], last[FUEL_LINE_SIZE + 1], row[FUEL_LINE_SIZE + 1];
    const size_t na = strlen(a), nb = strlen(b);
    if (na > FUEL_LINE_SIZE || nb > FUEL_LINE_SIZE)
        return 1 << 20;
    for (size_t j = 0; j <= nb; j++)
        last[j] = (int)j;
    for (size_t i = 1; i <= na; i++) {
        row[0] = (int)i;
        for (size_t j = 1; j <= nb; j++) {
            const int ca = tolower((unsigned char)a[i - 1]), cb = tolower((unsigned char)b[j - 1]);
            int best = last[j - 1] + (ca == cb ? 0 : 1);
            if (last[j] + 1 < best)
                best = last[j] + 1;
            if (row[j - 1] + 1 < best)
                best = row[j - 1] + 1;
            if (i > 1 && j > 1 && ca == tolower((unsigned char)b[j - 2])
                && tolower((unsigned char)a[i - 2]) == cb && before[j - 2] + 1 < best)
                best = before[j - 2] + 1;
            row[j] = best;
        }
        memcpy(before, last, sizeof last);
        memcpy(last, row, sizeof row);
    }
    return last[nb];
}

char fuel_hint[FUEL_HINT_SIZE];

// For a name not found: the nearest name (when it is near: at most a third
// of the name's letters differ) and the names the table holds.
static void not_found_hint(const char* names, const char* nearest) {
    size_t used = 0;
    fuel_hint[0] = '\0';
    if (nearest[0] != '\0')
        used = (size_t)snprintf(fuel_hint, sizeof fuel_hint, "\tdid you mean \"%s\"?\n", nearest);
    if (names[0] != '\0' && used < sizeof fuel_hint)
        snprintf(fuel_hint + used, sizeof fuel_hint - used, "\tthe rows of %s: %s\n", FUEL_TABLE,
                 names);
}

int fuel_data(const char* myname, const char* name, fuel_info* out) {
    char line[FUEL_LINE_SIZE];
    char* fields[FUEL_COLUMNS];
    const char* value[FUEL_COLUMNS];
    FILE* f;
    int n;
    int e;
    int line_number = 0;

    fuel_hint[0] = '\0';
    // A fuel name is needed.
    if (name == NULL) {
        fprintf(stderr, "%s: no fuel specified\n", myname);
        return 1;
    }

    // Open the fuel table.
    f = fopen(FUEL_TABLE, "r");
    if (f == NULL) {
        e = errno;
        fprintf(stderr, "%s: cannot open data file %s for reading.\n", myname, FUEL_TABLE);
        errno = e;
        perror("open");
        if (e == ENOENT)
            snprintf(fuel_hint, sizeof fuel_hint,
                     "\tperf_table runs in its run folder: the folder that holds %s, runcp and "
                     "cpropep/ (a build makes one in build/run; cd there, or into an installed "
                     "one)\n",
                     FUEL_TABLE);
        return 1;
    }

    // The heading row: the first line with fields.
    n = csv_read(myname, f, line, FUEL_LINE_SIZE, fields, FUEL_COLUMNS, &line_number);
    if (n == 0) {
        fprintf(stderr, "%s: data file %s is empty\n", myname, FUEL_TABLE);
        fclose(f);
        return 1;
    }
    if (n < 0) {
        fclose(f);
        return 1;
    }

    // Exactly the six headings, in order.
    for (int c = 0; c < FUEL_COLUMNS; c++) {
        if (c >= n) {
            fprintf(stderr, "%s: bad column heading in data file %s\n", myname, FUEL_TABLE);
            fprintf(stderr, "\tExpected '%s' got nothing in column %d\n", columns[c], c);
            fclose(f);
            return 1;
        }
        if (strcmp(fields[c], columns[c]) != 0) {
            fprintf(stderr, "%s: bad column heading in data file %s\n", myname, FUEL_TABLE);
            fprintf(stderr, "\tExpected '%s' got '%s' in column %d\n", columns[c], fields[c], c);
            fclose(f);
            return 1;
        }
    }

    // The rows, up to the first whose name matches without regard to case.
    char names[ROW_NAMES_SIZE] = "";
    char nearest[FUEL_LINE_SIZE] = "";
    int nearest_distance = 1 << 20;
    for (;;) {
        n = csv_read(myname, f, line, FUEL_LINE_SIZE, fields, FUEL_COLUMNS, &line_number);
        if (n == 0) {
            fprintf(stderr, "%s: fuel \"%s\" is not found in %s\n", myname, name, FUEL_TABLE);
            fclose(f);
            if (3 * nearest_distance > (int)strlen(name))
                nearest[0] = '\0';
            not_found_hint(names, nearest);
            return 1;
        }
        if (n < 0) {
            fclose(f);
            return 1;
        }
        if (strcasecmp(fields[0], name) == 0)
            break;
        const size_t used = strlen(names);
        if (used + strlen(fields[0]) + 3 < sizeof names)
            snprintf(names + used, sizeof names - used, "%s%s", used > 0 ? ", " : "", fields[0]);
        const int d = name_distance(name, fields[0]);
        if (d < nearest_distance) {
            nearest_distance = d;
            snprintf(nearest, sizeof nearest, "%s", fields[0]);
        }
    }
    fclose(f);

    for (int c = 0; c < FUEL_COLUMNS; c++)
        value[c] = c < n ? fields[c] : "";
    out->N = atof(value[1]);
    out->A = atof(value[2]);
    out->K = atof(value[3]);
    out->Density = atof(value[4]);
    if (calculator_number(value[5], &out->cpropep) != 0) {
        fprintf(stderr,
                "%s: %s line %d: bad calculator number '%s' for %s: a whole number from 1 to "
                "2147483647 is needed\n",
                myname, FUEL_TABLE, line_number, value[5], name);
        return 1;
    }
    return 0;
}
