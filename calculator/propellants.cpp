#include "propellants.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "deck.h"
#include "text_lines.h"

namespace {

// Longest name and formula text: keeps every composition line of the
// report well inside the 255 characters a reader line may hold.
constexpr std::size_t kMaxName = 48;
constexpr std::size_t kMaxFormula = 120;

using View = std::string_view;

inline View trim(View s) {
    std::size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t'))
        ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t'))
        --e;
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
            if (!part || !share.emplace(part, 0.0).second)
                continue;
            if (part->is_blend())
                stack.push_back({part, 0});
            else
                out.push_back({part, 0.0});
        }
        share[&propellant] = 1.0;
        for (auto it = finished.rbegin(); it != finished.rend(); ++it) {
            const PropellantInfo& blend = **it;
            double total = 0.0;
            for (const BlendPart& b : blend.blend)
                total += b.percent;
            const double whole = share[&blend];
            for (const BlendPart& b : blend.blend)
                share[table.find(b.number)] += whole * (b.percent / total);
        }
        for (PropellantComponent& c : out)
            c.fraction = share[c.row];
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

// A name without any fault check_name reports: the one loop of the
// common case; check_name then names the fault of any other.
bool plain_name(View name) {
    if (name.empty() || name.size() > kMaxName)
        return false;
    // Printable ASCII, no lower-case letter: the characters from ' ' to '`'
    // and from '{' to '~'.
    unsigned bad = 0;
    for (const char c : name) {
        const unsigned u = static_cast<unsigned char>(c);
        bad |= (u - 32u > 64u) & (u - 123u > 3u);
    }
    return bad == 0 && name.find("  ") == View::npos;
}

// The words of a formula field: the pieces between blanks, tabs at their
// ends taken off, empty ones left out.
void formula_words(View field, std::vector<View>& words) {
    words.clear();
    const char* at = field.data();
    const char* const end = at + field.size();
    while (at != end) {
        if (*at == ' ' || *at == '\t') {
            ++at;
            continue;
        }
        // A piece up to the next blank; tabs within it stay.
        const char* piece_end = at;
        while (piece_end != end && *piece_end != ' ')
            ++piece_end;
        const char* last = piece_end;
        while (last[-1] == '\t')
            --last;
        words.push_back(View(at, static_cast<std::size_t>(last - at)));
        at = piece_end;
    }
}

// The formula text of a row: its words with single blanks, the element
// symbols in upper case (upper_symbols: every even word is one).
std::string formula_text(const std::vector<View>& words, bool upper_symbols) {
    std::string t;
    std::size_t size = words.size() - 1;
    for (const View w : words)
        size += w.size();
    t.reserve(size);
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

// Reads the words of a blend ("blend" already taken off) of row number into
// parts. Returns an empty text when they are good, else what is wrong.
std::string read_blend(const std::vector<View>& words, View field, int number,
                       std::vector<BlendPart>& parts) {
    if (words.size() < 3 || words.size() % 2 == 0)
        return "blend \"" + str(field) + "\" is not pairs of row number and percentage";
    const std::size_t first = parts.size();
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
        for (std::size_t k = first; k < parts.size(); ++k)
            if (parts[k].number == part.number)
                return "row " + str(words[i]) + " given twice in the blend";
        parts.push_back(part);
        total += part.percent;
    }
    if (!(std::fabs(total - 100.0) <= kPercentTolerance))
        return "blend percentages add up to " + number_text(total) + ", not 100";
    return std::string();
}

// A row as the first reading leaves it: checked, its fields (blanks taken
// off) still views of the text; a blend's parts are in Rows::parts.
struct Row {
    int number;
    int line;
    View name, formula, dhf, density;
    std::uint32_t first_part, part_count;  // of a blend, else 0 parts
};

// The rows of the list and their numbers: a table of open addressing from
// number to position in rows, at most half full (it doubles as rows come).
struct Rows {
    std::vector<Row> rows;
    std::vector<BlendPart> parts;
    std::vector<std::uint32_t> slots;  // position + 1, 0 for a free slot
    std::size_t mask = 0;
    std::vector<std::uint32_t> blends;  // positions of the blends, in file order

