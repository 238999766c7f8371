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

// The last n numbers of a report row, into v; 0 when the row holds them.
static int last_numbers(const char* line, int n, double* v) {
    const char* end = line + strcspn(line, "\r\n");
    for (int k = n - 1; k >= 0; k--) {
        while (end > line && end[-1] == ' ')
            end--;
        const char* start = end;
        while (start > line && start[-1] != ' ')
            start--;
        if (start == end)
            return 1;
        char text[64];
        snprintf(text, sizeof text, "%.*s", (int)(end - start), start);
        char* stop;
        v[k] = strtod(text, &stop);
        if (*stop != '\0')
            return 1;
        end = start;
    }
    return 0;
}

// The further rows of a report with every result (see extra): the last row
// of each kind counts, as for the four results.
void report_extra_line(const char* line, double* x) {
    static const struct {
        const char* label;
        int at;     // first index into extra
        int count;  // values taken from the row's end
    } rows[] = {
        {"Temperature (K)  ", 0, 3}, {"Molar mass (g/mol)  ", 3, 3}, {"Cp (kJ/(kg K))  ", 6, 3},
        {"Gamma  ", 9, 3},           {"Sound speed (m/s)  ", 12, 3}, {"Condensed (kg/kg)  ", 15, 3},
        {"Mach number  ", 18, 1},    {"Vacuum Isp (s)  ", 19, 1},
    };
    for (const auto& r : rows) {
        if (strncmp(line, r.label, strlen(r.label)) == 0) {
            double v[3];
            if (last_numbers(line, r.count, v) == 0)
                memcpy(x + r.at, v, sizeof(double) * (size_t)r.count);
            return;
        }
    }
}

int parse_data_return(const char* myname, FILE* stream, perf_point* point,
                      fuel_name* fuel_long_name) {
    return parse_report(myname, stream, point, fuel_long_name, NULL);
}

int parse_report(const char* myname, FILE* stream, perf_point* point, fuel_name* fuel_long_name,
                 const report_wants* wants) {
    char line[REPORT_LINE_SIZE];
    int countdown = 0;
    int missing = 0;

    point->Isp = 0.0;
    point->Cs = 0.0;
    point->Cf = 0.0;
    point->Ep = 0.0;
    if (wants != NULL && wants->extra != NULL)
        memset(wants->extra, 0, sizeof(double) * EXTRA_COUNT);

    while (fgets(line, sizeof line, stream) != NULL) {
        // The three lines after a composition heading: the column heading
        // "Name" and the reactants; a name that is neither it nor the
        // oxidiser's is the fuel's, announced once. (The countdown stops at 0
        // instead of running below it: the same lines qualify.)
        if (countdown > 0) {
            countdown--;
            const int code = atoi(line);  // before getstr ends the name in the line
            set_fuel_name(fuel_long_name, getstr(line));
            if (!fuel_long_name->set || strcmp(fuel_long_name->text, "Name") == 0
                || strcmp(fuel_long_name->text, "NITROUS OXIDE") == 0)
                continue;
            if (wants != NULL && code == wants->oxidiser_number && code != wants->fuel_number)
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
        else if (wants != NULL && wants->extra != NULL)
            report_extra_line(line, wants->extra);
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
