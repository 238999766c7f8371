// csv: the CSV line reader.
//
// A last line without a line end is returned like any other line, unless it
// fills the whole buffer (then it is too long).
//
// Unusual input:
// - A line holding a NUL byte (at its start or anywhere before its end) is
//   an error: "%s: input line holds a NUL character\n", then
//   "%s: csv read aborting\n", and -1. A text file has no NUL bytes; taking
//   the line as ending at the NUL would silently drop the rest of it.
// - A read error (the stream's error indicator set) is an error:
//   "%s: read error\n", the perror line for "read", then
//   "%s: csv read aborting\n", and -1. It is not taken for the end of input.
#include "csv.h"

#include <errno.h>
#include <string.h>

// Reads as by fgets: at most size - 1 characters, up to and including the
// line end. Returns the count read (NUL bytes included), -1 on a read error.
static int read_line(FILE* stream, char* line, int size) {
    int n = 0;
    int c;

    while (n < size - 1) {
        c = getc(stream);
        if (c == EOF) {
            if (ferror(stream))
                return -1;
            break;
        }
        line[n++] = (char)c;
        if (c == '\n')
            break;
    }
    line[n] = '\0';
    return n;
}

int csv_read(const char* myname, FILE* stream, char* line, int size, char** fields, int max_fields,
             int* lines) {
    for (;;) {
        int n = read_line(stream, line, size);
        int count = 0;
        int pending = 1;
        char last;
        int e;

        // Nothing left: end of input.
        if (n < 0) {
            e = errno;
            fprintf(stderr, "%s: read error\n", myname);
            errno = e;
            perror("read");
            fprintf(stderr, "%s: csv read aborting\n", myname);
            return -1;
        }
        if (n == 0)
            return 0;
        if (lines != NULL)
            (*lines)++;
        if ((int)strlen(line) != n) {
            fprintf(stderr, "%s: input line holds a NUL character\n", myname);
            fprintf(stderr, "%s: csv read aborting\n", myname);
            return -1;
        }

        // A line that did not fit. At the end of the file a line without
        // a line end is complete unless it filled the whole buffer.
        last = line[n - 1];
        if (last != '\n' && last != '\r' && (n == size - 1 || !feof(stream))) {
            fprintf(stderr, "%s: input line is longer than %d chars\n", myname, size);
            if (size > 40)
                line[40] = '\0';
            fprintf(stderr, "  line begins: %s\n", line);
            fprintf(stderr, "%s: csv read aborting\n", myname);
            return -1;
        }

        // Split in place at the commas, up to a comment or the line end.
        for (char* p = line; *p != '\0'; p++) {
            if (*p == '\n' || *p == '\r' || *p == '#') {
                *p = '\0';
                break;
            }
            if (pending) {
                if (count == max_fields) {
                    fprintf(stderr, "%s: input line has more than %d fields\n", myname, max_fields);
                    fprintf(stderr, "  first field is: %s\n", line);
                    fprintf(stderr, "%s: csv read aborting\n", myname);
                    return -1;
                }
                fields[count++] = p;
                pending = 0;
            }
            if (*p == ',') {
                *p = '\0';
                pending = 1;
            }
        }

        // A line with fields is returned; blank and comment lines are skipped.
        if (count > 0)
            return count;
    }
}
