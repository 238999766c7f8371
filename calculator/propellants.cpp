#include "propellants.h"

#include "deck.h"
#include "text_lines.h"

namespace {

// Longest name and formula text: keeps every composition line of the
// report well inside the 255 characters a reader line may hold.
constexpr std::size_t kMaxName = 48;
constexpr std::size_t kMaxFormula = 120;

std::string trim(const std::string& s) {
    std::size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
    return s.substr(b, e - b);
}

std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> out;
    std::size_t pos = 0;
    for (;;) {
        const std::size_t at = s.find(sep, pos);
        out.push_back(s.substr(pos, at == std::string::npos ? std::string::npos : at - pos));
        if (at == std::string::npos) return out;
        pos = at + 1;
    }
}

bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_lower(char c) { return c >= 'a' && c <= 'z'; }

// Checks a name; returns an empty text when it is good, else what is wrong.
std::string check_name(const std::string& name) {
    if (name.empty()) return "empty name";
    if (name.size() > kMaxName)
        return "name is longer than " + std::to_string(kMaxName) + " characters";
    for (std::size_t i = 0; i < name.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if (is_lower(static_cast<char>(c)))
            return "name \"" + name + "\" is not upper case";
        if (c == '\t') return "name \"" + name + "\" holds a tab";
        if (c < 32 || c > 126) return "name \"" + name + "\" holds a character that is not printable ASCII";
        if (c == ' ' && i > 0 && name[i - 1] == ' ')
            return "name \"" + name + "\" has two blanks in a row";
    }
    return std::string();
}

}  // namespace

const PropellantInfo* PropellantTable::find(int number) const {
    for (const PropellantInfo& p : rows)
        if (p.number == number) return &p;
    return nullptr;
}

Reactant make_reactant(const PropellantInfo& propellant, double mass_g) {
    return Reactant{propellant.name, propellant.formula, propellant.dhf_kj_mol, mass_g};
}

bool parse_propellants(const std::string& text, const std::string& file_name,
                       const ElementCheck& known_element,
                       PropellantTable& table, std::string& error) {
    table = PropellantTable();
    int line = 0;
    auto fail = [&](const std::string& what) {
        error = file_name + ":" + std::to_string(line) + ": " + what;
        return false;
    };
    bool heading_seen = false;
    std::size_t pos = 0;
    std::string s;
    while (next_line(text, pos, s)) {
        ++line;
        if (trim(s).empty()) continue;

        std::vector<std::string> f = split(s, ',');
        for (std::string& x : f) x = trim(x);
        if (!heading_seen) {
            if (f.size() != 5 || f[0] != "number" || f[1] != "name" || f[2] != "formula" ||
                f[3] != "dhf_kj_mol" || f[4] != "density")
                return fail("expected the heading \"number,name,formula,dhf_kj_mol,density\"");
            heading_seen = true;
            continue;
        }
        if (f.size() != 5)
            return fail("expected 5 fields (number,name,formula,dhf_kj_mol,density), found " +
                        std::to_string(f.size()));

        PropellantInfo p;
        p.line = line;
        if (!parse_positive_int(f[0], p.number))
            return fail("bad number \"" + f[0] + "\" (expected a whole number above 0)");
        if (const PropellantInfo* other = table.find(p.number))
            return fail("number " + f[0] + " is already used on line " +
                        std::to_string(other->line));
        const std::string bad_name = check_name(f[1]);
        if (!bad_name.empty()) return fail(bad_name);
        p.name = f[1];

        // Formula: symbol count symbol count ...
        std::vector<std::string> words;
        for (const std::string& w : split(f[2], ' '))
            if (!trim(w).empty()) words.push_back(trim(w));
        if (words.empty()) return fail("empty formula");
        if (words.size() % 2 != 0)
            return fail("formula \"" + f[2] + "\" is not pairs of element and count");
        for (std::size_t i = 0; i < words.size(); i += 2) {
            const std::string& sym = words[i];
            const bool symbol_like = (sym.size() == 1 || sym.size() == 2) && is_upper(sym[0]) &&
                                     (sym.size() == 1 || is_lower(sym[1]) || is_upper(sym[1]));
            if (!symbol_like)
                return fail("\"" + sym + "\" in formula \"" + f[2] + "\" is not an element symbol");
            double count = 0.0;
            if (!parse_decimal(words[i + 1], count) || !(count > 0.0))
                return fail("bad count \"" + words[i + 1] + "\" for " + sym +
                            " (expected a number above 0)");
            for (const ElementCount& e : p.formula)
                if (e.symbol == sym) return fail("element " + sym + " given twice in the formula");
            if (!known_element(sym))
                return fail("unknown element " + sym + " in formula \"" + f[2] + "\"");
            p.formula.push_back({sym, count});
            if (!p.formula_text.empty()) p.formula_text += ' ';
            p.formula_text += sym + ' ' + words[i + 1];
        }
        if (p.formula_text.size() > kMaxFormula)
            return fail("formula is longer than " + std::to_string(kMaxFormula) + " characters");

        if (!parse_decimal(f[3], p.dhf_kj_mol))
            return fail("bad dhf_kj_mol \"" + f[3] + "\" (expected a number)");
        if (!parse_decimal(f[4], p.density_g_cm3) || !(p.density_g_cm3 > 0.0))
            return fail("bad density \"" + f[4] + "\" (expected a number above 0)");
        table.rows.push_back(p);
    }
    if (!heading_seen) {
        line = line > 0 ? line : 1;
        return fail("no heading row \"number,name,formula,dhf_kj_mol,density\"");
    }
    return true;
}
