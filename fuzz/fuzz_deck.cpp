// Fuzz target: the calculator's deck reader, parse_deck, over arbitrary
// deck text. A deck it accepts must hold what the solver relies on; a deck
// it refuses gets one line of error text naming the file and line. An
// accepted deck is then turned into problems against a small propellant
// list, as the calculator does before it solves them.
#include <stdint.h>

#include <cmath>
#include <string>

#include "deck.h"
#include "fuzz_util.h"
#include "propellants.h"

namespace {

const char* const file_name = "cpro.input";

void check_deck(const Deck& deck, int lines) {
    FUZZ_CHECK(!deck.propellants.empty());
    FUZZ_CHECK(!deck.problems.empty());
    for (size_t i = 0; i < deck.propellants.size(); i++) {
        const DeckPropellant& p = deck.propellants[i];
        FUZZ_CHECK(p.number > 0);
        FUZZ_CHECK(std::isfinite(p.mass_g) && p.mass_g > 0.0);
        FUZZ_CHECK(p.line >= 1 && p.line <= lines);
        for (size_t k = 0; k < i; k++)
            FUZZ_CHECK(deck.propellants[k].number != p.number);
    }
    for (const DeckProblem& p : deck.problems) {
        FUZZ_CHECK(p.mode == ExpansionMode::frozen || p.mode == ExpansionMode::shifting);
        FUZZ_CHECK(std::isfinite(p.chamber_pressure_bar) && p.chamber_pressure_bar > 0.0);
        // The exit: the last supersonic area ratio, or (0) stations of the
        // other kinds alone.
        FUZZ_CHECK((std::isfinite(p.area_ratio) && p.area_ratio >= 1.0)
                   || (p.area_ratio == 0.0 && p.supersonic_area_ratios.empty()
                       && (!p.pressure_ratios.empty() || !p.subsonic_area_ratios.empty())));
        for (double r : p.supersonic_area_ratios)
            FUZZ_CHECK(std::isfinite(r) && r >= 1.0);
        for (double r : p.pressure_ratios)
            FUZZ_CHECK(std::isfinite(r) && r > 1.0);
        for (double r : p.subsonic_area_ratios)
            FUZZ_CHECK(std::isfinite(r) && r > 1.0);
        FUZZ_CHECK(p.contraction_ratio == 0.0
                   || (std::isfinite(p.contraction_ratio) && p.contraction_ratio > 1.0));
        FUZZ_CHECK(p.mass_flux == 0.0 || (std::isfinite(p.mass_flux) && p.mass_flux > 0.0));
        FUZZ_CHECK(p.contraction_ratio == 0.0 || p.mass_flux == 0.0);
        FUZZ_CHECK(p.line >= 1 && p.line <= lines);
    }
}

const PropellantTable& propellant_table() {
    static PropellantTable table;
    static bool loaded = false;
    if (!loaded) {
        std::string error;
        const char* text =
            "number,name,formula,dhf_kj_mol,density\n"
            "1,NITROUS OXIDE,N 2 O 1,81.6,0.785\n"
            "2,HTPB,C 7.337 H 10.982 O 0.058,5.0208,0.93\n"
            "7,ETHANOL,C 2 H 6 O 1,-277.51,0.789\n"
            "9,HTPB 60% + ETHANOL 40%,blend 2 60% 7 40%,,0.9\n";
        if (!parse_propellants(
                text, "propellants.csv", [](const std::string&) { return true; }, table, error))
            pt_fuzz::fault("the fixed propellant list does not parse");
        loaded = true;
    }
    return table;
}

void check_problems(const Deck& deck) {
    std::vector<Problem> problems;
    std::string error;
    if (deck_problems(deck, file_name, propellant_table(), problems, error)) {
        FUZZ_CHECK(problems.size() == deck.problems.size());
        // One reactant per propellant, two for the blend.
        size_t reactants = 0;
        for (const DeckPropellant& dp : deck.propellants)
            reactants += dp.number == 9 ? 2 : 1;
        for (const Problem& p : problems)
            FUZZ_CHECK(p.reactants.size() == reactants);
    } else {
        pt_fuzz::check_file_line_error(file_name, error);
        FUZZ_CHECK(error.find("unknown propellant number") != std::string::npos);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    const std::string text(reinterpret_cast<const char*>(bytes), size);
    Deck deck;
    std::string error;
    int lines = 0;

    // Lines as the reader counts them: a last line without a line end counts.
    for (char c : text)
        lines += c == '\n';
    if (!text.empty() && text.back() != '\n')
        lines++;

    if (parse_deck(text, file_name, deck, error)) {
        check_deck(deck, lines);
        check_problems(deck);
    } else {
        pt_fuzz::check_file_line_error(file_name, error);
    }
    return 0;
}
