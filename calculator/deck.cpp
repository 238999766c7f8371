/*
 * Turns the text of a deck into numbers in two steps. parse_deck reads it line by line with a
 * small state machine: a section name opens a section, lines starting with "+" are its items, and
 * a blank line closes it. Each item is checked as it is read, and the first error stops the parse
 * with a message naming file and line. deck_problems then looks the propellant numbers up in the
 * table and makes one Problem per FR or EQ section, all with the same reactants, so the Propellant
 * section may stand before or after them.
 */
#include "deck.h"

#include <cmath>

#include "perf_table/units.h"
#include "text_lines.h"

namespace {

using View = std::string_view;

// Splits one line (comment already removed) into words at blanks and tabs,
// views into the line. (Into a vector the caller keeps from line to line:
// it grows only once.)
void split_words(View line, std::vector<View>& words) {
    // The old words must go first: they are views into the previous line.
    words.clear();
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        std::size_t j = i;
        while (j < line.size() && line[j] != ' ' && line[j] != '\t')
            ++j;
        // Trailing blanks leave i and j both at the line's end, so no empty word is ever stored;
        // run relies on this when it reads w[0][0].
        if (j > i)
            words.push_back(line.substr(i, j - i));
        i = j;
    }
}

// Copies a word so that it can be joined into a message with +, which std::string does not offer
// for a string_view.
std::string str(View v) { return std::string(v); }

// The section the current line belongs to; none holds before the first section name and again
// after a blank line, and an item met there is an error.
enum class Section { none, propellant, problem };

// State of one parse. The three references come first because parse_deck fills them by position,
// in this order; the other members start from their defaults. The have_ flags describe the last
// entry of deck.problems only and are cleared when a section opens.
struct Parser {
    const std::string& file_name;
    Deck& deck;
    std::string& error;
    int line = 0;

    // Returns false in every case, so a caller can report and leave in one statement. The line is
    // passed in for errors found later than the line they concern, such as a section that ends
    // incomplete.
    bool fail(int at, const std::string& what) {
        error = file_name + ":" + std::to_string(at) + ": " + what;
        return false;
    }
    bool fail(const std::string& what) { return fail(line, what); }

    // State of the problem section being read.
    bool have_pressure = false;
    // Set by +supersonic_area_ratio alone; finish_problem looks at the lists for the other
    // stations.
    bool have_ratio = false;
    bool have_ions = false;
    bool have_combustor = false;
    bool have_freeze = false;
    bool have_transport = false;

    // Checks that the section just ended is complete. It must run at each way a section can end (a
    // blank line, the next section name, the end of the text) and before another problem is
    // appended, since it looks at the last one. Errors point to the line of the section's name.
    bool finish_problem() {
        if (deck.problems.empty())
            return true;
        const DeckProblem& p = deck.problems.back();
        const char* name = p.mode == ExpansionMode::frozen ? "FR" : "EQ";
        if (!have_pressure)
            return fail(p.line, std::string(name) + " section has no +chamber_pressure line");
        // One nozzle station of any of the three kinds is enough: a section with only
        // +pressure_ratio passes. +contraction_ratio and +mass_flux describe the combustor and do
        // not count.
        if (!have_ratio && p.pressure_ratios.empty() && p.subsonic_area_ratios.empty())
            return fail(p.line, std::string(name) + " section has no +supersonic_area_ratio line");
        return true;
    }

    // Reads the words after the "+": number, mass, unit. The word count is tested first, as the
    // checks after it index up to w[2].
    bool propellant_item(const std::vector<View>& w) {
        if (w.size() < 3)
            return fail("expected \"+<number> <mass> g\"");
        int number = 0;
        if (!parse_positive_int(w[0], number))
            return fail("bad propellant number \"" + str(w[0])
                        + "\" (expected a whole number above 0)");
        double mass = 0.0;
        if (!parse_decimal(w[1], mass))
            return fail("bad mass \"" + str(w[1]) + "\" (expected a number)");
        // Written as a negated comparison so that a NaN would be refused too.
        if (!(mass > 0.0))
            return fail("mass of propellant " + str(w[0]) + " must be above 0 g");
        if (w[2] != "g")
            return fail("unknown mass unit \"" + str(w[2]) + "\" (expected g)");
        if (w.size() > 3)
            return fail("unexpected text \"" + str(w[3]) + "\" after the mass");
        // A propellant listed again adds its mass to the first line's.
        for (DeckPropellant& p : deck.propellants)
            if (p.number == number) {
                // Two finite masses can still add up to infinity, so the sum is tested before it
                // is stored. With "+5 30 g" and later "+5 12 g" the deck keeps one entry of 42 g,
                // with the line number of the first.
                if (!std::isfinite(p.mass_g + mass))
                    return fail("total mass of propellant " + str(w[0]) + " is out of range");
                p.mass_g += mass;
                return true;
            }
        deck.propellants.push_back({number, mass, line});
        return true;
    }