    explicit Rows(std::size_t most) {
        std::size_t n = 16;
        while (n < 2 * most)
            n *= 2;
        slots.assign(n, 0);
        mask = n - 1;
    }
    std::size_t slot_of(int number) const {
        std::size_t s = (static_cast<std::uint32_t>(number) * 2654435761u) & mask;
        while (slots[s] != 0 && rows[slots[s] - 1].number != number)
            s = (s + 1) & mask;
        return s;
    }
    // The row with this number, or null.
    const Row* find(int number) const {
        const std::uint32_t at = slots[slot_of(number)];
        return at == 0 ? nullptr : &rows[at - 1];
    }
    std::size_t position(int number) const { return slots[slot_of(number)] - 1; }
    // Adds a row whose number is new; slot: slot_of(row.number), as a
    // caller that has just looked the number up knows it.
    void add(const Row& row, std::size_t slot) {
        if (2 * (rows.size() + 1) > slots.size()) {
            slots.assign(2 * slots.size(), 0);
            mask = slots.size() - 1;
            for (std::size_t k = 0; k < rows.size(); ++k)
                slots[slot_of(rows[k].number)] = static_cast<std::uint32_t>(k + 1);
            slot = slot_of(row.number);
        }
        slots[slot] = static_cast<std::uint32_t>(rows.size() + 1);
        if (row.part_count > 0)
            blends.push_back(static_cast<std::uint32_t>(rows.size()));
        rows.push_back(row);
    }
};

// Character classes of the quick way through a row.
enum : unsigned char { kDigit = 1, kLetter = 2, kNameChar = 4 };
struct CharClasses {
    unsigned char of[256];
    constexpr CharClasses() : of() {
        for (int u = 0; u < 256; ++u) {
            unsigned char k = 0;
            if (u >= '0' && u <= '9')
                k |= kDigit;
            if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z'))
                k |= kLetter;
            // What check_name lets through: printable ASCII without lower-case
            // letters (from ' ' to '`' and from '{' to '~'); here also without
            // '#', which would start a comment, and ',', which ends the field.
            if (((u >= 32 && u <= 96) || (u >= 123 && u <= 126)) && u != '#' && u != ',')
                k |= kNameChar;
            of[u] = k;
        }
    }
};
constexpr CharClasses kClasses;

using Byte = const unsigned char*;

// The quick way reads a row whose line ends in '\n': no character class
// below holds '\n', so every scan stops at that line end at the latest
// and none needs to watch for the end of the text.

// Digits with at most one '.' among them, at least one and at most 15 in
// all, from at up to the first other character: a number that
// parse_decimal takes, read without an exponent. Advances at past it;
// nonzero tells whether a digit is not 0 (the number is then above 0).
inline __attribute__((always_inline)) bool quick_decimal(Byte& at, bool& nonzero) {
    const Byte whole = at;
    unsigned any = 0;
    for (; static_cast<unsigned>(*at - '0') < 10; ++at)
        any |= static_cast<unsigned>(*at - '0');
    std::size_t digits = static_cast<std::size_t>(at - whole);
    if (*at == '.') {
        const Byte fraction = ++at;
        for (; static_cast<unsigned>(*at - '0') < 10; ++at)
            any |= static_cast<unsigned>(*at - '0');
        digits += static_cast<std::size_t>(at - fraction);
    }
    nonzero = any != 0;
    return digits > 0 && digits <= 15;
}

// Pairs of a symbol of one or two letters and a count above 0, from at up
// to the comma that ends the field, one blank before each word but the
// first; each symbol once. Leaves at on that comma.
bool quick_formula(Byte& at) {
    int symbols[kMaxFormula / 4 + 1];
    std::size_t n_symbols = 0;
    bool nonzero = false;
    for (;;) {
        if (!(kClasses.of[*at] & kLetter))
            return false;
        int symbol = to_upper(static_cast<char>(*at++)) * 256;
        if (kClasses.of[*at] & kLetter)
            symbol += to_upper(static_cast<char>(*at++));
        if (*at != ' ')
            return false;
        ++at;
        if (!quick_decimal(at, nonzero) || !nonzero)
            return false;
        for (std::size_t e = 0; e < n_symbols; ++e)
            if (symbols[e] == symbol)
                return false;
        if (n_symbols == sizeof symbols / sizeof symbols[0])
            return false;
        symbols[n_symbols++] = symbol;
        if (*at == ',')
            return true;
        if (*at != ' ')
            return false;
        ++at;
    }
}

// The parts of a blend, from at (past "blend ") up to the comma that ends
// the field: pairs of a row number of at most nine digits and a plain
// percentage above 0 and at most 100 followed by '%', one blank before each
// word, neither the blend's own row nor any row twice, adding up to 100
// (summed in order, as read_blend sums them). Appends them to parts and
// leaves at on that comma; returns false, parts as they were, for anything
// else.
bool quick_blend(Byte& at, int number, std::vector<BlendPart>& parts) {
    const std::size_t first = parts.size();
    double total = 0.0;
    bool nonzero = false;
    bool good = false;
    for (;;) {
        const Byte row_start = at;
        int row = 0;
        while ((kClasses.of[*at] & kDigit) && at - row_start < 9)
            row = row * 10 + (*at++ - '0');
        if (at == row_start || *at != ' ' || row == 0 || row == number)
            break;
        const Byte percent_start = ++at;
        if (!quick_decimal(at, nonzero) || !nonzero || *at != '%')
            break;
        double percent = 0.0;
        parse_decimal(View(reinterpret_cast<const char*>(percent_start),
                           static_cast<std::size_t>(at - percent_start)),
                      percent);
        ++at;
        bool twice = false;
        for (std::size_t k = first; k < parts.size(); ++k)
            twice = twice || parts[k].number == row;
        if (!(percent <= 100.0) || twice)
            break;
        parts.push_back({row, percent});
        total += percent;
        if (*at == ',') {
            good = std::fabs(total - 100.0) <= kPercentTolerance;
            break;
        }
        if (*at != ' ')
            break;
        ++at;
    }
    if (!good)
        parts.resize(first);
    return good;
}

// A name up to the comma that ends it: 1 to kMaxName characters that
// check_name takes, no blank at either end, never two in a row. Leaves at
// on that comma; returns false for anything else. readable: the bytes that
// may be read from at on (up to the last line end of the text).
bool quick_name(Byte& at, std::size_t readable) {
    const Byte name = at;
    std::size_t size = 0;
#if defined(__SSE2__)
    // Sixteen characters a step, when the most a name and its comma span
    // can be read whole.
    static_assert(kMaxName < 64, "a name and its comma lie in four blocks of 16");
    if (readable >= 64) {
        const __m128i comma = _mm_set1_epi8(','), blank = _mm_set1_epi8(' ');
        unsigned after_blank = 0;  // the block before ended in a blank
        for (std::size_t block = 0;; ++block) {
            if (block == 4)
                return false;  // no comma in time: too long
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(name + 16 * block));
            const unsigned commas =
                static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, comma)));
            const unsigned in_name = commas != 0 ? (commas & (0u - commas)) - 1 : 0xffffu;
            // Not a name character: below ' ' or above '~' (as signed
            // bytes, everything from 128 on is below ' '), a lower-case
            // letter, or '#'.
            const __m128i bad = _mm_or_si128(
                _mm_or_si128(_mm_cmplt_epi8(v, blank), _mm_cmpgt_epi8(v, _mm_set1_epi8('~'))),
                _mm_or_si128(_mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8('`')),
                                           _mm_cmplt_epi8(v, _mm_set1_epi8('{'))),
                             _mm_cmpeq_epi8(v, _mm_set1_epi8('#'))));
            const unsigned blanks =
                static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, blank))) & in_name;
            if ((static_cast<unsigned>(_mm_movemask_epi8(bad)) & in_name) != 0
                || (blanks & ((blanks << 1) | after_blank)) != 0)
                return false;
            if (commas != 0) {
                size = 16 * block + static_cast<std::size_t>(__builtin_ctz(commas));
                break;
            }
            after_blank = blanks >> 15;
        }
    } else
