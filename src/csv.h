// csv: the CSV line reader.
#ifndef CSV_H
#define CSV_H

#include <stdio.h>

// Reads the next line that has fields from stream into line (size bytes),
// splits it in place and points fields[0..n-1] at its fields, at most
// max_fields. Returns the field count, 0 at end of input, or -1 after an
// error that it has reported on standard error, each message's first line
// beginning with myname. Entries of fields beyond the returned count are left
// as they were. When lines is given, *lines is increased by one for every
// line read (blank and comment lines included), so that it holds the number
// of the line returned.
int csv_read(const char* myname, FILE* stream, char* line, int size, char** fields, int max_fields,
             int* lines = NULL);

#endif
