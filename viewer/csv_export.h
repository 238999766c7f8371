// All records of a table as comma-separated text.
#ifndef PERF_VIEW_CSV_EXPORT_H
#define PERF_VIEW_CSV_EXPORT_H

#include <string>
#include <vector>

#include "table_file.h"

namespace perf_view {

// The heading row, with units where a field has one.
extern const char csv_heading[];

// The text of a CSV value: 10 significant digits ("%.10g"), as the
// calculator prints its results.
std::string csv_number(double value);

// The comment lines ("# " and the line) of the facts of a table's notes,
// then the heading row and one row per record in file order, each value
// with csv_number.
std::string format_csv(const perf_table& t, const std::vector<std::string>& facts = {});

}  // namespace perf_view

#endif
