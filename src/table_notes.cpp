// table_notes: what a table is, written beside it.
#include "table_notes.h"

#include <errno.h>
#include <math.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>

#include "calc_run.h"
#include "perf_table.h"

#ifndef PT_VERSION
#define PT_VERSION "unknown"
#endif

uint32_t crc32_of(const void* bytes, size_t n) {
    static uint32_t table[256];
    static int made = 0;
    if (!made) {
        for (uint32_t k = 0; k < 256; k++) {
            uint32_t c = k;
            for (int b = 0; b < 8; b++)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            table[k] = c;
        }
        made = 1;
    }
    const unsigned char* p = (const unsigned char*)bytes;
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; i++)
        c = table[(c ^ p[i]) & 0xFFu] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

// Whether a line is one JSON object: "{" to "}".
static int object_line(const char* begin, const char* end) {
    return end - begin >= 2 && begin[0] == '{' && end[-1] == '}';
}

void table_facts_gather(table_facts* facts) {
    const time_t now = time(NULL);
    struct tm utc;
    if (gmtime_r(&now, &utc) == NULL
        || strftime(facts->made_utc, sizeof facts->made_utc, "%Y-%m-%dT%H:%M:%SZ", &utc) == 0)
        snprintf(facts->made_utc, sizeof facts->made_utc, "unknown");

    char cmd[128];
    snprintf(cmd, sizeof cmd, "%s/%s --describe %d %d 2>/dev/null </dev/null", CPROPEP_DIR,
             CPROPEP_PROG, (int)fuel_cpropep, (int)nitrous_cpropep);
    facts->described = 0;
    FILE* f = popen(cmd, "r");
    if (f == NULL) {
        snprintf(facts->describe, sizeof facts->describe, "cannot run %s/%s: %s", CPROPEP_DIR,
                 CPROPEP_PROG, strerror(errno));
        return;
    }
    char text[DESCRIBE_SIZE];
    size_t n = fread(text, 1, sizeof text - 1, f);
    int more = fgetc(f) != EOF;
    while (fgetc(f) != EOF) {
    }
    const int status = pclose(f);
    text[n] = '\0';
    // Three lines of one object each: the calculator, the fuel, the oxidiser.
    int lines = 0, good = !more && n > 0 && text[n - 1] == '\n' && strlen(text) == n;
    for (const char* p = text; good && *p != '\0';) {
        const char* end = strchr(p, '\n');
        good = object_line(p, end);
        lines++;
        p = end + 1;
    }
    if (status != 0 || !good || lines != 3) {
        snprintf(facts->describe, sizeof facts->describe,
                 "%s/%s --describe gave no description (exit status %d): a calculator without "
                 "it, or no calculator",
                 CPROPEP_DIR, CPROPEP_PROG,
                 status == -1        ? -1
                 : WIFEXITED(status) ? WEXITSTATUS(status)
                                     : 128);
        return;
    }
    memcpy(facts->describe, text, n + 1);
    facts->described = 1;
}

// Appending text to a bounded buffer; a text that does not fit marks the
// buffer as overflowed.
struct text_buf {
    char* at;
    size_t size, len;
    int overflow;
};

static void put(text_buf* b, const char* format, ...) __attribute__((format(printf, 2, 3)));
static void put(text_buf* b, const char* format, ...) {
    if (b->overflow)
        return;
    va_list ap;
    va_start(ap, format);
    const int n = vsnprintf(b->at + b->len, b->size - b->len, format, ap);
    va_end(ap);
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
    for (const unsigned char* p = (const unsigned char*)text; *p != '\0'; p++) {
        if (*p == '"' || *p == '\\') {
            put(b, "\\%c", *p);
        } else if (*p < 0x20 || *p == 0x7F) {
            put(b, "\\u%04x", *p);
        } else if (*p < 0x80) {
            put(b, "%c", *p);
        } else {
            int len = (*p & 0xE0) == 0xC0   ? 2
                      : (*p & 0xF0) == 0xE0 ? 3
                      : (*p & 0xF8) == 0xF0 ? 4
                                            : 0;
            int ok = len > 0;
            for (int k = 1; ok && k < len; k++)
                ok = (p[k] & 0xC0) == 0x80;
            if (!ok) {
                put(b, "\\ufffd");
                continue;
            }
            put(b, "%.*s", len, (const char*)p);
            p += len - 1;
        }
    }
    put(b, "\"");
}

