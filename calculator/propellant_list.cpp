// Reading the propellant list: every row read and checked, then the rows
// kept turned into the table the calculator uses.
#include "propellants.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string_view>
#include <unordered_map>

#include "numbers.h"
#include "text_lines.h"

namespace {

// Longest name and formula text: keeps every composition line of the
// report well inside the 255 characters a reader line may hold.
constexpr std::size_t kMaxName = 48;
constexpr std::size_t kMaxFormula = 120;

// Percentages of a blend must add up to 100 within this.
constexpr double kPercentTolerance = 1e-6;

constexpr const char* kHeading = "number,name,formula,dhf_kj_mol,density";

using View = std::string_view;

View trim(View s) {
    std::size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t'))
        ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t'))
        --e;
    return s.substr(b, e - b);
}

std::string str(View v) { return std::string(v); }

bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || is_lower(c); }
char to_upper(char c) { return is_lower(c) ? static_cast<char>(c - 'a' + 'A') : c; }

// The "%.10g" text of a number, as the report prints its values.
std::string number_text(double v) {
    char buf[32];
    return std::string(buf,
                       std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 10).ptr);
}

// A row as reading leaves it: checked, its fields (blanks taken off) still
// views of the text.
struct Row {
    int number;
    int line;
    View name, formula, dhf, density;
    std::vector<BlendPart> blend;  // the parts of a blend, else empty
};

// The rows of the list in file order, and their positions by number.
struct Rows {
    std::vector<Row> rows;
    std::unordered_map<int, std::size_t> position;

    const Row* find(int number) const {
        const auto it = position.find(number);
        return it == position.end() ? nullptr : &rows[it->second];
    }
};

// The fields of a line, blanks around them taken off: the first five into
// f, and their number (a sixth or later field is only counted).
std::size_t split_fields(View line, View (&f)[5]) {
    std::size_t fields = 0;
    for (;;) {
        const std::size_t comma = line.find(',');
        if (fields < 5)
            f[fields] = trim(line.substr(0, comma));
        ++fields;
        if (comma == View::npos)
            return fields;
        line.remove_prefix(comma + 1);
    }
}

// Checks a name; returns an empty text when it is good, else what is wrong.
std::string check_name(View name) {
    if (name.empty())
        return "empty name";
    if (name.size() > kMaxName)
        return "name is longer than " + std::to_string(kMaxName) + " characters";
    for (std::size_t i = 0; i < name.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if (is_lower(static_cast<char>(c)))
            return "name \"" + str(name) + "\" is not upper case";
        if (c == '\t')
            return "name \"" + str(name) + "\" holds a tab";
        if (c < 32 || c > 126)
            return "name \"" + str(name) + "\" holds a character that is not printable ASCII";
        if (c == ' ' && i > 0 && name[i - 1] == ' ')
            return "name \"" + str(name) + "\" has two blanks in a row";
    }
    return std::string();
}

// The words of a formula field: the pieces between blanks, tabs at their
// ends taken off, empty ones left out.
void formula_words(View field, std::vector<View>& words) {
    words.clear();
    std::size_t at = 0;
    while (at < field.size()) {
        if (field[at] == ' ' || field[at] == '\t') {
            ++at;
            continue;
        }
        // A piece up to the next blank; tabs within it stay.
        std::size_t end = at;
        while (end < field.size() && field[end] != ' ')
            ++end;
        std::size_t last = end;
        while (field[last - 1] == '\t')
            --last;
        words.push_back(field.substr(at, last - at));
        at = end;
    }
}

// The formula text of a row: its words with single blanks, the element
// symbols in upper case (upper_symbols: every even word is one).
std::string formula_text(const std::vector<View>& words, bool upper_symbols) {
    std::string t;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i > 0)
            t += ' ';
        const std::size_t at = t.size();
        t += words[i];
        if (upper_symbols && i % 2 == 0)
            for (std::size_t k = at; k < t.size(); ++k)
                t[k] = to_upper(t[k]);
    }
    return t;
}

// Reads the words of a blend (words[0] is "blend") of row number into
// parts. Returns an empty text when they are good, else what is wrong.
std::string read_blend(const std::vector<View>& words, View field, int number,
                       std::vector<BlendPart>& parts) {
    if (words.size() < 3 || words.size() % 2 == 0)
        return "blend \"" + str(field) + "\" is not pairs of row number and percentage";
    double total = 0.0;
    for (std::size_t i = 1; i < words.size(); i += 2) {
        BlendPart part{0, 0.0};
        if (!parse_positive_int(words[i], part.number))
            return "bad row number \"" + str(words[i]) + "\" in blend \"" + str(field)
                   + "\" (expected a whole number above 0)";
        const View pct = words[i + 1];
        if (pct.size() < 2 || pct.back() != '%'
            || !parse_decimal(pct.substr(0, pct.size() - 1), part.percent) || !(part.percent > 0.0)
            || !(part.percent <= 100.0))
            return "bad percentage \"" + str(pct) + "\" for row " + str(words[i])
                   + " (expected a number above 0 and at most 100, followed by %)";
        if (part.number == number)
            return "blend names its own row " + str(words[i]);
        for (const BlendPart& other : parts)
            if (other.number == part.number)
                return "row " + str(words[i]) + " given twice in the blend";
        parts.push_back(part);
        total += part.percent;
    }
    if (!(std::fabs(total - 100.0) <= kPercentTolerance))
        return "blend percentages add up to " + number_text(total) + ", not 100";
    return std::string();
}

