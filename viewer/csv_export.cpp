/*
 * Builds the CSV text in memory and leaves writing it to the caller; without facts the text starts
 * at the heading row.
 */
#include "csv_export.h"

#include <cstdio>

namespace perf_view {

const char csv_heading[] = "OF,CP (psi),NZR,Isp (s),Cs (ft/s),Cf,Ep (atm)";

std::string csv_number(double value) {
    // Ten significant digits take at most 17 characters, as in -1.234567891e-308, so 40 bytes hold
    // any double.
    char text[40];
    std::snprintf(text, sizeof text, "%.10g", value);
    return text;
}

std::string format_csv(const perf_table& t, const std::vector<std::string>& facts) {
    std::string out;
    for (const std::string& line : facts)
        out += "# " + line + '\n';
    out += csv_heading;
    out += '\n';
    for (const perf_point& p : t.file.records) {
        out += csv_number(p.of) + ',' + csv_number(p.cp) + ',' + csv_number(p.nzr) + ','
               + csv_number(p.isp) + ',' + csv_number(p.cs) + ',' + csv_number(p.cf) + ','
               + csv_number(p.ep) + '\n';
    }
    return out;
}

}  // namespace perf_view
