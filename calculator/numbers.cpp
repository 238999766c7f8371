#include "numbers.h"

#include <charconv>
#include <system_error>

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Moves at past the digits that start there.
const char* skip_digits(const char* at, const char* end) {
    while (at != end && is_digit(*at))
        ++at;
    return at;
}

// Whether a decimal that std::from_chars found out of range is too small
// rather than too large: whether the decimal exponent of its first digit
// that is not 0 is below 0. significand: the digits and the point, which
// hold a digit that is not 0; exponent: the digits of the exponent and
// their sign, or empty.
bool below_one(std::string_view significand, std::string_view exponent) {
    const std::size_t point = significand.find('.');
    const std::size_t first = significand.find_first_not_of("0.");
    // The exponent of the first digit that is not 0, without the word's
    // exponent.
    const long long own = point == std::string_view::npos || first < point
                              ? static_cast<long long>(
                                    (point == std::string_view::npos ? significand.size() : point)
                                    - first)
                                    - 1
                              : -static_cast<long long>(first - point);
    if (exponent.empty())
        return own < 0;
    if (exponent.front() == '+')
        exponent.remove_prefix(1);
    long long e = 0;
    if (std::from_chars(exponent.data(), exponent.data() + exponent.size(), e).ec != std::errc())
        return exponent.front() == '-';  // an exponent past 10^18 decides alone
    return own + e < 0;
}

}  // namespace

bool parse_decimal(std::string_view word, double& value) {
    const char* const end = word.data() + word.size();
    // The grammar first: std::from_chars would also take "inf", "nan", a
    // number followed by other characters, and it takes no "+".
    const char* at = word.data();
    const char* const sign = at;
    if (at != end && (*at == '+' || *at == '-'))
        ++at;
    const char* const significand = at;
    at = skip_digits(at, end);
    std::ptrdiff_t digits = at - significand;
    if (at != end && *at == '.') {
        const char* const fraction = at + 1;
        at = skip_digits(fraction, end);
        digits += at - fraction;
    }
    if (digits == 0)
        return false;
    const char* const significand_end = at;
    const char* exponent = end;
    if (at != end && (*at == 'e' || *at == 'E')) {
        exponent = ++at;
        if (at != end && (*at == '+' || *at == '-'))
            ++at;
        const char* const exponent_digits = at;
        at = skip_digits(at, end);
        if (at == exponent_digits)
            return false;
    }
    if (at != end)
        return false;

    const char* const first = *sign == '+' ? sign + 1 : sign;
    double v = 0.0;
    const std::from_chars_result r = std::from_chars(first, end, v);
    if (r.ec == std::errc() && r.ptr == end) {
        value = v;
        return true;
    }
    // Out of range: a decimal too small for a double is its zero, as strtod
    // reads it; one too large is refused.
    if (r.ec != std::errc::result_out_of_range
        || !below_one(std::string_view(significand,
                                       static_cast<std::size_t>(significand_end - significand)),
                      std::string_view(exponent, static_cast<std::size_t>(end - exponent))))
        return false;
    value = *sign == '-' ? -0.0 : 0.0;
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