    // +pressure_ratio, +subsonic_area_ratio, +contraction_ratio and
    // +mass_flux: one number each.
    bool station_item(const std::vector<View>& w, DeckProblem& p) {
        const std::string item = str(w[0]);
        const bool combustor = item == "contraction_ratio" || item == "mass_flux";
        // The two items share one flag because they are alternatives: solve_combustor takes
        // exactly one of them, so a section with both is refused, as is one that repeats either.
        if (combustor && have_combustor)
            return fail("second +contraction_ratio or +mass_flux line in this section");
        if (w.size() < 2)
            return fail("expected \"+" + item + " <value>\"");
        double value = 0.0;
        if (!parse_decimal(w[1], value))
            return fail("bad " + item + " \"" + str(w[1]) + "\" (expected a number)");
        if (w.size() > 2)
            return fail("unexpected text \"" + str(w[2]) + "\" after the " + item);
        if (item == "mass_flux") {
            if (!(value > 0.0))
                return fail("mass flux must be above 0");
            p.mass_flux = value;
        } else {
            // A ratio of exactly 1 is refused here, unlike +supersonic_area_ratio, which accepts
            // 1.
            if (!(value > 1.0))
                return fail(item + " must be above 1");
            if (item == "pressure_ratio")
                p.pressure_ratios.push_back(value);
            else if (item == "subsonic_area_ratio")
                p.subsonic_area_ratios.push_back(value);
            else
                p.contraction_ratio = value;
        }
        have_combustor = have_combustor || combustor;
        return true;
    }

    bool problem_item(const std::vector<View>& w) {
        // Stays valid throughout the call, since only a section name appends to deck.problems.
        DeckProblem& p = deck.problems.back();
        if (w[0] == "chamber_pressure") {
            if (have_pressure)
                return fail("second +chamber_pressure line in this section");
            if (w.size() < 3)
                return fail("expected \"+chamber_pressure <value> <unit>\"");
            double value = 0.0;
            if (!parse_decimal(w[1], value))
                return fail("bad chamber pressure \"" + str(w[1]) + "\" (expected a number)");
            double bar = 0.0;
            if (!pressure_to_bar(value, w[2], bar))
                return fail("unknown pressure unit \"" + str(w[2])
                            + "\" (expected psi, psia, atm, bar or MPa)");
            if (w.size() > 3)
                return fail("unexpected text \"" + str(w[3]) + "\" after the pressure unit");
            if (!(value > 0.0))
                return fail("chamber pressure must be above 0");
            // A positive value can still leave the range of a double on conversion: the factor 10
            // of MPa can overflow to infinity, and the small factor of psi can round a tiny value
            // to zero.
            if (!(bar > 0.0) || !std::isfinite(bar))
                return fail("chamber pressure " + str(w[1]) + " " + str(w[2]) + " is out of range");
            p.chamber_pressure_bar = bar;
            have_pressure = true;
            return true;
        }
        if (w[0] == "supersonic_area_ratio") {
            if (w.size() < 2)
                return fail("expected \"+supersonic_area_ratio <value>\"");
            double value = 0.0;
            if (!parse_decimal(w[1], value))
                return fail("bad area ratio \"" + str(w[1]) + "\" (expected a number)");
            if (w.size() > 2)
                return fail("unexpected text \"" + str(w[2]) + "\" after the area ratio");
            if (!(value >= 1.0))
                return fail("area ratio must be 1 or more");
            // The item may be repeated: area_ratio keeps the last value and the list keeps all in
            // order. After 10 and then 40, area_ratio is 40 and the list is {10, 40}.
            p.area_ratio = value;
            p.supersonic_area_ratios.push_back(value);
            have_ratio = true;
            return true;
        }
        if (w[0] == "pressure_ratio" || w[0] == "subsonic_area_ratio" || w[0] == "contraction_ratio"
            || w[0] == "mass_flux")
            return station_item(w, p);
        if (w[0] == "freeze_at") {
            if (have_freeze)
                return fail("second +freeze_at line in this section");
            // The mode is already known here, as run sets it on reading the section's name.
            if (p.mode != ExpansionMode::frozen)
                return fail("+freeze_at belongs in an FR section");
            if (w.size() < 2 || (w[1] != "throat" && w[1] != "chamber"))
                return fail("expected \"+freeze_at throat\" or \"+freeze_at chamber\"");
            if (w.size() > 2)
                return fail("unexpected text \"" + str(w[2]) + "\" after +freeze_at " + str(w[1]));
            p.freeze = w[1] == "throat" ? FreezePoint::throat : FreezePoint::chamber;
            have_freeze = true;
            return true;
        }
        if (w[0] == "transport") {
            if (have_transport)
                return fail("second +transport line in this section");
            if (w.size() > 1)
                return fail("unexpected text \"" + str(w[1]) + "\" after +transport");
            p.transport = true;
            have_transport = true;
            return true;
        }
        if (w[0] == "ions") {
            if (have_ions)
                return fail("second +ions line in this section");
            if (w.size() > 1)
                return fail("unexpected text \"" + str(w[1]) + "\" after +ions");
            p.ions = true;
            have_ions = true;
            return true;
        }
        return fail("unknown item \"+" + str(w[0])
                    + "\" (expected +chamber_pressure or +supersonic_area_ratio)");
    }

