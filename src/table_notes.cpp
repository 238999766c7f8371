// table_notes: what a table is, written beside it.
#include "table_notes.h"

#include "perf_table/crc32.h"

#include <errno.h>
#include <math.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>

#include "calc_run.h"
#include "perf_table.h"

#ifndef PT_VERSION
// Stands in when the build defines no PT_VERSION; the text ends up in the summary's "made" line
// and in the JSON tool entry.
#define PT_VERSION "unknown"
#endif

// crc is the value returned for the bytes before these, or 0 at the start. file_crc32 depends on
// this chaining: it hands over each piece in file order and carries the result into the next call.
uint32_t crc32_continue(uint32_t crc, const void* bytes, size_t n) {
    return pt_crc32_update(crc, bytes, n);
}

uint32_t crc32_of(const void* bytes, size_t n) { return crc32_continue(0, bytes, n); }

// One row of the calculator's propellant list, as far as the notes need it.
struct propellant_row {
    int number;
    // The text fields have fixed sizes; read_propellants fills them with snprintf, which cuts a
    // longer text and still ends it with a null.
    char name[64];
    // A text beginning with "blend " makes the row a blend of other rows, listed as number and
    // percentage pairs, as in "blend 12 60% 34 40%".
    char formula[128];
    char dhf[32];  // as written; "" for a blend
};

// Appending text to a bounded buffer; a text that does not fit marks the
// buffer as overflowed.
struct text_buf {
    // Memory of the caller; nothing here allocates or frees it.
    char* at;
    // size counts the terminating null, len does not. len may start above 0, so that text already
    // in the buffer is continued.
    size_t size, len;
    // Stays 1 once set, so a writer can make a long run of put calls and test it once at the end.
    int overflow;
};

static void put(text_buf* b, const char* format, ...) {
    // After an overflow nothing more is added, otherwise a shorter later piece could still fit and
    // leave a text with a hole in it.
    if (b->overflow)
        return;
    va_list ap;
    va_start(ap, format);
    const int n = vsnprintf(b->at + b->len, b->size - b->len, format, ap);
    va_end(ap);
    // vsnprintf returns the length it needed, without the null, so a result equal to the room left
    // is already too long. With size 10 and len 7 the room is 3: two characters fit, three
    // overflow.
    if (n < 0 || (size_t)n >= b->size - b->len) {
        b->overflow = 1;
        return;
    }
    b->len += (size_t)n;
}

// A JSON string of text: quotes, backslashes and control characters escaped,
// a byte that is not part of valid UTF-8 written as U+FFFD.
static void put_string(text_buf* b, const char* text) {
    put(b, "\"");
    // Unsigned bytes matter here: with a signed char, bytes from 0x80 up would be negative and
    // fall into the control character branch.
    for (const unsigned char* p = (const unsigned char*)text; *p != '\0'; p++) {
        if (*p == '"' || *p == '\\') {
            put(b, "\\%c", *p);
        } else if (*p < 0x20 || *p == 0x7F) {
            put(b, "\\u%04x", *p);
        } else if (*p < 0x80) {
            put(b, "%c", *p);
        } else {
            // The high bits of the lead byte give the length of the sequence: 0xC3 is 110xxxxx, so
            // 2 bytes. A continuation byte or other unfit lead gives 0.
            int len = (*p & 0xE0) == 0xC0   ? 2
                      : (*p & 0xF0) == 0xE0 ? 3
                      : (*p & 0xF8) == 0xF0 ? 4
                                            : 0;
            int ok = len > 0;
            // The check stops at the first byte that is no continuation byte. The terminating null
            // is not one either, so a sequence cut short at the end of the text is not read past
            // its end.
            for (int k = 1; ok && k < len; k++)
                ok = (p[k] & 0xC0) == 0x80;
            if (!ok) {
                // One byte is replaced and the scan resumes at the next. The bytes E2 82 at the
                // end of a text therefore give two replacement characters, one for each byte.
                put(b, "\\ufffd");
                continue;
            }
            put(b, "%.*s", len, (const char*)p);
            // The loop's own p++ takes the last step over the sequence.
            p += len - 1;
        }
    }
    put(b, "\"");
}

