#include "modes.h"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include <unistd.h>

#include "deck.h"
#include "grid_mode.h"
#include "input_files.h"
#include "numbers.h"
#include "performance.h"
#include "propellants.h"
#include "report.h"
#include "result_checks.h"
#include "station_report.h"
#include "transport.h"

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

    // The transport data, read only for a deck that asks for transport.
    TransportData transport;
    for (Problem& p : problems)
        if (p.transport) {
            if (transport.records.empty()
                && !load_transport_data(data_folder + "trans.dat", transport, error))
                die(kExitInput, "cpropep: " + error);
            p.transport_data = &transport;
        }

    std::vector<CompositionLine> composition;
    std::vector<std::vector<Reactant>> propellant_reactants;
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
        propellant_reactants.emplace_back();
        add_reactants(components, dp.mass_g, propellant_reactants.back());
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
    // The mixture ratios under the composition for a deck that asks for
    // more than the infinite-area chamber with one exit (the report of such
    // a deck is as it always was).
    bool extended = false;
    for (const Problem& p : problems)
        extended = extended || extended_problem(p);
    if (extended)
        append_mixture_ratios(report, mixture_ratios(d.thermo, propellant_reactants));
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

namespace {

// A JSON string: quotes, backslashes and control characters escaped (the
// propellant list's texts are ASCII).
std::string json_string(const std::string& text) {
    std::string out = "\"";
    for (const char ch : text) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += ch;
        } else if (c < 0x20 || c >= 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += ch;
        }
    }
    return out + "\"";
}

// A JSON number with the report's text, null when it is not finite.
std::string json_number(double value) {
    return std::isfinite(value) ? format_value(value) : "null";
}

// The data files of a folder, each "<name>", its size and CRC-32 (or why
// it cannot be read), for --version and --describe.
struct DataFileDigest {
    std::string name;
    bool read = false;
    std::uint32_t crc = 0;
    std::uint64_t bytes = 0;
    std::string error;
};

std::vector<DataFileDigest> data_digests(const std::string& data_folder) {
    std::vector<DataFileDigest> out;
    for (const char* name : {"thermo.dat", "propellants.csv"}) {
        DataFileDigest d;
        d.name = name;
        d.read = file_crc32(data_folder + name, d.crc, d.bytes, d.error);
        out.push_back(d);
    }
    return out;
}

std::string crc_text(std::uint32_t crc) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%08x", crc);
    return buf;
}

}  // namespace

int run_version_mode(const std::string& data_folder) {
    std::string out = std::string("cpropep ") + PT_VERSION + "\n";
    for (const DataFileDigest& d : data_digests(data_folder)) {
        if (d.read)
            out += "  " + d.name + ": " + std::to_string(d.bytes) + " bytes, CRC-32 "
                   + crc_text(d.crc) + "\n";
        else
            out += "  " + d.name + ": " + d.error + "\n";
    }
    write_out(out);
    return 0;
}

int run_describe_mode(const std::string& data_folder, const std::vector<std::string>& args) {
    if (args.empty())
        die(kExitInput, "cpropep: --describe takes one or more propellant numbers");
    std::vector<int> numbers;
    for (const std::string& a : args) {
        int n = 0;
        if (!parse_positive_int(a, n))
            die(kExitInput,
                "cpropep: bad propellant number \"" + a + "\" (expected a whole number above 0)");
        numbers.push_back(n);
    }
    // The digests first: they read the files as they are before the data is
    // taken from them.
    std::string out =
        std::string("{\"calculator\":\"cpropep\",\"version\":\"") + PT_VERSION + "\",\"data\":[";
    bool first = true;
    for (const DataFileDigest& d : data_digests(data_folder)) {
        if (!d.read)
            die(kExitInput, "cpropep: " + d.error);
        out += std::string(first ? "" : ",") + "{\"file\":" + json_string(d.name) + ",\"bytes\":"
               + std::to_string(d.bytes) + ",\"crc32\":\"" + crc_text(d.crc) + "\"}";
        first = false;
    }
    out += "]}\n";

    CalculatorData d;
    std::string error;
    if (!load_data(data_folder, numbers, d, error))
        die(kExitInput, "cpropep: " + error);
    std::vector<std::vector<PropellantComponent>> parts(numbers.size());
    std::vector<std::string> elements;
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        const PropellantInfo* p = d.propellants.find(numbers[i]);
        if (!p)
            die(kExitInput, "cpropep: propellant number " + std::to_string(numbers[i])
                                + " is not in propellants.csv");
        if (!propellant_components(d.propellants, *p, parts[i], error))
            die(kExitInput, "cpropep: " + error);
        for (const PropellantComponent& c : parts[i])
            add_elements(c.row->formula, elements);
    }
    if (!load_species(d, elements, error))
        die(kExitInput, "cpropep: " + error);

    for (std::size_t i = 0; i < numbers.size(); ++i) {
        const PropellantInfo& p = *d.propellants.find(numbers[i]);
        std::string components;
        double kj_kg = 0.0;
        double row_molar_mass = 0.0;
        for (const PropellantComponent& c : parts[i]) {
            const double molar_mass = formula_molar_mass(d.thermo, c.row->formula, error);
            if (!(molar_mass > 0.0))
                die(kExitInput, "cpropep: propellants.csv:" + std::to_string(c.row->line) + ": "
                                    + (error.empty() ? "formula has no mass" : error));
            if (c.row == &p)
                row_molar_mass = molar_mass;
            kj_kg += c.fraction * c.row->dhf_kj_mol / molar_mass * 1000.0;
            components += std::string(components.empty() ? "" : ",") + "{\"number\":"
                          + std::to_string(c.row->number) + ",\"name\":" + json_string(c.row->name)
                          + ",\"mass_fraction\":" + json_number(c.fraction)
                          + ",\"formula\":" + json_string(c.row->formula_text)
                          + ",\"enthalpy_kj_mol\":" + json_number(c.row->dhf_kj_mol)
                          + ",\"molar_mass_g_mol\":" + json_number(molar_mass) + "}";
        }
        const bool blend = p.is_blend();
        out +=
            "{\"number\":" + std::to_string(p.number) + ",\"name\":" + json_string(p.name)
            + ",\"formula\":" + json_string(p.formula_text)
            + ",\"enthalpy_kj_mol\":" + (blend ? std::string("null") : json_number(p.dhf_kj_mol))
            + ",\"molar_mass_g_mol\":" + (blend ? std::string("null") : json_number(row_molar_mass))
            + ",\"enthalpy_kj_kg\":" + json_number(kj_kg) + ",\"density_g_cm3\":"
            + json_number(p.density_g_cm3) + ",\"components\":[" + components + "]}\n";
    }
    write_out(out);
    end_without_freeing();
    return 0;
}
