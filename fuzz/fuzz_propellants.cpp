// Fuzz target: the calculator's propellant-list reader, parse_propellants,
// over arbitrary "propellants.csv" text. A list it accepts must hold rows
// the report and the solver can use; a list it refuses gets one line of
// error text naming the file and line.
#include <stdint.h>

#include <cmath>
#include <set>
#include <string>

#include "fuzz_util.h"
#include "propellants.h"

namespace {

const char *const file_name = "propellants.csv";

// The elements the check accepts: a fixed set in place of the data file.
bool known_element(const std::string &symbol)
{
    static const std::set<std::string> known = {"C", "H", "O", "N", "Al", "Cl", "F", "S", "B"};
    return known.count(symbol) != 0;
}

void check_row(const PropellantInfo &p)
{
    FUZZ_CHECK(p.number > 0);
    FUZZ_CHECK(!p.name.empty() && p.name.size() <= 48);
    for (size_t i = 0; i < p.name.size(); i++) {
        const unsigned char c = static_cast<unsigned char>(p.name[i]);
        FUZZ_CHECK(c >= 32 && c <= 126 && !(c >= 'a' && c <= 'z'));
        FUZZ_CHECK(!(c == ' ' && i > 0 && p.name[i - 1] == ' '));
    }
    // The report sets the name column off by runs of two blanks: the name
    // must not start or end with a blank.
    FUZZ_CHECK(p.name.front() != ' ' && p.name.back() != ' ');
    FUZZ_CHECK(!p.formula.empty());
    for (size_t i = 0; i < p.formula.size(); i++) {
        FUZZ_CHECK(known_element(p.formula[i].symbol));
        FUZZ_CHECK(std::isfinite(p.formula[i].count) && p.formula[i].count > 0.0);
        for (size_t k = 0; k < i; k++)
            FUZZ_CHECK(p.formula[k].symbol != p.formula[i].symbol);
    }
    FUZZ_CHECK(p.formula_text.size() <= 120);
    FUZZ_CHECK(p.formula_text.find('\n') == std::string::npos);
    FUZZ_CHECK(std::isfinite(p.dhf_kj_mol));
    FUZZ_CHECK(std::isfinite(p.density_g_cm3) && p.density_g_cm3 > 0.0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size)
{
    const std::string text(reinterpret_cast<const char *>(bytes), size);
    PropellantTable table;
    std::string error;

    if (parse_propellants(text, file_name, known_element, table, error)) {
        for (size_t i = 0; i < table.rows.size(); i++) {
            check_row(table.rows[i]);
            FUZZ_CHECK(table.find(table.rows[i].number) == &table.rows[i]);
        }
    } else {
        pt_fuzz::check_file_line_error(file_name, error);
    }
    return 0;
}