#endif
    {
        (void)readable;
        unsigned blank_pairs = 0, after_blank = 0;
        for (; kClasses.of[name[size]] & kNameChar; ++size) {
            const unsigned blank = name[size] == ' ';
            blank_pairs |= after_blank & blank;
            after_blank = blank;
        }
        if (name[size] != ',' || blank_pairs != 0)
            return false;
    }
    if (size == 0 || size > kMaxName || name[0] == ' ' || name[size - 1] == ' ')
        return false;
    at = name + size;
    return true;
}

// The common row, read in one pass over the text from its first character
// at pos, on a line that ends in '\n': five fields without blanks around
// them, a new number of at most nine digits, a plain name, a formula of
// element symbols and counts above 0 with single blanks (or a blend, as
// quick_blend takes it, with an empty dhf_kj_mol), plain numbers, and the
// line's end right after the density (a CR before it allowed). Adds it,
// moves pos to the next line and returns true; returns false, having
// changed nothing, for any other row (a comment on the line, a fault, a
// number with an exponent), which the full checks then read. Every row it
// takes, the full checks take as well, with the same fields and parts.
// (Whether a blend's rows exist and whether it contains itself is checked
// for all rows alike, once all are read.)
bool quick_row(View all, std::ptrdiff_t quick_end, std::size_t& pos, Rows& list, int line) {
    const Byte text = reinterpret_cast<Byte>(all.data());
    Byte at = text + pos;

    // (Past nine digits the value wraps, harmlessly: the number is refused.)
    const Byte number_start = at;
    std::uint32_t digits_value = 0;
    while (static_cast<unsigned>(*at - '0') < 10)
        digits_value = digits_value * 10 + static_cast<unsigned>(*at++ - '0');
    if (at == number_start || at - number_start > 9 || *at != ',' || digits_value == 0)
        return false;
    const int number = static_cast<int>(digits_value);
    ++at;

    // A name: what check_name takes, never two blanks in a row nor one at
    // either end, up to the comma.
    const Byte name = at;
    if (!quick_name(at, static_cast<std::size_t>(quick_end - (at - text))))
        return false;
    const std::size_t name_size = static_cast<std::size_t>(at - name);
    ++at;

    const Byte formula = at;
    const std::size_t parts_before = list.parts.size();
    bool nonzero = false;
    const Byte end = text + all.size();
    const bool blend = end - at > 6 && std::memcmp(at, "blend ", 6) == 0;
    if (blend) {
        at += 6;
        if (!quick_blend(at, number, list.parts))
            return false;
    } else if (!quick_formula(at)) {
        return false;
    }
    const std::size_t formula_size = static_cast<std::size_t>(at - formula);
    ++at;

    // From here on a row not taken leaves the parts as they were.
    auto not_plain = [&] {
        list.parts.resize(parts_before);
        return false;
    };
    if (formula_size > kMaxFormula)
        return not_plain();

    // A blend's dhf_kj_mol empty, any other's a plain number.
    const Byte dhf = at;
    if (!blend) {
        if (*at == '+' || *at == '-')
            ++at;
        if (!quick_decimal(at, nonzero))
            return not_plain();
    }
    if (*at != ',')
        return not_plain();
    const std::size_t dhf_size = static_cast<std::size_t>(at - dhf);
    const Byte density = ++at;
    if (!quick_decimal(at, nonzero) || !nonzero)
        return not_plain();
    const std::size_t density_size = static_cast<std::size_t>(at - density);
    if (*at == '\r')
        ++at;
    if (*at != '\n')
        return not_plain();
    const std::size_t slot = list.slot_of(number);
    if (list.slots[slot] != 0)  // a number used before
        return not_plain();
    auto view = [](Byte p, std::size_t n) { return View(reinterpret_cast<const char*>(p), n); };
    const std::uint32_t first_part = blend ? static_cast<std::uint32_t>(parts_before) : 0;
    list.add(Row{number, line, view(name, name_size), view(formula, formula_size),
                 view(dhf, dhf_size), view(density, density_size), first_part,
                 static_cast<std::uint32_t>(list.parts.size() - parts_before)},
             slot);
    pos = static_cast<std::size_t>(at - text) + 1;
    return true;
}