// The shortest text of a binary64 that reads back as itself.
static void put_number(text_buf* b, double v) {
    char text[40];
    // JSON has no notation for infinities or NaN.
    if (!isfinite(v)) {
        put(b, "null");
        return;
    }
    // 17 significant digits suffice for any finite binary64, so the last try succeeds. Fewer are
    // tried first to keep the text readable: 0.1 passes at 15 digits and prints as 0.1, while 1/3
    // needs 16.
    for (int digits = 15; digits <= 17; digits++) {
        snprintf(text, sizeof text, "%.*g", digits, v);
        if (strtod(text, NULL) == v)
            break;
    }
    put(b, "%s", text);
}

// Writes the row's enthalpy text as a JSON number if the whole of it converts, otherwise null, so
// an absent value cannot be taken for a real 0.
static void put_enthalpy(text_buf* b, const propellant_row* r) {
    char* end;
    const double v = strtod(r->dhf, &end);
    // The empty text needs its own test: strtod leaves end at its terminating null, which looks
    // like a complete conversion to 0.
    if (r->dhf[0] == '\0' || *end != '\0')
        put(b, "null");
    else
        put_number(b, v);
}

// The size and CRC-32 of a file, read in pieces; 0 when it cannot be read.
static int file_crc32(const char* path, uint32_t* crc, long long* bytes) {
    FILE* f = fopen(path, "rb");
    if (f == NULL)
        return 0;
    // Static to keep 64 KiB off the stack. Calls share the buffer, so two must not run at the same
    // time.
    static unsigned char buf[65536];
    uint32_t c = 0;
    long long n = 0;
    size_t got;
    while ((got = fread(buf, 1, sizeof buf, f)) > 0) {
        c = crc32_continue(c, buf, got);
        n += (long long)got;
    }
    // fread returns 0 both at the end of the file and on an error; ferror tells them apart and has
    // to be asked before fclose.
    const int ok = !ferror(f);
    fclose(f);
    *crc = c;
    *bytes = n;
    return ok;
}

enum { MAX_PROPELLANT_ROWS = 2048 };
// Filled by read_propellants and searched by find_row. The row pointers held in component lists
// point into this array, so they describe the right rows only until the list is read again.
static propellant_row rows[MAX_PROPELLANT_ROWS];
// Rows in use at the front of the array; reset by read_propellants after the file has been opened.
static int row_count;

// Reads the rows of the list (comments and the heading skipped, blanks
// around a field dropped); a row that is not number,name,formula,... is
// left out.
static int read_propellants(const char* path) {
    FILE* f = fopen(path, "r");
    if (f == NULL)
        return 0;
    char line[512];
    row_count = 0;
    while (fgets(line, sizeof line, f) != NULL && row_count < MAX_PROPELLANT_ROWS) {
        // Cuts the line at the first '#' or line end, wherever it stands. A line that is all
        // comment becomes one empty field and is dropped by the field count below.
        line[strcspn(line, "#\r\n")] = '\0';
        char* field[5] = {NULL, NULL, NULL, NULL, NULL};
        int n = 0;
        // Splits in place by turning commas into terminators, so the fields point into line and
        // must be copied before the next fgets. Quotes have no special meaning.
        for (char* p = line; n < 5;) {
            field[n++] = p;
            char* comma = strchr(p, ',');
            if (comma == NULL)
                break;
            *comma = '\0';
            p = comma + 1;
        }
        // The fourth field, the enthalpy, has to be there but may be empty, as it is for a blend.
        if (n < 4)
            continue;
        for (int k = 0; k < n; k++) {
            while (*field[k] == ' ' || *field[k] == '\t')
                field[k]++;
            size_t len = strlen(field[k]);
            while (len > 0 && (field[k][len - 1] == ' ' || field[k][len - 1] == '\t'))
                field[k][--len] = '\0';
        }
        char* end;
        // A heading word leaves end at its first letter and is rejected by *end. An empty field
        // converts to 0 with *end at the null, which is why the number must also be above 0.
        const long number = strtol(field[0], &end, 10);
        if (*end != '\0' || number <= 0)
            continue;
        // The row is claimed after all the tests have passed, so rejected lines leave no gaps in
        // the array.
        propellant_row* r = &rows[row_count++];
        r->number = (int)number;
        snprintf(r->name, sizeof r->name, "%s", field[1]);
        snprintf(r->formula, sizeof r->formula, "%s", field[2]);
        snprintf(r->dhf, sizeof r->dhf, "%s", field[3]);
    }
    fclose(f);
    return 1;
}