    bool run(const std::string& text) {
        // Starts from an empty deck, so nothing of an earlier parse remains; after a failure the
        // deck holds what was read up to the error.
        deck = Deck();
        Section section = Section::none;
        int propellant_line = 0;
        std::size_t pos = 0;
        View s;
        std::vector<View> w;
        // Four words are the longest valid line, one with a detached plus such as "+ 5 30 g".
        w.reserve(4);
        while (next_line(View(text), pos, s)) {
            // Counted before the line is handled, so the numbers in messages start at 1.
            ++line;
            split_words(s, w);

            if (w.empty()) {  // a blank line ends a section
                if (section == Section::problem && !finish_problem())
                    return false;
                section = Section::none;
                continue;
            }
            if (w[0][0] == '+') {
                // The plus may stand apart or touch the item: "+ 5 30 g" loses its first word and
                // "+5 30 g" its first character, and both reach the item readers as 5, 30, g.
                if (w[0].size() == 1) {
                    w.erase(w.begin());
                    if (w.empty())
                        return fail("\"+\" without an item");
                } else {
                    w[0].remove_prefix(1);
                }
                switch (section) {
                    case Section::none:
                        return fail("item outside a section (a blank line ends a section)");
                    case Section::propellant:
                        if (!propellant_item(w))
                            return false;
                        break;
                    case Section::problem:
                        if (!problem_item(w))
                            return false;
                        break;
                }
                continue;
            }
            // A section name.
            if (section == Section::problem && !finish_problem())
                return false;
            // Only one Propellant section is allowed; propellant_line doubles as the flag for it,
            // as 0 is no line's number.
            if (w[0] == "Propellant") {
                if (propellant_line != 0)
                    return fail("second Propellant section (the first is on line "
                                + std::to_string(propellant_line) + ")");
                propellant_line = line;
                section = Section::propellant;
            } else if (w[0] == "FR" || w[0] == "EQ") {
                const ExpansionMode mode =
                    w[0] == "FR" ? ExpansionMode::frozen : ExpansionMode::shifting;
                deck.problems.emplace_back();
                deck.problems.back().mode = mode;
                deck.problems.back().line = line;
                // The flags must be cleared with each new problem, or the pressure of one section
                // would make the next section's look like a second one.
                have_pressure = have_ratio = have_ions = false;
                have_combustor = have_freeze = have_transport = false;
                section = Section::problem;
            } else {
                return fail("unknown section \"" + str(w[0])
                            + "\" (expected Propellant, FR or EQ)");
            }
            if (w.size() > 1)
                return fail("unexpected text \"" + str(w[1]) + "\" after the section name");
        }
        // The text may end without a blank line, so the last section is checked here.
        if (section == Section::problem && !finish_problem())
            return false;
        const int last = line > 0 ? line : 1;
        if (propellant_line == 0)
            return fail(last, "deck has no Propellant section");
        if (deck.propellants.empty())
            return fail(propellant_line, "Propellant section lists no propellant");
        if (deck.problems.empty())
            return fail(last, "deck has no problem section (FR or EQ)");
        return true;
    }
};

}  // namespace