// Checks the rows every blend names: each must be in the list, and no
// blend may contain itself. Returns false with the line and what is wrong.
bool check_blends(const Rows& list, int& line, std::string& what) {
    const std::vector<Row>& rows = list.rows;
    for (const std::uint32_t blend : list.blends) {
        const Row& p = rows[blend];
        for (std::uint32_t k = 0; k < p.part_count; ++k) {
            const BlendPart& b = list.parts[p.first_part + k];
            if (!list.find(b.number)) {
                line = p.line;
                what = "blend names row " + std::to_string(b.number) + ", which is not in the list";
                return false;
            }
        }
    }
    // Depth first from every blend: a row met again while it is still
    // being read closes a loop. 1: being read, 2: done.
    std::vector<char> state(rows.size(), 0);
    struct Frame {
        std::size_t row;
        std::size_t next_part;
    };
    std::vector<Frame> stack;
    for (const std::size_t start : list.blends) {
        if (state[start] != 0)
            continue;
        stack.push_back({start, 0});
        state[start] = 1;
        while (!stack.empty()) {
            Frame& f = stack.back();
            const Row& row = rows[f.row];
            if (f.next_part == row.part_count) {
                state[f.row] = 2;
                stack.pop_back();
                continue;
            }
            const std::size_t part =
                list.position(list.parts[row.first_part + f.next_part++].number);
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

// Passes over the run of comment lines (lines starting with '#') that
// starts at pos, counting them in line; returns where the first line after
// them starts (or the end of the text). The list's comments are most of its
// bytes: they are searched for line ends 64 bytes a step while that many
// are left, each line end then telling by the byte after it whether the
// run goes on.
std::size_t skip_comments(View all, std::size_t pos, int& line) {
    const char* const text = all.data();
    const std::size_t size = all.size();
#if defined(__SSE2__)
    const __m128i newline = _mm_set1_epi8('\n');
    auto ends = [&](std::size_t at) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + at));
        return static_cast<std::uint64_t>(
            static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, newline))));
    };
    for (; size - pos >= 64; pos += 64) {
        std::uint64_t found =
            ends(pos) | ends(pos + 16) << 16 | ends(pos + 32) << 32 | ends(pos + 48) << 48;
        for (; found != 0; found &= found - 1) {
            const std::size_t next = pos + static_cast<std::size_t>(__builtin_ctzll(found)) + 1;
            ++line;
            if (next == size || text[next] != '#')
                return next;
        }
    }