// Returns the first row with this number, so a later duplicate in the list has no effect; NULL
// when there is none.
static const propellant_row* find_row(int number) {
    for (int k = 0; k < row_count; k++)
        if (rows[k].number == number)
            return &rows[k];
    return NULL;
}

// A component of a propellant: a row that is no blend and its mass fraction.
struct component {
    // Points into rows; components_of recognises a repeated row by comparing this address.
    const propellant_row* row;
    // Share of the whole propellant, 1.0 being all of it.
    double fraction;
};

// The rows a propellant is made of, a blend's blends resolved in turn (to
// a bounded depth), a row met twice with the sum of its shares. Returns the
// count, or -1 when a row named is missing.
static int components_of(const propellant_row* r, double share, component* out, int n, int max,
                         int depth) {
    // A row that is no blend ends the recursion: its share is added to its earlier entry or to a
    // new one. The caller passes in the count so far and goes on with the count returned.
    if (strncmp(r->formula, "blend ", 6) != 0) {
        for (int k = 0; k < n; k++)
            if (out[k].row == r) {
                out[k].fraction += share;
                return n;
            }
        // A full list gives the same -1 as a missing row, so the propellant is reported as one
        // that cannot be described.
        if (n == max)
            return -1;
        out[n].row = r;
        out[n].fraction = share;
        return n + 1;
    }
    // Without this limit a blend that names itself, directly or through another blend, would
    // recurse without end.
    if (depth > 16)
        return -1;
    // Skips the six characters of "blend ". From "12 60% 34 40%" the loop takes row 12 at 60,
    // steps over the percent sign, then takes row 34 at 40.
    const char* p = r->formula + 6;
    for (;;) {
        char* end;
        const long number = strtol(p, &end, 10);
        // strtol leaves end at p when it finds no number, which marks the end of the pairs.
        if (end == p)
            break;
        const double percent = strtod(end, &end);
        if (*end == '%')
            end++;
        const propellant_row* part = find_row((int)number);
        if (part == NULL)
            return -1;
        // Shares multiply on the way down: a blend that is 50% of the propellant and holds 40% of
        // row 12 adds 1.0 * 50 / 100 * 40 / 100 = 0.2 for that row.
        n = components_of(part, share * percent / 100.0, out, n, max, depth + 1);
        if (n < 0)
            return -1;
        p = end;
    }
    return n;
}

// One propellant as a JSON line (see table_facts) and as a line of text.
static void describe_propellant(text_buf* json, char* text, size_t text_size,
                                const propellant_row* r, const component* parts, int n) {
    // A plain row arrives with itself as its one component at fraction 1, so the JSON has the same
    // shape for both kinds. The text line lists components for a blend alone.
    const int blend = strncmp(r->formula, "blend ", 6) == 0;
    put(json, "{\"number\":%d,\"name\":", r->number);
    put_string(json, r->name);
    put(json, ",\"formula\":");
    put_string(json, r->formula);
    put(json, ",\"enthalpy_kj_mol\":");
    if (blend)
        put(json, "null");
    else
        put_enthalpy(json, r);
    put(json, ",\"components\":[");
    int used = snprintf(text, text_size, "%s (%s", r->name, r->formula);
    if (!blend)
        used += snprintf(text + used, text_size - (size_t)used, ", %s kJ/mol", r->dhf);
    for (int k = 0; k < n; k++) {
        put(json, "%s{\"number\":%d,\"name\":", k > 0 ? "," : "", parts[k].row->number);
        put_string(json, parts[k].row->name);
        // Ten significant digits hide the rounding left by summed shares: 0.1 + 0.2 prints as 0.3.
        put(json, ",\"mass_fraction\":%.10g,\"formula\":", parts[k].fraction);
        put_string(json, parts[k].row->formula);
        put(json, ",\"enthalpy_kj_mol\":");
        put_enthalpy(json, parts[k].row);
        put(json, "}");
        // snprintf returns the length it wanted, so used can pass text_size. This test then stops
        // further appending, since the remaining size would wrap round to a huge value.
        if (blend && used > 0 && (size_t)used < text_size)
            used += snprintf(text + used, text_size - (size_t)used, "%s %s %.10g%% (%s, %s kJ/mol)",
                             k > 0 ? "," : ":", parts[k].row->name, 100.0 * parts[k].fraction,
                             parts[k].row->formula, parts[k].row->dhf);
    }
    // describe_line finds the two propellants by this newline. Newlines inside names are escaped
    // by put_string, so they cannot split a line.
    put(json, "]}\n");
    if (used > 0 && (size_t)used < text_size)
        snprintf(text + used, text_size - (size_t)used, ")");
}

