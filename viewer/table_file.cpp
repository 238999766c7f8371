#include "table_file.h"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

namespace perf_view {

const std::array<double, of_count> of_values = {
    1.0, 1.5, 2.0, 2.5, 3.0, 3.5, 4.0, 4.5, 5.0, 5.5, 6.0, 6.5, 7.0,
    7.5, 8.0, 8.5, 9.0, 9.5, 10.0, 10.5, 11.0, 12.0, 15.0, 20.0, 100.0};

const std::array<double, cp_count> cp_values = {
    30, 50, 75, 100, 125, 150, 175, 200, 250, 300, 350, 400, 450, 500, 600, 700, 800};

namespace {

// Little-endian binary64 at `p`, independent of the host's byte order.
double load_le_double(const unsigned char* p) {
  std::uint64_t bits = 0;
  for (int k = 7; k >= 0; --k) bits = (bits << 8) | p[k];
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

std::string record_place(int r) {
  return "record " + std::to_string(r) + " (byte " + std::to_string(r * record_bytes) + ")";
}

// Exact equality, with -0.0 and 0.0 alike and NaN equal to nothing; the
// grid values and a NZR read back from the same file are bit-for-bit copies.
bool same(double a, double b) { return a == b; }

std::string size_reason(const std::string& size) {
  return "not a table file: " + size + " bytes, a table has " + std::to_string(table_bytes);
}

}  // namespace

std::string exact_number(double value) {
  char text[40];
  for (int digits = 15; digits <= 17; ++digits) {
    std::snprintf(text, sizeof text, "%.*g", digits, value);
    if (!std::isfinite(value) || std::strtod(text, nullptr) == value) break;
  }
  return text;
}

bool decode_table(const std::string& bytes, perf_table& table, std::string& why) {
  if (bytes.size() != table_bytes) {
    why = size_reason(std::to_string(bytes.size()));
    return false;
  }
  const auto* base = reinterpret_cast<const unsigned char*>(bytes.data());
  for (int r = 0; r < record_count; ++r) {
    const unsigned char* p = base + r * record_bytes;
    perf_point& pt = table.points[r];
    pt.OF = load_le_double(p);
    pt.CP = load_le_double(p + 8);
    pt.NZR = load_le_double(p + 16);
    pt.Isp = load_le_double(p + 24);
    pt.Cs = load_le_double(p + 32);
    pt.Cf = load_le_double(p + 40);
    pt.Ep = load_le_double(p + 48);
  }
  for (int r = 0; r < record_count; ++r) {
    const perf_point& pt = table.points[r];
    const double of = of_values[r / cp_count];
    const double cp = cp_values[r % cp_count];
    if (!same(pt.OF, of)) {
      why = "not a table file: " + record_place(r) + " has OF " + exact_number(pt.OF) +
            ", expected " + exact_number(of);
      return false;
    }
    if (!same(pt.CP, cp)) {
      why = "not a table file: " + record_place(r) + " has CP " + exact_number(pt.CP) +
            ", expected " + exact_number(cp);
      return false;
    }
    if (!same(pt.NZR, table.points[0].NZR)) {
      why = "not a table file: " + record_place(r) + " has NZR " + exact_number(pt.NZR) +
            ", record 0 has " + exact_number(table.points[0].NZR);
      return false;
    }
  }
  return true;
}

bool read_table(const std::string& path, perf_table& table, std::string& message) {
  const bool from_stdin = path == "-";
  const std::string name = from_stdin ? "standard input" : path;
  std::FILE* f = from_stdin ? stdin : std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    message = name + ": cannot open: " + std::strerror(errno);
    return false;
  }
  // A regular file's size tells at once whether it can be a table; anything
  // else (a pipe, say) is read one byte past the table size, so that a
  // longer stream is seen as such without reading all of it.
  struct stat st;
  std::string why;
  std::string bytes;
  if (fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode) &&
      static_cast<std::uintmax_t>(st.st_size) != table_bytes) {
    why = size_reason(std::to_string(st.st_size));
  } else {
    bytes.assign(table_bytes + 1, '\0');
    errno = 0;
    const std::size_t got = std::fread(&bytes[0], 1, bytes.size(), f);
    if (std::ferror(f) != 0) {
      message = name + ": cannot read: " + std::strerror(errno);
      if (!from_stdin) std::fclose(f);
      return false;
    }
    bytes.resize(got);
    if (got > table_bytes) why = size_reason("more than " + std::to_string(table_bytes));
  }
  if (!from_stdin) std::fclose(f);
  if (why.empty() && decode_table(bytes, table, why)) return true;
  message = name + ": " + why;
  return false;
}

}  // namespace perf_view