// Checks the words of a formula that is not a blend. Returns an empty text
// when they are good, else what is wrong.
std::string check_formula(const std::vector<View>& words, View field) {
    if (words.size() % 2 != 0)
        return "formula \"" + str(field) + "\" is not pairs of element and count";
    for (std::size_t i = 0; i < words.size(); i += 2) {
        const View written = words[i];
        const bool symbol_like = (written.size() == 1 || written.size() == 2)
                                 && is_letter(written[0])
                                 && (written.size() == 1 || is_letter(written[1]));
        if (!symbol_like)
            return "\"" + str(written) + "\" in formula \"" + str(field)
                   + "\" is not an element symbol";
        double count = 0.0;
        if (!parse_decimal(words[i + 1], count) || !(count > 0.0))
            return "bad count \"" + str(words[i + 1]) + "\" for " + str(written)
                   + " (expected a number above 0)";
        for (std::size_t k = 0; k < i; k += 2) {
            const View before = words[k];
            if (before.size() == written.size()
                && std::equal(before.begin(), before.end(), written.begin(),
                              [](char a, char b) { return to_upper(a) == to_upper(b); }))
                return "element " + str(written) + " given twice in the formula";
        }
    }
    return std::string();
}

// Reads and checks the five fields of a row on line into row; list holds
// the rows before it. Returns an empty text when it is good, else what is
// wrong.
std::string read_row(const View (&f)[5], int line, const Rows& list, std::vector<View>& words,
                     Row& row) {
    row = Row{0, line, f[1], f[2], f[3], f[4], {}};
    if (!parse_positive_int(f[0], row.number))
        return "bad number \"" + str(f[0]) + "\" (expected a whole number above 0)";
    if (const Row* other = list.find(row.number))
        return "number " + str(f[0]) + " is already used on line " + std::to_string(other->line);
    std::string what = check_name(f[1]);
    if (!what.empty())
        return what;

    // Formula: symbol count symbol count ..., or a blend.
    formula_words(f[2], words);
    if (words.empty())
        return "empty formula";
    const bool blend = words[0] == "blend";
    what = blend ? read_blend(words, f[2], row.number, row.blend) : check_formula(words, f[2]);
    if (!what.empty())
        return what;
    // The formula text: the words with single blanks.
    std::size_t text_size = words.size() - 1;
    for (const View w : words)
        text_size += w.size();
    if (text_size > kMaxFormula)
        return "formula is longer than " + std::to_string(kMaxFormula) + " characters";

    double value = 0.0;
    if (blend) {
        if (!f[3].empty())
            return "a blend's dhf_kj_mol must be empty (its enthalpy is that of its "
                   "components), found \""
                   + str(f[3]) + "\"";
    } else if (!parse_decimal(f[3], value)) {
        return "bad dhf_kj_mol \"" + str(f[3]) + "\" (expected a number)";
    }
    if (!parse_decimal(f[4], value) || !(value > 0.0))
        return "bad density \"" + str(f[4]) + "\" (expected a number above 0)";
    return std::string();
}

// Checks the rows every blend names: each must be in the list, and no
// blend may contain itself. Returns false with the line and what is wrong.
bool check_blends(const Rows& list, int& line, std::string& what) {
    const std::vector<Row>& rows = list.rows;
    for (const Row& p : rows)
        for (const BlendPart& b : p.blend)
            if (!list.find(b.number)) {
                line = p.line;
                what = "blend names row " + std::to_string(b.number) + ", which is not in the list";
                return false;
            }
    // Depth first from every blend: a row met again while it is still
    // being read closes a loop. 1: being read, 2: done.
    std::vector<char> state(rows.size(), 0);
    struct Frame {
        std::size_t row;
        std::size_t next_part;
    };
    std::vector<Frame> stack;
    for (std::size_t start = 0; start < rows.size(); ++start) {
        if (rows[start].blend.empty() || state[start] != 0)
            continue;
        stack.push_back({start, 0});
        state[start] = 1;
        while (!stack.empty()) {
            Frame& f = stack.back();
            const Row& row = rows[f.row];
            if (f.next_part == row.blend.size()) {
                state[f.row] = 2;
                stack.pop_back();
                continue;
            }
            const std::size_t part = list.position.at(row.blend[f.next_part++].number);
            if (state[part] == 2)
                continue;
            if (state[part] == 1) {
                std::size_t k = stack.size();
                while (stack[k - 1].row != part)
                    --k;
                std::string path;
                for (std::size_t i = k - 1; i < stack.size(); ++i)
                    path += std::to_string(rows[stack[i].row].number) + " -> ";
                path += std::to_string(rows[part].number);
                line = rows[part].line;
                what = "blend " + std::to_string(rows[part].number) + " contains itself (" + path
                       + ")";
                return false;
            }
            state[part] = 1;
            stack.push_back({part, 0});
        }
    }
    return true;
}