#endif
    // The rest, line by line (pos may be inside a comment line here).
    for (;;) {
        ++line;
        const void* nl = std::memchr(text + pos, '\n', size - pos);
        if (nl == nullptr)
            return size;
        pos = static_cast<std::size_t>(static_cast<const char*>(nl) - text) + 1;
        if (pos == size || text[pos] != '#')
            return pos;
    }
}

// Reads and checks every row of the list into list. On failure returns
// false with the line and what is wrong.
bool read_rows(View text, Rows& list, int& line, std::string& what) {
    bool heading_seen = false;
    std::size_t pos = 0;
    View s;
    View f[5];
    std::vector<View> words;
    std::vector<int> symbols;  // of the formula being read, in upper case
    const View all(text);
    // The rows before the last line end may take the quick way (see
    // quick_row); a last line without one, the full checks.
    const void* const last_end = memrchr(all.data(), '\n', all.size());
    const std::size_t quick_end =
        last_end ? static_cast<std::size_t>(static_cast<const char*>(last_end) - all.data()) : 0;
    while (pos < all.size()) {
        // Most rows take the quick way; the others, and every faulty one,
        // the full checks below.
        if (heading_seen && pos < quick_end
            && (kClasses.of[static_cast<unsigned char>(all[pos])] & kDigit)
            && quick_row(all, static_cast<std::ptrdiff_t>(quick_end), pos, list, line + 1)) {
            ++line;
            continue;
        }
        // A line that is only a comment, or blank, is passed over whole.
        if (all[pos] == '#') {
            pos = skip_comments(all, pos, line);
            continue;
        }
        std::size_t first = pos;
        while (first < all.size() && (all[first] == ' ' || all[first] == '\t'))
            ++first;
        if (first == all.size() || all[first] == '#' || all[first] == '\n') {
            ++line;
            const void* nl = first == all.size()
                                 ? nullptr
                                 : std::memchr(all.data() + first, '\n', all.size() - first);
            pos = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - all.data()) + 1
                     : all.size();
            continue;
        }
        next_line(all, pos, s);
        ++line;
        if (trim(s).empty())
            continue;

        // The fields, blanks around them taken off; a sixth or later field
        // is only counted.
        std::size_t fields = 0;
        {
            const char* at = s.data();
            const char* const end = at + s.size();
            for (;;) {
                const char* field_end = static_cast<const char*>(
                    std::memchr(at, ',', static_cast<std::size_t>(end - at)));
                if (field_end == nullptr)
                    field_end = end;
                if (fields < 5)
                    f[fields] = trim(View(at, static_cast<std::size_t>(field_end - at)));
                ++fields;
                if (field_end == end)
                    break;
                at = field_end + 1;
            }
        }
        if (!heading_seen) {
            if (fields != 5 || f[0] != "number" || f[1] != "name" || f[2] != "formula"
                || f[3] != "dhf_kj_mol" || f[4] != "density") {
                what = "expected the heading \"number,name,formula,dhf_kj_mol,density\"";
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

        Row p{0, line, f[1], f[2], f[3], f[4], 0, 0};
        if (!parse_positive_int(f[0], p.number)) {
            what = "bad number \"" + str(f[0]) + "\" (expected a whole number above 0)";
            return false;
        }
        if (const Row* other = list.find(p.number)) {
            what =
                "number " + str(f[0]) + " is already used on line " + std::to_string(other->line);
            return false;
        }
        if (!plain_name(f[1])) {
            what = check_name(f[1]);
            if (!what.empty())
                return false;
        }

        // Formula: symbol count symbol count ..., or a blend.
        formula_words(f[2], words);
        if (words.empty()) {
            what = "empty formula";
            return false;
        }
        const bool blend = words[0] == "blend";
        if (blend) {
            p.first_part = static_cast<std::uint32_t>(list.parts.size());
            what = read_blend(words, f[2], p.number, list.parts);
            if (!what.empty())
                return false;
            p.part_count = static_cast<std::uint32_t>(list.parts.size() - p.first_part);
        } else {
            if (words.size() % 2 != 0) {
                what = "formula \"" + str(f[2]) + "\" is not pairs of element and count";
                return false;
            }
            symbols.clear();
            for (std::size_t i = 0; i < words.size(); i += 2) {
                const View written = words[i];
                const bool symbol_like = (written.size() == 1 || written.size() == 2)
                                         && is_letter(written[0])
                                         && (written.size() == 1 || is_letter(written[1]));
                if (!symbol_like) {
                    what = "\"" + str(written) + "\" in formula \"" + str(f[2])
                           + "\" is not an element symbol";
                    return false;
                }
                double count = 0.0;
                if (!parse_decimal(words[i + 1], count) || !(count > 0.0)) {
                    what = "bad count \"" + str(words[i + 1]) + "\" for " + str(written)
                           + " (expected a number above 0)";
                    return false;
                }
                const int symbol =
                    to_upper(written[0]) * 256 + (written.size() == 2 ? to_upper(written[1]) : 0);
                for (const int e : symbols)
                    if (e == symbol) {
                        what = "element " + str(written) + " given twice in the formula";
                        return false;
                    }
                symbols.push_back(symbol);
            }
        }
        // The formula text: the words with single blanks.
        std::size_t text_size = words.size() - 1;
        for (const View w : words)
            text_size += w.size();
        if (text_size > kMaxFormula) {
            what = "formula is longer than " + std::to_string(kMaxFormula) + " characters";
            return false;
        }

        double value = 0.0;
        if (blend) {
            if (!f[3].empty()) {
                what =
                    "a blend's dhf_kj_mol must be empty (its enthalpy is that of "
                    "its components), found \""
                    + str(f[3]) + "\"";
                return false;
            }
        } else if (!parse_decimal(f[3], value)) {
            what = "bad dhf_kj_mol \"" + str(f[3]) + "\" (expected a number)";
            return false;
        }
        if (!parse_decimal(f[4], value) || !(value > 0.0)) {
            what = "bad density \"" + str(f[4]) + "\" (expected a number above 0)";
            return false;
        }
        list.add(p, list.slot_of(p.number));
    }
    if (!heading_seen) {
        line = line > 0 ? line : 1;
        what = "no heading row \"number,name,formula,dhf_kj_mol,density\"";
        return false;
    }
    return check_blends(list, line, what);
}

// The row in the form the calculator uses. known caches known_element's
// answers by symbol.
PropellantInfo make_row(const Rows& list, const Row& r, const ElementCheck& known_element,
                        char* known, std::vector<View>& words) {
    PropellantInfo p;
    p.number = r.number;
    p.name = r.name;
    p.line = r.line;
    p.dhf_kj_mol = 0.0;
    formula_words(r.formula, words);
    if (r.part_count > 0) {
        p.blend.assign(list.parts.begin() + r.first_part,
                       list.parts.begin() + r.first_part + r.part_count);
        p.formula_text = formula_text(words, false);
    } else {
        p.formula.reserve(words.size() / 2);
        std::string sym;
        for (std::size_t i = 0; i < words.size(); i += 2) {
            const View written = words[i];
            sym = written;
            for (char& c : sym)
                c = to_upper(c);
            double count = 0.0;
            parse_decimal(words[i + 1], count);
            if (p.unusable.empty()) {
                char& k = known[(sym[0] - 'A') * 27 + (sym.size() == 2 ? sym[1] - 'A' + 1 : 0)];
                if (k == 0)
                    k = known_element(sym) ? 1 : 2;
                if (k == 2)
                    p.unusable = "unknown element " + str(written) + " in formula \""
                                 + str(r.formula) + "\"";
            }
            p.formula.push_back({sym, count});
        }
        p.formula_text = formula_text(words, true);
        parse_decimal(r.dhf, p.dhf_kj_mol);
    }
    parse_decimal(r.density, p.density_g_cm3);
    return p;
}

bool parse_list(View text, const std::string& file_name, const ElementCheck& known_element,
                const std::vector<int>* wanted, PropellantTable& table, std::string& error) {
    table = PropellantTable();
    table.file_name = file_name;
    // Sized for a row in every 160 bytes (the list's comments take most of
    // it): a longer list of short rows grows the table, and a table far too
    // large would cost the run pages it touches for nothing.
    const std::size_t rows = text.size() / 160 + 8;
    Rows list(rows);
    list.rows.reserve(rows);
    // Blends are few: room for a dozen of them and their parts.
    list.parts.reserve(32);
    list.blends.reserve(16);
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
                stack.push_back(list.position(number));
        while (!stack.empty()) {
            const std::size_t at = stack.back();
            stack.pop_back();
            if (keep[at])
                continue;
            keep[at] = 1;
            const Row& r = list.rows[at];
            for (std::uint32_t k = 0; k < r.part_count; ++k)
                stack.push_back(list.position(list.parts[r.first_part + k].number));
        }
    }
    const std::size_t kept = static_cast<std::size_t>(std::count(keep.begin(), keep.end(), 1));
    table.rows.reserve(kept);
    table.index.reserve(kept);
    // What known_element said of each symbol of one or two upper-case
    // letters: 0 not asked yet, 1 known, 2 unknown.
    char known[26 * 27] = {};
    std::vector<View> words;
    for (std::size_t i = 0; i < list.rows.size(); ++i) {
        if (!keep[i])
            continue;
        table.index.emplace(list.rows[i].number, table.rows.size());
        table.rows.push_back(make_row(list, list.rows[i], known_element, known, words));
    }
    return true;
}

}  // namespace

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
