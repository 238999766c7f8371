/*
 * Loads a table from a named file or standard input through the pt_table functions, turning their
 * error text into one message, and prints doubles so that they read back unchanged.
 */
#include "table_file.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace perf_view {

std::string exact_number(double value) {
    char text[40];
    // 17 significant digits always identify a binary64 value; 0.1 stops at 15, while 0.1 + 0.2
    // needs all 17 (0.30000000000000004).
    for (int digits = 15; digits <= 17; ++digits) {
        std::snprintf(text, sizeof text, "%.*g", digits, value);
        // NaN never equals itself, so non-finite values leave on the first pass.
        if (!std::isfinite(value) || std::strtod(text, nullptr) == value)
            break;
    }
    return text;
}

bool read_table(const std::string& path, perf_table& table, std::string& message) {
    char error[256];
    if (path != "-") {
        if (pt_table_read(path.c_str(), &table.file, error, sizeof error) == 0)
            return true;
        // Used without a prefix, unlike the decode error below, which gets the stream's name here.
        message = error;
        return false;
    }
    // Standard input is read to one byte past the table size, so that a
    // longer stream is seen as such without reading all of it.
    const std::string name = "standard input";
    std::string bytes(PT_TABLE_BYTES + 1, '\0');
    // Cleared so that strerror cannot report an earlier call's error.
    errno = 0;
    const std::size_t got = std::fread(&bytes[0], 1, bytes.size(), stdin);
    if (std::ferror(stdin) != 0) {
        message = name + ": cannot read: " + std::strerror(errno);
        return false;
    }
    if (got > PT_TABLE_BYTES) {
        message = name + ": not a table file: more than " + std::to_string(PT_TABLE_BYTES)
                  + " bytes, a table has " + std::to_string(PT_TABLE_BYTES);
        return false;
    }
    if (pt_table_decode(bytes.data(), got, &table.file, error, sizeof error) == 0)
        return true;
    message = name + ": " + error;
    return false;
}

}  // namespace perf_view
