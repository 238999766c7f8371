// Fuzz target: the calculator's propellant-list reader, parse_propellants,
// over arbitrary "propellants.csv" text. A list it accepts must hold rows
// the report and the solver can use; a list it refuses gets one line of
// error text naming the file and line. Every row of an accepted list
// resolves into rows that are not blends, whose shares add up to 1, or is
// refused with the file and line of a row the element check does not know.
// Reading the list for a few wanted rows refuses the same lists with the
// same text and keeps exactly those rows and their blends' rows, as the
// whole list has them. A blank put before every line changes nothing.
#include <stdint.h>

#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "fuzz_util.h"
#include "propellants.h"

namespace {

const char* const file_name = "propellants.csv";

// The elements the check accepts: a fixed set in place of the data file,
// in the data's upper-case spelling.
bool known_element(const std::string& symbol) {
    static const std::set<std::string> known = {"C", "H", "O", "N", "AL", "CL", "F", "S", "B"};
    return known.count(symbol) != 0;
}

void check_row(const PropellantInfo& p) {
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
    FUZZ_CHECK(p.formula.empty() == p.is_blend());
    double percent = 0.0;
    for (size_t i = 0; i < p.blend.size(); i++) {
        FUZZ_CHECK(p.blend[i].number > 0 && p.blend[i].number != p.number);
        FUZZ_CHECK(p.blend[i].percent > 0.0 && p.blend[i].percent <= 100.0);
        percent += p.blend[i].percent;
    }
    FUZZ_CHECK(!p.is_blend() || std::fabs(percent - 100.0) < 1e-5);
    FUZZ_CHECK(!p.is_blend() || (p.unusable.empty() && p.dhf_kj_mol == 0.0));
    bool all_known = true;
    for (size_t i = 0; i < p.formula.size(); i++) {
        const std::string& symbol = p.formula[i].symbol;
        FUZZ_CHECK(!symbol.empty() && symbol.size() <= 2);
        for (char c : symbol)
            FUZZ_CHECK(c >= 'A' && c <= 'Z');
        all_known = all_known && known_element(symbol);
        FUZZ_CHECK(std::isfinite(p.formula[i].count) && p.formula[i].count > 0.0);
        for (size_t k = 0; k < i; k++)
            FUZZ_CHECK(p.formula[k].symbol != p.formula[i].symbol);
    }
    FUZZ_CHECK(p.unusable.empty() == all_known);
    FUZZ_CHECK(p.formula_text.size() <= 120);
    FUZZ_CHECK(p.formula_text.find('\n') == std::string::npos);
    FUZZ_CHECK(std::isfinite(p.dhf_kj_mol));
    FUZZ_CHECK(std::isfinite(p.density_g_cm3) && p.density_g_cm3 > 0.0);
}

// The components of one row of an accepted list.
void check_components(const PropellantTable& table, const PropellantInfo& p) {
    std::vector<PropellantComponent> parts;
    std::string error;
    if (!propellant_components(table, p, parts, error)) {
        FUZZ_CHECK(parts.empty());
        pt_fuzz::check_file_line_error(file_name, error);
        return;
    }
    FUZZ_CHECK(!parts.empty());
    double sum = 0.0;
    std::set<int> seen;
    for (const PropellantComponent& c : parts) {
        FUZZ_CHECK(c.row != nullptr && table.find(c.row->number) == c.row);
        FUZZ_CHECK(!c.row->is_blend() && c.row->unusable.empty());
        FUZZ_CHECK(c.fraction > 0.0 && c.fraction <= 1.0 + 1e-12);
        FUZZ_CHECK(seen.insert(c.row->number).second);
        sum += c.fraction;
    }
    FUZZ_CHECK(std::fabs(sum - 1.0) < 1e-9);
    if (!p.is_blend())
        FUZZ_CHECK(parts.size() == 1 && parts[0].row == &p && parts[0].fraction == 1.0);
}

}  // namespace

