#include "propellants.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string_view>

#include "deck.h"
#include "text_lines.h"

namespace {

// Longest name and formula text: keeps every composition line of the
// report well inside the 255 characters a reader line may hold.
constexpr std::size_t kMaxName = 48;
constexpr std::size_t kMaxFormula = 120;

using View = std::string_view;

View trim(View s) {
    std::size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
    return s.substr(b, e - b);
}

std::string str(View v) { return std::string(v); }

bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
bool is_letter(char c) { return is_upper(c) || is_lower(c); }
char to_upper(char c) { return is_lower(c) ? static_cast<char>(c - 'a' + 'A') : c; }

// Percentages of a blend must add up to 100 within this.
constexpr double kPercentTolerance = 1e-6;

std::string number_text(double v) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.10g", v);
    return buf;
}

// Checks a name; returns an empty text when it is good, else what is wrong.
std::string check_name(View name) {
    if (name.empty()) return "empty name";
    if (name.size() > kMaxName)
        return "name is longer than " + std::to_string(kMaxName) + " characters";
    for (std::size_t i = 0; i < name.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if (is_lower(static_cast<char>(c)))
            return "name \"" + str(name) + "\" is not upper case";
        if (c == '\t') return "name \"" + str(name) + "\" holds a tab";
        if (c < 32 || c > 126)
            return "name \"" + str(name) + "\" holds a character that is not printable ASCII";
        if (c == ' ' && i > 0 && name[i - 1] == ' ')
            return "name \"" + str(name) + "\" has two blanks in a row";
    }
    return std::string();
}

}  // namespace

const PropellantInfo* PropellantTable::find(int number) const {
    const auto it = index.find(number);
    return it == index.end() ? nullptr : &rows[it->second];
}

Reactant make_reactant(const PropellantInfo& propellant, double mass_g) {
    return Reactant{propellant.name, propellant.formula, propellant.dhf_kj_mol, mass_g};
}

bool propellant_components(const PropellantTable& table, const PropellantInfo& propellant,
                           std::vector<PropellantComponent>& out, std::string& error) {
    out.clear();
    if (!propellant.is_blend()) {
        out.push_back({&propellant, 1.0});
    } else {
        // Depth first over the blends, each row visited once: the rows in
        // order of first appearance, and the blends in an order where a
        // blend comes after every blend that contains it (reversed finish
        // order), through which the shares then flow.
        std::unordered_map<const PropellantInfo*, double> share;
        std::vector<const PropellantInfo*> finished;
        struct Frame {
            const PropellantInfo* row;
            std::size_t next_part;
        };
        std::vector<Frame> stack{{&propellant, 0}};
        share[&propellant] = 0.0;
        while (!stack.empty()) {
            Frame& f = stack.back();
            if (f.next_part == f.row->blend.size()) {
                finished.push_back(f.row);
                stack.pop_back();
                continue;
            }
            const PropellantInfo* part = table.find(f.row->blend[f.next_part++].number);
            if (!part || !share.emplace(part, 0.0).second) continue;
            if (part->is_blend())
                stack.push_back({part, 0});
            else
                out.push_back({part, 0.0});
        }
        share[&propellant] = 1.0;
        for (auto it = finished.rbegin(); it != finished.rend(); ++it) {
            const PropellantInfo& blend = **it;
            double total = 0.0;
            for (const BlendPart& b : blend.blend) total += b.percent;
            const double whole = share[&blend];
            for (const BlendPart& b : blend.blend)
                share[table.find(b.number)] += whole * (b.percent / total);
        }
        for (PropellantComponent& c : out) c.fraction = share[c.row];
    }
    for (const PropellantComponent& c : out)
        if (!c.row->unusable.empty()) {
            error = table.file_name + ":" + std::to_string(c.row->line) + ": " + c.row->unusable;
            out.clear();
            return false;
        }
    return true;
}

void add_reactants(const std::vector<PropellantComponent>& components, double mass_g,
                   std::vector<Reactant>& reactants) {
    for (const PropellantComponent& c : components)
        reactants.push_back(make_reactant(*c.row, mass_g * c.fraction));
}

