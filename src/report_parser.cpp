// report_parser: the calculator report parser.
#include "report_parser.h"

#include <stdlib.h>
#include <string.h>

char* getstr(char* line) {
    char* start = NULL;
    char* q;

    // The name starts at the first non-blank (or the line's end) after two blanks.
    for (char* p = line; *p != '\0'; p++) {
        if (p - line >= 1 && p[0] == ' ' && p[1] != ' ' && p[-1] == ' ') {
            start = p + 1;
            break;
        }
    }
    if (start == NULL)
        return NULL;

    // It ends before the first pair of blanks that follows a
    // non-blank; otherwise it runs to the end of the line.
    for (q = start; *q != '\0'; q++) {
        if (q[0] != ' ' && q[1] == ' ' && q[2] == ' ') {
            q[1] = '\0';
            break;
        }
    }
    return start;
}

double getnum(const char* line) {
    const char* blank = strrchr(line, ' ');

    if (blank == NULL)
        return 0.0;
    return atof(blank + 1);
}

// Sets name from getstr's result: a copy of the text, or none.
static void set_fuel_name(fuel_name* name, const char* text) {
    name->set = text != NULL;
    snprintf(name->text, sizeof name->text, "%s", text != NULL ? text : "");
}

int parse_data_return(const char* myname, FILE* stream, perf_point* point,
                      fuel_name* fuel_long_name) {
    char line[REPORT_LINE_SIZE];
    int countdown = 0;
    int missing = 0;

    point->Isp = 0.0;
    point->Cs = 0.0;
    point->Cf = 0.0;
    point->Ep = 0.0;

    while (fgets(line, sizeof line, stream) != NULL) {
        // The three lines after a composition heading: the column heading
        // "Name" and the reactants; a name that is neither it nor the
        // oxidiser's is the fuel's, announced once. (The countdown stops at 0
        // instead of running below it: the same lines qualify.)
        if (countdown > 0) {
            countdown--;
            set_fuel_name(fuel_long_name, getstr(line));
            if (!fuel_long_name->set || strcmp(fuel_long_name->text, "Name") == 0
                || strcmp(fuel_long_name->text, "NITROUS OXIDE") == 0)
                continue;
            fprintf(stderr, "%s: Using %s as the fuel\n", myname, fuel_long_name->text);
        }

        // The composition heading, until a fuel name has been found.
        if (!fuel_long_name->set && strstr(line, "Propellant composition") != NULL)
            countdown = 3;

        // The four results: the last number of their lines.
        if (strstr(line, "Isp/g") != NULL)
            point->Isp = getnum(line);
        else if (strncmp(line, "C*", 2) == 0)
            point->Cs = getnum(line);
        else if (strncmp(line, "Cf", 2) == 0)
            point->Cf = getnum(line);
        else if (strncmp(line, "Pressure", 8) == 0)
            point->Ep = getnum(line);
    }

    if (point->Isp == 0.0) {
        fprintf(stderr, "%s: missing Isp from cpropep return data\n", myname);
        missing++;
    }
    if (point->Cs == 0.0) {
        fprintf(stderr, "%s: missing Cs from cpropep return data\n", myname);
        missing++;
    }
    if (point->Cf == 0.0) {
        fprintf(stderr, "%s: missing Cf from cpropep return data\n", myname);
        missing++;
    }
    if (point->Ep == 0.0) {
        fprintf(stderr, "%s: missing Ep from cpropep return data\n", myname);
        missing++;
    }
    return missing;
}

