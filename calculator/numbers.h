// The numbers of the calculator's text inputs (the deck, the propellant
// list, the grid mode's arguments), each read from one whole word.
#pragma once

#include <string_view>

// Reads a whole word as a decimal number: an optional sign, digits with an
// optional point among, before or after them (at least one digit), and an
// optional exponent ("e" or "E", an optional sign, one or more digits);
// nothing else (no blanks, "inf", "nan" or hexadecimal). The value is the
// double nearest to the decimal; one too small for a double reads as zero
// of its sign. Returns false, value untouched, when the word is not such a
// number or is too large for a finite double.
bool parse_decimal(std::string_view word, double& value);

// Reads a whole word of one to ten digits (no sign) as an integer above 0
// that fits an int.
bool parse_positive_int(std::string_view word, int& value);