// Fills in the time, the file digests and the propellant descriptions. It leaves table_path, the
// names, nzr and the fuel table rows alone, though notes_summary and notes_json read them from the
// same facts.
void table_facts_gather(const run_context* run, table_facts* facts) {
    const time_t now = time(NULL);
    struct tm utc;
    if (gmtime_r(&now, &utc) == NULL
        || strftime(facts->made_utc, sizeof facts->made_utc, "%Y-%m-%dT%H:%M:%SZ", &utc) == 0)
        snprintf(facts->made_utc, sizeof facts->made_utc, "unknown");

    // The calculator and its data files: their sizes and CRC-32. The
    // calculator is not run for them: only the sweep runs it.
    static const char* const files[3] = {CPROPEP_DIR "/" CPROPEP_PROG, CPROPEP_DIR "/thermo.dat",
                                         CPROPEP_DIR "/propellants.csv"};
    facts->file_count = 0;
    for (int k = 0; k < 3; k++) {
        // The slot is chosen by file_count, not k: a file that cannot be read is skipped and the
        // next one takes its slot, so the list has no gaps.
        table_facts::file_digest* d = &facts->files[facts->file_count];
        // The calculator, k = 0, is identified by size and modification time, the two data files
        // by size and CRC-32. The writers choose the form by this flag.
        d->has_crc = k > 0;
        d->crc = 0;
        d->modified[0] = '\0';
        struct stat st;
        struct tm when;
        if (k == 0) {
            if (stat(files[k], &st) != 0 || gmtime_r(&st.st_mtime, &when) == NULL)
                continue;
            d->bytes = (long long)st.st_size;
            strftime(d->modified, sizeof d->modified, "%Y-%m-%dT%H:%M:%SZ", &when);
        } else if (!file_crc32(files[k], &d->crc, &d->bytes)) {
            continue;
        }
        d->path = files[k];
        facts->file_count++;
    }

    // The two propellants as the list describes them.
    facts->described = 0;
    // describe has two uses: with described at 1 it holds two JSON lines, fuel then oxidiser; at 0
    // it holds the reason why there are none. described is therefore raised at the very end.
    if (!read_propellants(CPROPEP_DIR "/propellants.csv")) {
        snprintf(facts->describe, sizeof facts->describe, "%s/propellants.csv cannot be read",
                 CPROPEP_DIR);
        return;
    }
    // Fuel first, oxidiser second: describe_line and propellant_text are indexed in this order by
    // both writers.
    const int numbers[2] = {(int)run->fuel_cpropep, (int)run->nitrous_cpropep};
    // Emptied so that the strlen below starts the first propellant at 0 and the second right after
    // the first one's newline.
    facts->describe[0] = '\0';
    for (int k = 0; k < 2; k++) {
        const propellant_row* r = find_row(numbers[k]);
        component parts[64];
        const int n = r == NULL ? -1 : components_of(r, 1.0, parts, 0, 64, 0);
        if (n < 0) {
            snprintf(facts->describe, sizeof facts->describe,
                     "propellant %d cannot be described from %s/propellants.csv", numbers[k],
                     CPROPEP_DIR);
            return;
        }
        text_buf json = {facts->describe, sizeof facts->describe, strlen(facts->describe), 0};
        describe_propellant(&json, facts->propellant_text[k], sizeof facts->propellant_text[k], r,
                            parts, n);
        if (json.overflow) {
            // The message overwrites whatever is in describe, including a finished fuel line,
            // because a reason must stand there alone.
            snprintf(facts->describe, sizeof facts->describe,
                     "propellant %d: its description is too long", numbers[k]);
            return;
        }
    }
    facts->described = 1;
}