namespace {

// Reads the words of a blend ("blend" already taken off) into the row.
// Returns an empty text when they are good, else what is wrong.
std::string read_blend(const std::vector<View>& words, View field, PropellantInfo& p) {
    if (words.size() < 3 || words.size() % 2 == 0)
        return "blend \"" + str(field) + "\" is not pairs of row number and percentage";
    double total = 0.0;
    p.formula_text = "blend";
    for (std::size_t i = 1; i < words.size(); i += 2) {
        BlendPart part{0, 0.0};
        if (!parse_positive_int(words[i], part.number))
            return "bad row number \"" + str(words[i]) + "\" in blend \"" + str(field) +
                   "\" (expected a whole number above 0)";
        const View pct = words[i + 1];
        if (pct.size() < 2 || pct.back() != '%' ||
            !parse_decimal(pct.substr(0, pct.size() - 1), part.percent) ||
            !(part.percent > 0.0) || !(part.percent <= 100.0))
            return "bad percentage \"" + str(pct) + "\" for row " + str(words[i]) +
                   " (expected a number above 0 and at most 100, followed by %)";
        if (part.number == p.number) return "blend names its own row " + str(words[i]);
        for (const BlendPart& b : p.blend)
            if (b.number == part.number)
                return "row " + str(words[i]) + " given twice in the blend";
        p.blend.push_back(part);
        total += part.percent;
        p.formula_text += ' ';
        p.formula_text += words[i];
        p.formula_text += ' ';
        p.formula_text += pct;
    }
    if (!(std::fabs(total - 100.0) <= kPercentTolerance))
        return "blend percentages add up to " + number_text(total) + ", not 100";
    return std::string();
}

// Checks the rows every blend names: each must be in the table, and no
// blend may contain itself. Returns false with the line and what is wrong.
bool check_blends(const PropellantTable& table, int& line, std::string& what) {
    for (const PropellantInfo& p : table.rows)
        for (const BlendPart& b : p.blend)
            if (!table.find(b.number)) {
                line = p.line;
                what = "blend names row " + std::to_string(b.number) +
                       ", which is not in the list";
                return false;
            }
    // Depth first from every blend: a row met again while it is still
    // being read closes a loop. 1: being read, 2: done.
    std::vector<char> state(table.rows.size(), 0);
    struct Frame {
        std::size_t row;
        std::size_t next_part;
    };
    std::vector<Frame> stack;
    for (std::size_t start = 0; start < table.rows.size(); ++start) {
        if (state[start] != 0 || !table.rows[start].is_blend()) continue;
        stack.push_back({start, 0});
        state[start] = 1;
        while (!stack.empty()) {
            Frame& f = stack.back();
            const PropellantInfo& row = table.rows[f.row];
            if (f.next_part == row.blend.size()) {
                state[f.row] = 2;
                stack.pop_back();
                continue;
            }
            const std::size_t part = table.index.at(row.blend[f.next_part++].number);
            if (state[part] == 2) continue;
            if (state[part] == 1) {
                std::size_t k = stack.size();
                while (stack[k - 1].row != part) --k;
                std::string path;
                for (std::size_t i = k - 1; i < stack.size(); ++i)
                    path += std::to_string(table.rows[stack[i].row].number) + " -> ";
                path += std::to_string(table.rows[part].number);
                line = table.rows[part].line;
                what = "blend " + std::to_string(table.rows[part].number) +
                       " contains itself (" + path + ")";
                return false;
            }
            state[part] = 1;
            stack.push_back({part, 0});
        }
    }
    return true;
}

}  // namespace

