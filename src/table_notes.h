// table_notes: what a table is, written beside it.
//
// The notes, "<output file>.json", say what the table holds: the fuel and
// the oxidiser (their fuel-table rows and, from the calculator's propellant
// list, names, numbers, formulas, enthalpies and a blend's components), the
// model, the area ratio as recorded, the grid, the fields and their units,
// the tool's version, the size and CRC-32 of the calculator and of its data
// files, the table's own size and CRC-32
// (by which a reader tells notes that belong to it) and the time made (UTC,
// ISO 8601). Their "summary" holds the same facts as lines of text, which
// also head the file of every result (--all) as "#" lines.
#ifndef TABLE_NOTES_H
#define TABLE_NOTES_H

#include <stddef.h>
#include <stdint.h>

#include "fuel_data.h"
#include "perf_table.h"

enum { NOTES_SIZE = 16384, DESCRIBE_SIZE = 8192 };

// The facts of one run, for the notes.
struct table_facts {
    const char* table_path;  // as given on the command line
    const char* nzr_text;    // the area ratio as given
    double nzr;              // as recorded
    const char* fuel;        // as given
    fuel_info fuel_row;
    fuel_info oxidiser_row;
    char made_utc[32];  // "2025-01-02T15:53:07Z"
    // The fuel's and the oxidiser's rows of the calculator's propellant list
    // (one JSON object per line: number, name, formula, enthalpy as fed in
    // kJ/mol or null for a blend, the components with their mass
    // fractions), with a line of text for each; or why there are none.
    char describe[DESCRIBE_SIZE];
    char propellant_text[2][512];
    int described;
    // The calculator and its data files that could be read: size, CRC-32.
    // The calculator's program by its size and modification time (a CRC of
    // its megabytes would cost the table several times the grid's own
    // time), its data files by their size and CRC-32.
    struct file_digest {
        const char* path;
        uint32_t crc;
        long long bytes;
        int has_crc;
        char modified[32];
    } files[3];
    int file_count;
};

// The CRC-32 of n bytes (that of zlib and PNG), and that of bytes that
// follow others whose CRC-32 is crc.
uint32_t crc32_of(const void* bytes, size_t n);
uint32_t crc32_continue(uint32_t crc, const void* bytes, size_t n);

// Reads what the notes say of the run folder's files: the rows of the fuel
// and the oxidiser in ./cpropep/propellants.csv (a blend resolved into its
// components), and the size and CRC-32 of the calculator and its data
// files; sets the time made. The calculator itself is not run.
void table_facts_gather(const run_context* run, table_facts* facts);

// The summary lines, each ended by '\n', into out (size bytes), each line
// after the prefix ("" or "# "). Returns the length.
size_t notes_summary(const run_context* run, const table_facts* facts, const char* prefix,
                     char* out, size_t size);

// The notes as JSON into out (NOTES_SIZE bytes). Returns the length, or 0
// when they do not fit.
size_t notes_json(const run_context* run, const table_facts* facts, char* out, size_t size);

// The file of every result: the summary as "#" lines, a heading row with
// units, and one row per record of data with its extra values, each value
// with 10 significant digits. Returns the text's length written to out, or
// 0 when it does not fit.
size_t all_results_csv(const run_context* run, const table_facts* facts, char* out, size_t size);

#endif
