#include "modes.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include <unistd.h>

#include "deck.h"
#include "grid_mode.h"
#include "input_files.h"
#include "performance.h"
#include "propellants.h"
#include "report.h"
#include "result_checks.h"

// Written with no allocation when memory has run out.
constexpr char kOutOfMemoryLine[] =
    "cpropep: out of memory: free some memory or raise the process's limit\n";

void write_out_of_memory() {
    ssize_t ignored = write(2, kOutOfMemoryLine, sizeof kOutOfMemoryLine - 1);
    (void)ignored;
}

void die(int status, const std::string& message) {
    std::string line = message + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);  // whole, even past a NUL from the input
    std::exit(status);
}

namespace {

void write_out(const std::string& text, void (*fail)(int, const std::string&) = die) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(1, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail(kExitOutput,
                 std::string("cpropep: cannot write the report: ") + std::strerror(errno));
        }
        done += static_cast<std::size_t>(n);
    }
}

// The end of grid mode once its points have been handed out: a worker held
// up on a point that the others solved again may still be finishing it, so
// the process ends at once, without the destructors and exit handlers that
// std::exit runs, and without unmapping the workers' stacks one by one
// (which would interrupt every processor they ran on) or freeing the data
// piece by piece. Both streams are unbuffered writes here.
[[noreturn]] void end_grid(int status, const std::string& message) {
    if (!message.empty()) {
        const std::string line = message + "\n";
        std::fwrite(line.data(), 1, line.size(), stderr);
    }
    std::_Exit(status);
}

// Ends a successful run here, in the shipped program: the process's memory
// goes back to the system whole, so it does not free its data piece by
// piece first, nor unmap the data file (the table tool starts one run per
// point, and that freeing cost about as much as writing the report). Under
// the address sanitizer it returns, and the run ends as any other, so that
// the leak check sees every allocation freed.
void end_without_freeing() {
#if !defined(__SANITIZE_ADDRESS__)
    std::exit(0);
#endif
}

}  // namespace

int run_deck_mode(const std::string& data_folder, const std::string& deck_path) {
    std::string text, error;
    if (!read_file(deck_path, text, error))
        die(kExitInput, "cpropep: " + error);
    Deck deck;
    if (!parse_deck(text, deck_path, deck, error))
        die(kExitInput, error);

    CalculatorData d;
    std::vector<int> numbers;
    for (const DeckPropellant& dp : deck.propellants)
        numbers.push_back(dp.number);
    if (!load_data(data_folder, numbers, d, error))
        die(kExitInput, "cpropep: " + error);

    std::vector<Problem> problems;
    if (!deck_problems(deck, deck_path, d.propellants, problems, error))
        die(kExitInput, error);
    std::vector<std::string> elements;
    for (const Problem& p : problems)
        for (const Reactant& r : p.reactants)
            add_elements(r.formula, elements);
    for (const DeckPropellant& dp : deck.propellants)
        add_elements(d.propellants.find(dp.number)->formula, elements);
    // A problem with ions also needs the ions and the electron.
    for (const Problem& p : problems)
        if (p.ions)
            add_elements({{"E", 1.0}}, elements);
    if (!load_species(d, elements, error))
        die(kExitInput, "cpropep: " + error);

    std::vector<CompositionLine> composition;
    for (const DeckPropellant& dp : deck.propellants) {
        // One line per deck line; a blend's moles are those of its components.
        const PropellantInfo* p = d.propellants.find(dp.number);
        std::vector<PropellantComponent> components;
        if (!propellant_components(d.propellants, *p, components, error))
            die(kExitInput, deck_path + ":" + std::to_string(dp.line) + ": " + error);
        double moles = 0.0;
        for (const PropellantComponent& c : components) {
            const double molar_mass = formula_molar_mass(d.thermo, c.row->formula, error);
            if (!(molar_mass > 0.0))
                die(kExitInput, "cpropep: propellants.csv:" + std::to_string(c.row->line) + ": "
                                    + (error.empty() ? "formula has no mass" : error));
            moles += dp.mass_g * c.fraction / molar_mass;
        }
        composition.push_back({p->number, p->name, moles, dp.mass_g, p->formula_text});
    }

    // Every problem is solved before the report is written: one without a
    // solution ends the run with nothing on standard output.
    std::vector<Performance> results(problems.size());
    for (std::size_t i = 0; i < problems.size(); ++i) {
        const std::string where = deck_path + ":" + std::to_string(deck.problems[i].line);
        if (!rocket_performance(d.thermo, problems[i], results[i], error))
            die(kExitNoSolution, where + ": no solution: " + error);
        if (!check_result(problems[i], results[i], error))
            die(kExitNoSolution, where + ": result refused: " + error);
    }
    // A frozen result against the shifting one of the same problem.
    for (std::size_t i = 0; i < problems.size(); ++i)
        for (std::size_t k = 0; k < problems.size(); ++k)
            if (problems[i].mode == ExpansionMode::frozen
                && problems[k].mode == ExpansionMode::shifting
                && same_but_expansion(problems[i], problems[k])
                && !check_frozen_against_shifting(problems[i], results[i], results[k], error))
                die(kExitNoSolution, deck_path + ":" + std::to_string(deck.problems[i].line)
                                         + ": result refused: " + error);
    // Room for the whole report at once (a block of results is about 3 KB):
    // it does not grow step by step, each step a copy.
    std::string report;
    report.reserve(1024 + 4096 * problems.size());
    append_composition(report, composition);
    for (std::size_t i = 0; i < problems.size(); ++i)
        append_results(report, problems[i], results[i]);
    write_out(report);
    end_without_freeing();
    return 0;
}

int run_grid_mode(const std::string& data_folder, const std::vector<std::string>& args) {
    GridArgs grid;
    std::string error;
    if (!parse_grid_args(args, grid, error))
        die(kExitInput, "cpropep: " + error);
    // The workers start now and get ready while this thread loads the data
    // (which outlives them).
    CalculatorData d;
    GridWorkers workers(grid_threads(grid.oxidiser_grams.size() * grid.pressures_psi.size(), 0));
    if (!load_data(data_folder, {grid.fuel_number, grid.oxidiser_number}, d, error))
        die(kExitInput, "cpropep: " + error);
    // The elements of both propellants, a blend's those of its components
    // (run_grid reports an unknown number or a broken blend itself).
    std::vector<std::string> elements;
    for (const int number : {grid.fuel_number, grid.oxidiser_number}) {
        const PropellantInfo* p = d.propellants.find(number);
        std::vector<PropellantComponent> components;
        if (p && propellant_components(d.propellants, *p, components, error))
            for (const PropellantComponent& c : components)
                add_elements(c.row->formula, elements);
    }
    error.clear();
    if (!load_species(d, elements, error))
        die(kExitInput, "cpropep: " + error);
    std::string out;
    GridStatus status;
    try {
        status = run_grid(d.thermo, d.propellants, grid, workers, out, error);
    } catch (const std::bad_alloc&) {
        write_out_of_memory();
        std::_Exit(kExitMemory);  // see end_grid
    }
    switch (status) {
        case GridStatus::ok:
            break;
        case GridStatus::unknown_propellant:
            end_grid(kExitInput, "cpropep: " + error);
        case GridStatus::no_solution:
            end_grid(kExitNoSolution, "cpropep: " + error);
    }
    write_out(out, end_grid);
    end_grid(0, "");
}
