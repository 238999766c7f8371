// The text grid of one result: O/F down, chamber pressure across.
#ifndef PERF_VIEW_GRID_PRINT_H
#define PERF_VIEW_GRID_PRINT_H

#include <string>

#include "results.h"
#include "table_file.h"

namespace perf_view {

// The whole grid as printed, heading lines included; `file_name` is shown in
// the first line.
std::string format_grid(const perf_table& t, result r, const std::string& file_name);

}  // namespace perf_view

#endif