// Line k (0: the fuel, 1: the oxidiser) of the description, without its
// line end.
static const char* describe_line(const table_facts* facts, int k, size_t* len) {
    // Call this with described at 1 and k at 0 or 1. Then both newlines exist; in an error message
    // strchr would find none and return NULL.
    const char* p = facts->describe;
    for (int i = 0; i < k; i++)
        p = strchr(p, '\n') + 1;
    *len = (size_t)(strchr(p, '\n') - p);
    return p;
}

static const char* model_description(int m) {
    // Any value other than the two tested reads as the default model.
    return m == MODEL_SHIFTING ? "shifting equilibrium"
           : m == MODEL_THROAT ? "frozen at the throat"
                               : "frozen at the chamber composition";
}

static void crc_text(char out[16], const void* bytes, size_t n) {
    // Eight digits with leading zeros kept, plus the null, take 9 of the 16 bytes.
    snprintf(out, 16, "%08x", crc32_of(bytes, n));
}

// Writes the notes as lines of text, each begun with prefix: notes_json passes an empty one,
// all_results_csv "# ". Returns the length without the null, or 0 when the text does not fit.
size_t notes_summary(const run_context* run, const table_facts* facts, const char* prefix,
                     char* out, size_t size) {
    text_buf b = {out, size, 0, 0};
    char crc[16];
    // The sum is taken over the records in memory, 425 * 56 = 23,800 bytes, so the sweep must have
    // filled data before the notes are made.
    crc_text(crc, run->data, TABLE_BYTES);
    const char* base = strrchr(facts->table_path, '/');
    // Drops the directories: "out/a.bin" is noted as "a.bin".
    base = base == NULL ? facts->table_path : base + 1;
    put(&b, "%stable: %s, %d bytes, CRC-32 %s\n", prefix, base, (int)TABLE_BYTES, crc);
    const char* roles[2] = {"fuel", "oxidiser"};
    const char* names[2] = {facts->fuel, run->oxidiser_name};
    const int numbers[2] = {(int)run->fuel_cpropep, (int)run->nitrous_cpropep};
    for (int k = 0; k < 2; k++) {
        put(&b, "%s%s: %s, propellant %d", prefix, roles[k], names[k], numbers[k]);
        if (facts->described)
            put(&b, " %s", facts->propellant_text[k]);
        put(&b, "\n");
    }
    put(&b, "%smodel: %s (%s)\n", prefix, model_name(run->model), model_description(run->model));
    put(&b, "%sarea ratio: ", prefix);
    put_number(&b, facts->nzr);
    put(&b, "\n");
    // This line stays open: the calculator's files and, if there is one, the reason for the
    // missing descriptions follow on it before its newline.
    put(&b, "%smade: %s by perf_table %s (%s)", prefix, facts->made_utc, PT_VERSION,
        run->exec_mode ? "one calculator run per point" : "the grid script ./runcp");
    for (int k = 0; k < facts->file_count; k++) {
        const table_facts::file_digest& d = facts->files[k];
        if (d.has_crc)
            put(&b, "%s %s CRC-32 %08x", k == 0 ? " with" : ",", d.path, d.crc);
        else
            put(&b, "%s %s of %s, %lld bytes", k == 0 ? " with" : ",", d.path, d.modified, d.bytes);
    }
    if (!facts->described)
        put(&b, "; %s", facts->describe);
    put(&b, "\n");
    return b.overflow ? 0 : b.len;
}