// Reads and checks every row of the list into list. On failure returns
// false with the line and what is wrong.
bool read_rows(View text, Rows& list, int& line, std::string& what) {
    bool heading_seen = false;
    std::size_t pos = 0;
    View s;
    View f[5];
    std::vector<View> words;
    while (next_line(text, pos, s)) {
        ++line;
        s = trim(s);
        if (s.empty())
            continue;
        const std::size_t fields = split_fields(s, f);
        if (!heading_seen) {
            if (fields != 5 || f[0] != "number" || f[1] != "name" || f[2] != "formula"
                || f[3] != "dhf_kj_mol" || f[4] != "density") {
                what = "expected the heading \"" + std::string(kHeading) + "\"";
                return false;
            }
            heading_seen = true;
            continue;
        }
        if (fields != 5) {
            what = "expected 5 fields (number,name,formula,dhf_kj_mol,density), found "
                   + std::to_string(fields);
            return false;
        }
        Row row;
        what = read_row(f, line, list, words, row);
        if (!what.empty())
            return false;
        list.position.emplace(row.number, list.rows.size());
        list.rows.push_back(std::move(row));
    }
    if (!heading_seen) {
        line = line > 0 ? line : 1;
        what = "no heading row \"" + std::string(kHeading) + "\"";
        return false;
    }
    return check_blends(list, line, what);
}

// The row in the form the calculator uses.
PropellantInfo make_row(const Row& r, const ElementCheck& known_element) {
    PropellantInfo p;
    p.number = r.number;
    p.name = r.name;
    p.line = r.line;
    p.dhf_kj_mol = 0.0;
    p.blend = r.blend;
    std::vector<View> words;
    formula_words(r.formula, words);
    p.formula_text = formula_text(words, !p.is_blend());
    if (!p.is_blend()) {
        for (std::size_t i = 0; i < words.size(); i += 2) {
            ElementCount e{str(words[i]), 0.0};
            for (char& c : e.symbol)
                c = to_upper(c);
            parse_decimal(words[i + 1], e.count);
            if (p.unusable.empty() && !known_element(e.symbol))
                p.unusable =
                    "unknown element " + str(words[i]) + " in formula \"" + str(r.formula) + "\"";
            p.formula.push_back(std::move(e));
        }
        parse_decimal(r.dhf, p.dhf_kj_mol);
    }
    parse_decimal(r.density, p.density_g_cm3);
    return p;
}

bool parse_list(View text, const std::string& file_name, const ElementCheck& known_element,
                const std::vector<int>* wanted, PropellantTable& table, std::string& error) {
    table = PropellantTable();
    table.file_name = file_name;
    Rows list;
    int line = 0;
    std::string what;
    if (!read_rows(text, list, line, what)) {
        error = file_name + ":" + std::to_string(line) + ": " + what;
        return false;
    }

    // The rows kept: all, or those wanted and the rows their blends name.
    std::vector<char> keep(list.rows.size(), wanted ? 0 : 1);
    if (wanted) {
        std::vector<std::size_t> stack;
        for (const int number : *wanted)
            if (list.find(number))
                stack.push_back(list.position.at(number));
        while (!stack.empty()) {
            const std::size_t at = stack.back();
            stack.pop_back();
            if (keep[at])
                continue;
            keep[at] = 1;
            for (const BlendPart& b : list.rows[at].blend)
                stack.push_back(list.position.at(b.number));
        }
    }
    for (std::size_t i = 0; i < list.rows.size(); ++i) {
        if (!keep[i])
            continue;
        table.index.emplace(list.rows[i].number, table.rows.size());
        table.rows.push_back(make_row(list.rows[i], known_element));
    }
    return true;
}

}  // namespace

const PropellantInfo* PropellantTable::find(int number) const {
    const auto it = index.find(number);
    return it == index.end() ? nullptr : &rows[it->second];
}

bool parse_propellants(std::string_view text, const std::string& file_name,
                       const ElementCheck& known_element, PropellantTable& table,
                       std::string& error) {
    return parse_list(text, file_name, known_element, nullptr, table, error);
}

bool parse_propellants(std::string_view text, const std::string& file_name,
                       const ElementCheck& known_element, const std::vector<int>& wanted,
                       PropellantTable& table, std::string& error) {
    return parse_list(text, file_name, known_element, &wanted, table, error);
}
