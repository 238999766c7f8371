#include "numbers.h"

#include <algorithm>
#include <charconv>
#include <system_error>

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Whether a decimal that std::from_chars found out of range lies below 1,
// and so is too small for a double rather than too large: whether the
// decimal exponent of its first significant digit is below 0.
// significand: its digits and point, a digit other than 0 among them;
// exponent: the digits after the "e" with their sign, or empty.
bool below_one(std::string_view significand, std::string_view exponent) {
    const std::size_t point = std::min(significand.find('.'), significand.size());
    const std::size_t first = significand.find_first_not_of("0.");
    // The place of that digit: 0 the units, 1 the tens, -1 the tenths.
    const long long place = first < point ? static_cast<long long>(point - first) - 1
                                          : -static_cast<long long>(first - point);
    if (exponent.empty())
        return place < 0;
    if (exponent.front() == '+')
        exponent.remove_prefix(1);
    long long e = 0;
    if (std::from_chars(exponent.data(), exponent.data() + exponent.size(), e).ec != std::errc())
        return exponent.front() == '-';  // an exponent past 10^18 decides alone
    return place + e < 0;
}

}  // namespace

bool parse_decimal(std::string_view word, double& value) {
    // std::from_chars reads the decimals of this grammar, and besides them
    // "inf", "infinity" and "nan", but no leading "+": after the sign there
    // must be a digit or the point.
    const std::size_t sign = !word.empty() && (word[0] == '+' || word[0] == '-') ? 1 : 0;
    if (word.size() == sign || !(is_digit(word[sign]) || word[sign] == '.'))
        return false;
    const char* const first = word.data() + (word[0] == '+' ? 1 : 0);
    const char* const end = word.data() + word.size();
    double v = 0.0;
    const std::from_chars_result r = std::from_chars(first, end, v);
    if (r.ptr != end)  // not a number, or one with something after it
        return false;
    if (r.ec == std::errc()) {
        value = v;
        return true;
    }
    // Out of range: a decimal too small for a double is its zero, as strtod
    // reads it; one too large is refused.
    const std::size_t e = word.find_first_of("eE");
    const std::string_view significand =
        word.substr(sign, e == std::string_view::npos ? e : e - sign);
    const std::string_view exponent =
        e == std::string_view::npos ? std::string_view() : word.substr(e + 1);
    if (r.ec != std::errc::result_out_of_range || !below_one(significand, exponent))
        return false;
    value = word[0] == '-' ? -0.0 : 0.0;
    return true;
}

bool parse_positive_int(std::string_view word, int& value) {
    const char* const end = word.data() + word.size();
    int v = 0;
    // One to ten characters, the first a digit (std::from_chars would take
    // a leading "-").
    if (word.empty() || word.size() > 10 || !is_digit(word.front()))
        return false;
    const std::from_chars_result r = std::from_chars(word.data(), end, v);
    if (r.ec != std::errc() || r.ptr != end || v <= 0)
        return false;
    value = v;
    return true;
}
