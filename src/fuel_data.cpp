// fuel_data: the fuel table lookup.
//
// Short rows:
// - A heading row with fewer than six fields fails the check. Its fields are
//   compared first; if they all match, the first missing heading is reported
//   as "%s: bad column heading in data file %s\n" followed by
//   "\tExpected '%s' got nothing in column %d\n".
// - A matching row with fewer than six fields is used; each missing field
//   counts as an empty one, so its value is 0 (0.0, or 0 for cpropep), as
//   the standard conversions give for an empty text. No message.
#include "fuel_data.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "csv.h"

const char* const columns[FUEL_COLUMNS] = {"fuel", "N", "A", "K", "Density", "cpropep"};

int fuel_data(const char* myname, const char* name, fuel_info* out) {
    char line[FUEL_LINE_SIZE];
    char* fields[FUEL_COLUMNS];
    const char* value[FUEL_COLUMNS];
    FILE* f;
    int n;
    int e;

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
        return 1;
    }

    // The heading row: the first line with fields.
    n = csv_read(myname, f, line, FUEL_LINE_SIZE, fields, FUEL_COLUMNS);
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
    for (;;) {
        n = csv_read(myname, f, line, FUEL_LINE_SIZE, fields, FUEL_COLUMNS);
        if (n == 0) {
            fprintf(stderr, "%s: fuel \"%s\" is not found in %s\n", myname, name, FUEL_TABLE);
            fclose(f);
            return 1;
        }
        if (n < 0) {
            fclose(f);
            return 1;
        }
        if (strcasecmp(fields[0], name) == 0)
            break;
    }
    fclose(f);

    for (int c = 0; c < FUEL_COLUMNS; c++)
        value[c] = c < n ? fields[c] : "";
    out->N = atof(value[1]);
    out->A = atof(value[2]);
    out->K = atof(value[3]);
    out->Density = atof(value[4]);
    out->cpropep = (int32_t)atoi(value[5]);
    return 0;
}