// The shortest text of a binary64 that reads back as itself.
static void put_number(text_buf* b, double v) {
    char text[40];
    if (!isfinite(v)) {
        put(b, "null");
        return;
    }
    for (int digits = 15; digits <= 17; digits++) {
        snprintf(text, sizeof text, "%.*g", digits, v);
        if (strtod(text, NULL) == v)
            break;
    }
    put(b, "%s", text);
}

// Line k (0: the calculator, 1: the fuel, 2: the oxidiser) of the
// description, without its line end.
static const char* describe_line(const table_facts* facts, int k, size_t* len) {
    const char* p = facts->describe;
    for (int i = 0; i < k; i++)
        p = strchr(p, '\n') + 1;
    *len = (size_t)(strchr(p, '\n') - p);
    return p;
}

// The text of a top-level string member of a description line (the first
// occurrence of the key: the line's own members come before its
// components), into out; "" when there is none.
static void describe_text(const char* line, size_t len, const char* key, char* out, size_t size) {
    char pattern[64];
    snprintf(pattern, sizeof pattern, "\"%s\":", key);
    out[0] = '\0';
    const char* p = strstr(line, pattern);
    if (p == NULL || p >= line + len)
        return;
    p += strlen(pattern);
    if (*p == '"') {
        const char* end = strchr(p + 1, '"');
        if (end != NULL)
            snprintf(out, size, "%.*s", (int)(end - p - 1), p + 1);
    } else {
        const char* end = p + strcspn(p, ",}");
        snprintf(out, size, "%.*s", (int)(end - p), p);
    }
}

static const char* model_description(int m) {
    return m == MODEL_SHIFTING ? "shifting equilibrium"
           : m == MODEL_THROAT ? "frozen at the throat"
                               : "frozen at the chamber composition";
}

static void crc_text(char out[16], const void* bytes, size_t n) {
    snprintf(out, 16, "%08x", crc32_of(bytes, n));
}

size_t notes_summary(const table_facts* facts, const char* prefix, char* out, size_t size) {
    text_buf b = {out, size, 0, 0};
    char crc[16];
    crc_text(crc, data, TABLE_BYTES);
    const char* base = strrchr(facts->table_path, '/');
    base = base == NULL ? facts->table_path : base + 1;
    put(&b, "%stable: %s, %d bytes, CRC-32 %s\n", prefix, base, (int)TABLE_BYTES, crc);
    const char* roles[2] = {"fuel", "oxidiser"};
    const char* names[2] = {facts->fuel, oxidiser_name};
    const int numbers[2] = {(int)fuel_cpropep, (int)nitrous_cpropep};
    for (int k = 0; k < 2; k++) {
        put(&b, "%s%s: %s, propellant %d", prefix, roles[k], names[k], numbers[k]);
        if (facts->described) {
            size_t len;
            const char* line = describe_line(facts, k + 1, &len);
            char name[256], formula[256], h[64];
            describe_text(line, len, "name", name, sizeof name);
            describe_text(line, len, "formula", formula, sizeof formula);
            describe_text(line, len, "enthalpy_kj_kg", h, sizeof h);
            put(&b, " %s (%s), %s kJ/kg as fed", name, formula, h);
        }
        put(&b, "\n");
    }
    put(&b, "%smodel: %s (%s)\n", prefix, model_name(model), model_description(model));
    put(&b, "%sarea ratio: ", prefix);
    put_number(&b, facts->nzr);
    put(&b, "\n");
    put(&b, "%smade: %s by perf_table %s (%s)", prefix, facts->made_utc, PT_VERSION,
        exec_mode ? "one calculator run per point" : "the grid script ./runcp");
    if (facts->described) {
        size_t len;
        const char* line = describe_line(facts, 0, &len);
        char version[64];
        describe_text(line, len, "version", version, sizeof version);
        put(&b, " with cpropep %s", version);
        // The data files' CRC-32, in the line's order.
        for (const char* p = strstr(line, "\"file\":\""); p != NULL && p < line + len;
             p = strstr(p + 1, "\"file\":\"")) {
            char file[64], c[16];
            describe_text(p, len - (size_t)(p - line), "file", file, sizeof file);
            describe_text(p, len - (size_t)(p - line), "crc32", c, sizeof c);
            put(&b, ", %s CRC-32 %s", file, c);
        }
    } else {
        put(&b, "; %s", facts->describe);
    }
    put(&b, "\n");
    return b.overflow ? 0 : b.len;
}