// The same rows with a blank before every line: the same answer and rows.
void check_blank_before_lines(const std::string& text, bool ok, const std::string& error,
                             const PropellantTable& table) {
    std::string spaced;
    for (size_t pos = 0; pos < text.size();) {
        size_t end = text.find('\n', pos);
        end = end == std::string::npos ? text.size() : end + 1;
        spaced += ' ';
        spaced.append(text, pos, end - pos);
        pos = end;
    }
    PropellantTable full;
    std::string full_error;
    FUZZ_CHECK(parse_propellants(spaced, file_name, known_element, full, full_error) == ok);
    FUZZ_CHECK(full_error == error);
    FUZZ_CHECK(full.rows.size() == table.rows.size());
    for (size_t i = 0; i < full.rows.size(); i++) {
        const PropellantInfo& p = table.rows[i];
        const PropellantInfo& q = full.rows[i];
        FUZZ_CHECK(p.number == q.number && p.name == q.name && p.formula_text == q.formula_text
                   && p.line == q.line && p.unusable == q.unusable
                   && p.formula.size() == q.formula.size() && p.blend.size() == q.blend.size());
        FUZZ_CHECK(std::memcmp(&p.dhf_kj_mol, &q.dhf_kj_mol, sizeof(double)) == 0);
        FUZZ_CHECK(std::memcmp(&p.density_g_cm3, &q.density_g_cm3, sizeof(double)) == 0);
        for (size_t k = 0; k < p.formula.size(); k++)
            FUZZ_CHECK(p.formula[k].symbol == q.formula[k].symbol
                       && std::memcmp(&p.formula[k].count, &q.formula[k].count, sizeof(double))
                              == 0);
        for (size_t k = 0; k < p.blend.size(); k++)
            FUZZ_CHECK(p.blend[k].number == q.blend[k].number
                       && std::memcmp(&p.blend[k].percent, &q.blend[k].percent, sizeof(double))
                              == 0);
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    const std::string text(reinterpret_cast<const char*>(bytes), size);
    PropellantTable table;
    std::string error;

    const bool ok = parse_propellants(text, file_name, known_element, table, error);
    check_blank_before_lines(text, ok, error, table);
    if (ok) {
        for (size_t i = 0; i < table.rows.size(); i++) {
            check_row(table.rows[i]);
            FUZZ_CHECK(table.find(table.rows[i].number) == &table.rows[i]);
            check_components(table, table.rows[i]);
        }
    } else {
        pt_fuzz::check_file_line_error(file_name, error);
    }

    // Keeping only some rows (as the calculator does, those its run names)
    // refuses the same lists with the same text, and keeps those rows and
    // the rows their blends name as the whole list has them.
    PropellantTable some;
    std::string some_error;
    const std::vector<int> wanted = {1, 2, 3, 10};
    FUZZ_CHECK(parse_propellants(text, file_name, known_element, wanted, some, some_error) == ok);
    if (!ok) {
        FUZZ_CHECK(some_error == error);
        return 0;
    }
    for (const int number : wanted)
        FUZZ_CHECK((some.find(number) != nullptr) == (table.find(number) != nullptr));
    size_t last = 0;
    for (size_t i = 0; i < some.rows.size(); i++) {
        const PropellantInfo& p = some.rows[i];
        const PropellantInfo* q = table.find(p.number);
        FUZZ_CHECK(q != nullptr && some.find(p.number) == &p);
        const size_t at = static_cast<size_t>(q - table.rows.data());
        FUZZ_CHECK(i == 0 || at > last);  // file order
        last = at;
        FUZZ_CHECK(p.name == q->name && p.formula_text == q->formula_text && p.line == q->line
                   && p.unusable == q->unusable && p.formula.size() == q->formula.size()
                   && p.blend.size() == q->blend.size());
        FUZZ_CHECK(std::memcmp(&p.dhf_kj_mol, &q->dhf_kj_mol, sizeof(double)) == 0);
        FUZZ_CHECK(std::memcmp(&p.density_g_cm3, &q->density_g_cm3, sizeof(double)) == 0);
        for (size_t k = 0; k < p.formula.size(); k++)
            FUZZ_CHECK(p.formula[k].symbol == q->formula[k].symbol
                       && std::memcmp(&p.formula[k].count, &q->formula[k].count, sizeof(double))
                              == 0);
        for (size_t k = 0; k < p.blend.size(); k++) {
            FUZZ_CHECK(p.blend[k].number == q->blend[k].number
                       && p.blend[k].percent == q->blend[k].percent);
            FUZZ_CHECK(some.find(p.blend[k].number) != nullptr);
        }
    }
    // Nothing beyond the wanted rows and their blends' rows, in turn.
    std::set<int> reach(wanted.begin(), wanted.end());
    for (bool grew = true; grew;) {
        grew = false;
        for (const PropellantInfo& p : table.rows)
            if (reach.count(p.number))
                for (const BlendPart& b : p.blend)
                    grew = reach.insert(b.number).second || grew;
    }
    for (const PropellantInfo& p : some.rows)
        FUZZ_CHECK(reach.count(p.number) != 0);
    size_t reachable = 0;
    for (const PropellantInfo& p : table.rows)
        reachable += reach.count(p.number);
    FUZZ_CHECK(some.rows.size() == reachable);
    return 0;
}