// Builds the JSON by hand, so the commas between entries depend on the order of the put calls.
// Returns the length, or 0 when the notes or the summary inside them do not fit.
size_t notes_json(const run_context* run, const table_facts* facts, char* out, size_t size) {
    text_buf b = {out, size, 0, 0};
    char crc[16];
    crc_text(crc, run->data, TABLE_BYTES);
    const char* base = strrchr(facts->table_path, '/');
    base = base == NULL ? facts->table_path : base + 1;
    put(&b, "{\n  \"notes\": \"perf_table table notes\",\n  \"notes_version\": 1,\n");
    put(&b, "  \"table\": {\"file\": ");
    // Names, paths and typed text go through put_string for escaping; plain %s is kept for words
    // and formats fixed in the program.
    put_string(&b, base);
    put(&b, ", \"bytes\": %d, \"crc32\": \"%s\"},\n", (int)TABLE_BYTES, crc);
    put(&b, "  \"made_utc\": \"%s\",\n", facts->made_utc);
    put(&b, "  \"tool\": {\"name\": \"perf_table\", \"version\": \"%s\", \"mode\": \"%s\"},\n",
        PT_VERSION, run->exec_mode ? "per point" : "grid script");
    put(&b,
        "  \"model\": {\"name\": \"%s\", \"description\": \"%s\", \"calculator_problem\": "
        "\"%s\"},\n",
        model_name(run->model), model_description(run->model),
        run->model == MODEL_SHIFTING ? "EQ"
        : run->model == MODEL_THROAT ? "FR +freeze_at throat"
                                     : "FR");
    // The ratio appears twice: as the number in nzr and as the text in nzr_text, which stays a
    // string.
    put(&b, "  \"area_ratio\": ");
    put_number(&b, facts->nzr);
    put(&b, ",\n  \"area_ratio_given\": ");
    put_string(&b, facts->nzr_text);
    put(&b, ",\n");
    const char* roles[2] = {"fuel", "oxidiser"};
    const char* names[2] = {facts->fuel, run->oxidiser_name};
    const fuel_info* rows[2] = {&facts->fuel_row, &facts->oxidiser_row};
    for (int k = 0; k < 2; k++) {
        put(&b, "  \"%s\": {\"name\": ", roles[k]);
        put_string(&b, names[k]);
        put(&b, ", \"fuel_csv\": {\"N\": ");
        put_number(&b, rows[k]->N);
        put(&b, ", \"A\": ");
        put_number(&b, rows[k]->A);
        put(&b, ", \"K\": ");
        put_number(&b, rows[k]->K);
        put(&b, ", \"Density\": ");
        put_number(&b, rows[k]->Density);
        put(&b, ", \"cpropep\": %d}, \"propellant\": ", (int)rows[k]->cpropep);
        if (facts->described) {
            size_t len;
            const char* line = describe_line(facts, k, &len);
            // The description is already a JSON object, so it is inserted as it is; put_string
            // would turn it into a quoted string.
            put(&b, "%.*s", (int)len, line);
        } else {
            put(&b, "null");
        }
        put(&b, "},\n");
    }
    put(&b, "  \"grid\": {\"order\": \"OF outer, CP inner\", \"OF\": [");
    for (int i = 0; i < OF_COUNT; i++) {
        put(&b, i > 0 ? ", " : "");
        put_number(&b, OFvector[i]);
    }
    put(&b, "], \"CP_psi\": [");
    for (int j = 0; j < CP_COUNT; j++) {
        put(&b, j > 0 ? ", " : "");
        put_number(&b, CPvector[j]);
    }
    put(&b, "]},\n");
    put(&b,
        "  \"record\": {\"bytes\": %d, \"count\": %d, \"byte_order\": \"little-endian\", "
        "\"type\": \"IEEE 754 binary64\", \"fields\": [\n",
        (int)RECORD_BYTES, (int)POINT_COUNT);
    // Must follow the order of perf_point, since the offset printed below is 8 * k: Isp, the
    // fourth field, has k = 3 and offset 24.
    static const char* const fields[7][3] = {
        {"OF", "", "oxidiser-to-fuel mass ratio"},
        {"CP", "psi", "chamber pressure"},
        {"NZR", "", "nozzle area ratio as the calculator was given it"},
        {"Isp", "s", "specific impulse, exit velocity over g0 = 9.80665 m/s^2"},
        {"Cs", "ft/s", "characteristic velocity C*"},
        {"Cf", "", "thrust coefficient, exit velocity over C*"},
        {"Ep", "atm", "exit pressure"},
    };
    for (int k = 0; k < 7; k++)
        put(&b, "    {\"name\": \"%s\", \"offset\": %d, \"unit\": \"%s\", \"meaning\": \"%s\"}%s\n",
            fields[k][0], 8 * k, fields[k][1], fields[k][2], k < 6 ? "," : "");
    put(&b, "  ]},\n  \"calculator_files\": [");
    for (int k = 0; k < facts->file_count; k++) {
        put(&b, "%s{\"path\": ", k > 0 ? ", " : "");
        put_string(&b, facts->files[k].path);
        if (facts->files[k].has_crc)
            put(&b, ", \"bytes\": %lld, \"crc32\": \"%08x\"}", facts->files[k].bytes,
                facts->files[k].crc);
        else
            put(&b, ", \"bytes\": %lld, \"modified\": \"%s\"}", facts->files[k].bytes,
                facts->files[k].modified);
    }
    put(&b, "],\n");
    if (!facts->described) {
        put(&b, "  \"propellants_error\": ");
        put_string(&b, facts->describe);
        put(&b, ",\n");
    }
    put(&b, "  \"summary\": [\n");
    char summary[4096];
    // The same text as in the other outputs, with no prefix. If it overflows these 4096 bytes the
    // whole JSON is given up, however much room out has.
    const size_t n = notes_summary(run, facts, "", summary, sizeof summary);
    if (n == 0)
        return 0;
    // Cuts the summary in place into one JSON string per line. notes_summary ends its last line
    // with a newline too, so strchr finds one for each line.
    for (char* p = summary; *p != '\0';) {
        char* end = strchr(p, '\n');
        *end = '\0';
        put(&b, "    ");
        put_string(&b, p);
        // end[1] is the null after the last line, which gets no comma because JSON allows none
        // before the closing bracket.
        put(&b, "%s\n", end[1] != '\0' ? "," : "");
        p = end + 1;
    }
    put(&b, "  ]\n}\n");
    return b.overflow ? 0 : b.len;
}

