// Reading a performance table file: 425 records of seven little-endian
// binary64 values on the fixed grid of 25 O/F ratios by 17 chamber pressures.
// The grid, the record and the checks are the table reader's
// (perf_table/reader.h); this adds standard input and the viewer's names.
#ifndef PERF_VIEW_TABLE_FILE_H
#define PERF_VIEW_TABLE_FILE_H

#include <string>

#include "perf_table/reader.h"

namespace perf_view {

constexpr int of_count = PT_OF_COUNT;
constexpr int cp_count = PT_CP_COUNT;
constexpr int record_count = PT_RECORD_COUNT;

// O/F ratios (rows) and chamber pressures in psi (columns) of every table.
inline const double (&of_values)[of_count] = pt_of_values;
inline const double (&cp_values)[cp_count] = pt_cp_values;

// One grid point, the seven fields in file order.
using perf_point = pt_point;

struct perf_table {
    pt_table file;

    // Record of O/F index i and pressure index j.
    const perf_point& at(int i, int j) const { return file.records[i * cp_count + j]; }
    double area_ratio() const { return file.records[0].nzr; }
};

// Reads and checks the table file at `path`, or standard input for "-". On
// failure returns false and sets `message` to the complete one-line message,
// "PATH: reason" ("standard input: reason").
bool read_table(const std::string& path, perf_table& table, std::string& message);

// Shortest decimal text that reads back as exactly `value`.
std::string exact_number(double value);

}  // namespace perf_view

#endif