bool parse_deck(const std::string& text, const std::string& file_name, Deck& deck,
                std::string& error) {
    Parser parser{file_name, deck, error};
    return parser.run(text);
}

bool deck_problems(const Deck& deck, const std::string& file_name, const PropellantTable& table,
                   std::vector<Problem>& problems, std::string& error) {
    // Built once and copied into each problem below. An unknown propellant is therefore reported
    // even before problems is cleared, and on failure the caller's list is left as it was.
    std::vector<Reactant> reactants;
    for (const DeckPropellant& dp : deck.propellants) {
        const PropellantInfo* p = table.find(dp.number);
        if (!p) {
            error = file_name + ":" + std::to_string(dp.line) + ": unknown propellant number "
                    + std::to_string(dp.number) + " (not in propellants.csv)";
            return false;
        }
        std::vector<PropellantComponent> components;
        if (!propellant_components(table, *p, components, error)) {
            // The message already in error is kept and gets the file and line put in front of it.
            error = file_name + ":" + std::to_string(dp.line) + ": " + error;
            return false;
        }
        add_reactants(components, dp.mass_g, reactants);
    }
    problems.clear();
    for (const DeckProblem& dp : deck.problems) {
        problems.emplace_back();
        Problem& p = problems.back();
        p.reactants = reactants;
        p.chamber_pressure_bar = dp.chamber_pressure_bar;
        p.area_ratio = dp.area_ratio;
        p.mode = dp.mode;
        p.ions = dp.ions;
        p.freeze = dp.freeze;
        p.contraction_ratio = dp.contraction_ratio;
        p.mass_flux = dp.mass_flux;
        p.transport = dp.transport;
        // One supersonic area ratio alone is the problem's area_ratio.
        if (!dp.pressure_ratios.empty() || !dp.subsonic_area_ratios.empty()
            || dp.supersonic_area_ratios.size() > 1) {
            // The lists are filled together or not at all. A single ratio of 40 gives area_ratio
            // 40 and empty lists; adding +pressure_ratio 20 gives the lists {20} and {40}, with
            // the subsonic one empty.
            p.pressure_ratios = dp.pressure_ratios;
            p.subsonic_area_ratios = dp.subsonic_area_ratios;
            p.supersonic_area_ratios = dp.supersonic_area_ratios;
        }
    }
    return true;
}

namespace {

// Bar per psi and per atmosphere, from the shared unit constants (the
// products are exact in binary64: the same factors as the literals
// 0.06894757293168361 and 1.01325, so tables do not move by a bit).
constexpr double kBarPerPsi = PT_PSI_PA / 1e5;
constexpr double kBarPerAtm = PT_ATM_PA / 1e5;
// The exact comparison is intended: a change of the shared constants that moves a factor by even
// one bit stops the build.
static_assert(kBarPerPsi == 0.06894757293168361, "bar per psi");
static_assert(kBarPerAtm == 1.01325, "bar per atmosphere");

}  // namespace

// Unit names are matched exactly, case included. For an unknown one bar is left untouched and
// false is returned. Sign and range are not checked here; problem_item does that after the call.
// As an example, 7 MPa gives 70 bar.
bool pressure_to_bar(double value, std::string_view unit, double& bar) {
    if (unit == "psi" || unit == "psia")
        bar = value * kBarPerPsi;
    else if (unit == "atm")
        bar = value * kBarPerAtm;
    else if (unit == "bar")
        bar = value;
    else if (unit == "MPa")
        bar = value * 10.0;
    else
        return false;
    return true;
}