bool parse_propellants(const std::string& text, const std::string& file_name,
                       const ElementCheck& known_element,
                       PropellantTable& table, std::string& error) {
    table = PropellantTable();
    table.file_name = file_name;
    // At most one row per line.
    const std::size_t lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
    table.rows.reserve(lines);
    table.index.reserve(lines);
    int line = 0;
    auto fail = [&](const std::string& what) {
        error = file_name + ":" + std::to_string(line) + ": " + what;
        return false;
    };
    // What known_element said of each symbol of one or two upper-case
    // letters: 0 not asked yet, 1 known, 2 unknown.
    char known[26 * 27] = {};
    bool heading_seen = false;
    std::size_t pos = 0;
    View s;
    View f[5];
    std::vector<View> words;
    std::string sym;
    while (next_line(View(text), pos, s)) {
        ++line;
        if (trim(s).empty()) continue;

        // The fields, blanks around them taken off; a sixth or later field
        // is only counted.
        std::size_t fields = 0;
        for (std::size_t start = 0;;) {
            const std::size_t at = s.find(',', start);
            if (fields < 5) f[fields] = trim(s.substr(start, at == View::npos ? View::npos : at - start));
            ++fields;
            if (at == View::npos) break;
            start = at + 1;
        }
        if (!heading_seen) {
            if (fields != 5 || f[0] != "number" || f[1] != "name" || f[2] != "formula" ||
                f[3] != "dhf_kj_mol" || f[4] != "density")
                return fail("expected the heading \"number,name,formula,dhf_kj_mol,density\"");
            heading_seen = true;
            continue;
        }
        if (fields != 5)
            return fail("expected 5 fields (number,name,formula,dhf_kj_mol,density), found " +
                        std::to_string(fields));

        PropellantInfo p;
        p.line = line;
        p.dhf_kj_mol = 0.0;
        if (!parse_positive_int(f[0], p.number))
            return fail("bad number \"" + str(f[0]) + "\" (expected a whole number above 0)");
        if (const PropellantInfo* other = table.find(p.number))
            return fail("number " + str(f[0]) + " is already used on line " +
                        std::to_string(other->line));
        const std::string bad_name = check_name(f[1]);
        if (!bad_name.empty()) return fail(bad_name);
        p.name = f[1];

        // Formula: symbol count symbol count ..., or a blend. The words are
        // the pieces between blanks, tabs at their ends taken off.
        words.clear();
        for (std::size_t start = 0;;) {
            const std::size_t at = f[2].find(' ', start);
            const View w = trim(f[2].substr(start, at == View::npos ? View::npos : at - start));
            if (!w.empty()) words.push_back(w);
            if (at == View::npos) break;
            start = at + 1;
        }
        if (words.empty()) return fail("empty formula");
        if (words[0] == "blend") {
            const std::string bad_blend = read_blend(words, f[2], p);
            if (!bad_blend.empty()) return fail(bad_blend);
        } else {
            if (words.size() % 2 != 0)
                return fail("formula \"" + str(f[2]) + "\" is not pairs of element and count");
            p.formula.reserve(words.size() / 2);
            std::size_t text_size = words.size() - 1;  // the blanks
            for (const View w : words) text_size += w.size();
            p.formula_text.reserve(text_size);
            for (std::size_t i = 0; i < words.size(); i += 2) {
                const View written = words[i];
                const bool symbol_like = (written.size() == 1 || written.size() == 2) &&
                                         is_letter(written[0]) &&
                                         (written.size() == 1 || is_letter(written[1]));
                if (!symbol_like)
                    return fail("\"" + str(written) + "\" in formula \"" + str(f[2]) +
                                "\" is not an element symbol");
                sym = written;
                for (char& c : sym) c = to_upper(c);
                double count = 0.0;
                if (!parse_decimal(words[i + 1], count) || !(count > 0.0))
                    return fail("bad count \"" + str(words[i + 1]) + "\" for " + str(written) +
                                " (expected a number above 0)");
                for (const ElementCount& e : p.formula)
                    if (e.symbol == sym)
                        return fail("element " + str(written) + " given twice in the formula");
                if (p.unusable.empty()) {
                    char& k = known[(sym[0] - 'A') * 27 + (sym.size() == 2 ? sym[1] - 'A' + 1 : 0)];
                    if (k == 0) k = known_element(sym) ? 1 : 2;
                    if (k == 2)
                        p.unusable = "unknown element " + str(written) + " in formula \"" +
                                     str(f[2]) + "\"";
                }
                p.formula.push_back({sym, count});
                if (!p.formula_text.empty()) p.formula_text += ' ';
                p.formula_text += sym;
                p.formula_text += ' ';
                p.formula_text += words[i + 1];
            }
        }
        if (p.formula_text.size() > kMaxFormula)
            return fail("formula is longer than " + std::to_string(kMaxFormula) + " characters");

        if (p.is_blend()) {
            if (!f[3].empty())
                return fail("a blend's dhf_kj_mol must be empty (its enthalpy is that of "
                            "its components), found \"" + str(f[3]) + "\"");
        } else if (!parse_decimal(f[3], p.dhf_kj_mol)) {
            return fail("bad dhf_kj_mol \"" + str(f[3]) + "\" (expected a number)");
        }
        if (!parse_decimal(f[4], p.density_g_cm3) || !(p.density_g_cm3 > 0.0))
            return fail("bad density \"" + str(f[4]) + "\" (expected a number above 0)");
        table.index.emplace(p.number, table.rows.size());
        table.rows.push_back(std::move(p));
    }
    if (!heading_seen) {
        line = line > 0 ? line : 1;
        return fail("no heading row \"number,name,formula,dhf_kj_mol,density\"");
    }
    std::string what;
    if (!check_blends(table, line, what)) return fail(what);
    return true;
}