// The extra columns of the file of every result, in the order of extra.
static const char* const extra_heading[EXTRA_COUNT] = {"T chamber (K)",
                                                       "T throat (K)",
                                                       "T exit (K)",
                                                       "M chamber (g/mol)",
                                                       "M throat (g/mol)",
                                                       "M exit (g/mol)",
                                                       "Cp chamber (kJ/(kg K))",
                                                       "Cp throat (kJ/(kg K))",
                                                       "Cp exit (kJ/(kg K))",
                                                       "gamma chamber",
                                                       "gamma throat",
                                                       "gamma exit",
                                                       "a chamber (m/s)",
                                                       "a throat (m/s)",
                                                       "a exit (m/s)",
                                                       "condensed chamber (kg/kg)",
                                                       "condensed throat (kg/kg)",
                                                       "condensed exit (kg/kg)",
                                                       "Mach exit",
                                                       "vacuum Isp (s)"};

// Writes the summary as "# " lines, then a heading, then one row for each grid point. Returns the
// length, or 0 when it does not fit.
size_t all_results_csv(const run_context* run, const table_facts* facts, char* out, size_t size) {
    text_buf b = {out, size, 0, 0};
    const size_t n = notes_summary(run, facts, "# ", out, size);
    if (n == 0)
        return 0;
    // notes_summary wrote straight into out through its own text_buf; taking over its length makes
    // the table continue after it instead of overwriting it.
    b.len = n;
    // These seven headings and then extra_heading must stay in the order in which the row loop
    // prints the values.
    put(&b, "OF,CP (psi),NZR,Isp (s),Cs (ft/s),Cf,Ep (atm)");
    for (int k = 0; k < EXTRA_COUNT; k++)
        put(&b, ",%s", extra_heading[k]);
    put(&b, "\n");
    // Rows come in record order: CP changes from row to row, OF after each full set of pressures.
    for (int r = 0; r < POINT_COUNT; r++) {
        const perf_point* p = &run->data[r];
        // Ten significant digits, so values are rounded for reading: 1/3 prints as 0.3333333333.
        // The exact binary64 values are those in run->data.
        put(&b, "%.10g,%.10g,%.10g,%.10g,%.10g,%.10g,%.10g", p->OF, p->CP, p->NZR, p->Isp, p->Cs,
            p->Cf, p->Ep);
        for (int k = 0; k < EXTRA_COUNT; k++)
            put(&b, ",%.10g", run->extra[r][k]);
        put(&b, "\n");
    }
    return b.overflow ? 0 : b.len;
}