size_t notes_json(const table_facts* facts, char* out, size_t size) {
    text_buf b = {out, size, 0, 0};
    char crc[16];
    crc_text(crc, data, TABLE_BYTES);
    const char* base = strrchr(facts->table_path, '/');
    base = base == NULL ? facts->table_path : base + 1;
    put(&b, "{\n  \"notes\": \"perf_table table notes\",\n  \"notes_version\": 1,\n");
    put(&b, "  \"table\": {\"file\": ");
    put_string(&b, base);
    put(&b, ", \"bytes\": %d, \"crc32\": \"%s\"},\n", (int)TABLE_BYTES, crc);
    put(&b, "  \"made_utc\": \"%s\",\n", facts->made_utc);
    put(&b, "  \"tool\": {\"name\": \"perf_table\", \"version\": \"%s\", \"mode\": \"%s\"},\n",
        PT_VERSION, exec_mode ? "per point" : "grid script");
    put(&b,
        "  \"model\": {\"name\": \"%s\", \"description\": \"%s\", \"calculator_problem\": "
        "\"%s\"},\n",
        model_name(model), model_description(model),
        model == MODEL_SHIFTING ? "EQ"
        : model == MODEL_THROAT ? "FR +freeze_at throat"
                                : "FR");
    put(&b, "  \"area_ratio\": ");
    put_number(&b, facts->nzr);
    put(&b, ",\n  \"area_ratio_given\": ");
    put_string(&b, facts->nzr_text);
    put(&b, ",\n");
    const char* roles[2] = {"fuel", "oxidiser"};
    const char* names[2] = {facts->fuel, oxidiser_name};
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
            const char* line = describe_line(facts, k + 1, &len);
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
    put(&b, "  ]},\n  \"calculator\": ");
    if (facts->described) {
        size_t len;
        const char* line = describe_line(facts, 0, &len);
        put(&b, "%.*s", (int)len, line);
    } else {
        put(&b, "{\"error\": ");
        put_string(&b, facts->describe);
        put(&b, "}");
    }
    put(&b, ",\n  \"summary\": [\n");
    char summary[4096];
    const size_t n = notes_summary(facts, "", summary, sizeof summary);
    if (n == 0)
        return 0;
    for (char* p = summary; *p != '\0';) {
        char* end = strchr(p, '\n');
        *end = '\0';
        put(&b, "    ");
        put_string(&b, p);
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

size_t all_results_csv(const table_facts* facts, char* out, size_t size) {
    text_buf b = {out, size, 0, 0};
    const size_t n = notes_summary(facts, "# ", out, size);
    if (n == 0)
        return 0;
    b.len = n;
    put(&b, "OF,CP (psi),NZR,Isp (s),Cs (ft/s),Cf,Ep (atm)");
    for (int k = 0; k < EXTRA_COUNT; k++)
        put(&b, ",%s", extra_heading[k]);
    put(&b, "\n");
    for (int r = 0; r < POINT_COUNT; r++) {
        const perf_point* p = &data[r];
        put(&b, "%.10g,%.10g,%.10g,%.10g,%.10g,%.10g,%.10g", p->OF, p->CP, p->NZR, p->Isp, p->Cs,
            p->Cf, p->Ep);
        for (int k = 0; k < EXTRA_COUNT; k++)
            put(&b, ",%.10g", extra[r][k]);
        put(&b, "\n");
    }
    return b.overflow ? 0 : b.len;
}
