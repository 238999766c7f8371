/*
 * Lays out one result as a text grid in two passes. The first turns the pressures, the values and
 * the best O/F ratios into strings and finds the longest of them. The second pads them all to that
 * common width, so that the columns line up whatever the size of the numbers. The text is
 * returned, not printed.
 */
#include "grid_print.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace perf_view {

namespace {

// The value as the format prints it, however many digits that takes (a "%.1f"
// of 1e300 has more than 300).
std::string formatted(const char* format, double v) {
    char small[64];
    const int n = std::snprintf(small, sizeof small, format, v);
    if (n < 0)
        return "?";
    // The count leaves out the terminator: 63 characters still fit in the 64 bytes, 64 need the
    // second call.
    if (static_cast<std::size_t>(n) < sizeof small)
        return small;
    std::string text(static_cast<std::size_t>(n) + 1, '\0');
    std::snprintf(&text[0], text.size(), format, v);
    // Drops the extra character that made room for the terminator.
    text.resize(static_cast<std::size_t>(n));
    return text;
}

std::string right(const std::string& s, std::size_t width) {
    return s.size() >= width ? s : std::string(width - s.size(), ' ') + s;
}

// Appends a line without the blanks that an empty last mark would leave.
void add_line(std::string& out, std::string line) {
    // For a line of blanks only, find_last_not_of gives npos, and npos + 1 wraps to 0, so the
    // whole line is erased.
    line.erase(line.find_last_not_of(' ') + 1);
    out += line;
    out += '\n';
}

}  // namespace

std::string format_grid(const perf_table& t, result r, const std::string& file_name) {
    const result_info& ri = info(r);
    std::vector<int> best(cp_count);
    for (int j = 0; j < cp_count; ++j)
        best[j] = best_of_index(t, r, j);

    std::vector<std::string> cells(record_count);
    std::vector<std::string> best_cells(cp_count);
    std::vector<std::string> heads(cp_count);
    std::size_t width = 0;
    for (int j = 0; j < cp_count; ++j) {
        heads[j] = formatted("%.0f", cp_values[j]);
        width = std::max(width, heads[j].size());
        // A column without a single comparable value has no best O/F: "-".
        best_cells[j] = best[j] >= 0 ? formatted("%.1f", of_values[best[j]]) : "-";
        width = std::max(width, best_cells[j].size());
        for (int i = 0; i < of_count; ++i) {
            // One row of cp_count cells per O/F; the printing loop below must use the same index.
            std::string& c = cells[i * cp_count + j];
            c = formatted(ri.format, value(t.at(i, j), r));
            width = std::max(width, c.size());
        }
    }
    const std::size_t of_width = 6;  // "100.0" and a blank

    std::string out;
    out += "Table file: " + file_name + "\n";
    out += "Area ratio (NZR): " + exact_number(t.area_ratio()) + "\n";
    out +=
        std::string(ri.long_name) + " " + label(r) + ", O/F down, chamber pressure (psi) across\n";
    if (ri.has_best) {
        out += "* marks the best O/F at each pressure, given again in the last row\n";
    } else {
        out += std::string("No best O/F is marked: ") + ri.no_best + "\n";
    }
    out += "\n";

    std::string line = right("O/F", of_width);
    for (int j = 0; j < cp_count; ++j)
        line += " " + right(heads[j], width) + " ";
    add_line(out, line);
    for (int i = 0; i < of_count; ++i) {
        line = right(formatted("%.1f", of_values[i]), of_width);
        for (int j = 0; j < cp_count; ++j) {
            // A column is a blank, the padded value and one place for the mark. The heading and
            // the last row put a blank in that place to stay aligned. A negative best[j] equals no
            // i, so such a column gets no mark.
            line += " " + right(cells[i * cp_count + j], width) + (best[j] == i ? "*" : " ");
        }
        add_line(out, line);
    }
    if (ri.has_best) {
        line = right("best", of_width);
        for (int j = 0; j < cp_count; ++j)
            line += " " + right(best_cells[j], width) + " ";
        add_line(out, line);
    }
    return out;
}

}  // namespace perf_view
