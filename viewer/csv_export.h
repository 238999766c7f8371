// All records of a table as comma-separated text.
#ifndef PERF_VIEW_CSV_EXPORT_H
#define PERF_VIEW_CSV_EXPORT_H

#include <string>

#include "table_file.h"

namespace perf_view {

// The heading row, with units where a field has one.
extern const char csv_heading[];

// Heading row and one row per record in file order; every number is written
// so that it reads back as exactly the stored value.
std::string format_csv(const perf_table& t);

}  // namespace perf_view

#endif
