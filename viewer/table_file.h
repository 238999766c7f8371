// Reading a performance table file: 425 records of seven little-endian
// binary64 values on the fixed grid of 25 O/F ratios by 17 chamber pressures.
#ifndef PERF_VIEW_TABLE_FILE_H
#define PERF_VIEW_TABLE_FILE_H

#include <array>
#include <cstddef>
#include <string>

namespace perf_view {

constexpr int of_count = 25;
constexpr int cp_count = 17;
constexpr int record_count = of_count * cp_count;
constexpr std::size_t record_bytes = 7 * 8;
constexpr std::size_t table_bytes = record_count * record_bytes;  // 23,800

// O/F ratios (rows) and chamber pressures in psi (columns) of every table.
extern const std::array<double, of_count> of_values;
extern const std::array<double, cp_count> cp_values;

// One grid point, the seven fields in file order.
struct perf_point {
  double OF;   // oxidiser-to-fuel mass ratio
  double CP;   // chamber pressure, psi
  double NZR;  // nozzle area ratio
  double Isp;  // specific impulse, s
  double Cs;   // characteristic velocity C*, ft/s
  double Cf;   // thrust coefficient
  double Ep;   // exit pressure, atm
};

struct perf_table {
  std::array<perf_point, record_count> points;

  // Record of O/F index i and pressure index j.
  const perf_point& at(int i, int j) const { return points[i * cp_count + j]; }
  double area_ratio() const { return points[0].NZR; }
};

// Decodes and checks a whole file image. On failure returns false and sets
// `why` to a one-line reason (without the program or file name).
bool decode_table(const std::string& bytes, perf_table& table, std::string& why);

// Reads and checks the table file at `path`, or standard input for "-". On
// failure returns false and sets `message` to the complete one-line message,
// "PATH: reason" ("standard input: reason").
bool read_table(const std::string& path, perf_table& table, std::string& message);

// Shortest decimal text that reads back as exactly `value`.
std::string exact_number(double value);

}  // namespace perf_view

#endif
