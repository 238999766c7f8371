// Shared pieces of the physics tests: the shipped data files and problems
// built from the propellant list, as the calculator builds them.
#pragma once

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "mixture.h"
#include "performance.h"
#include "thermo.h"

namespace physics_test {

inline std::string data_dir() { return PHYSICS_DATA_DIR; }

// The shipped thermodynamic data as the calculator loads it for a mixture of
// these elements (symbols as in the data: "C", "AL", "E"): the species made
// only of them. Loaded once per set of elements.
inline const ThermoData& shipped_data(const std::vector<std::string>& elements) {
    static std::map<std::vector<std::string>, ThermoData> loaded;
    auto it = loaded.find(elements);
    if (it == loaded.end()) {
        ThermoData data;
        std::string error;
        if (!load_thermo_data(data_dir() + "/thermo.dat", elements, data, error))
            std::abort();
        it = loaded.emplace(elements, std::move(data)).first;
    }
    return it->second;
}

// The species of C, H, O and N: the data of the shipped propellants.
inline const ThermoData& shipped_data() { return shipped_data({"C", "H", "O", "N"}); }

// Every element and species of the shipped data file.
inline const ThermoData& every_species() {
    static ThermoData data;
    static bool loaded = false;
    if (!loaded) {
        std::string error;
        if (!load_thermo_data(data_dir() + "/thermo.dat", data, error))
            std::abort();
        loaded = true;
    }
    return data;
}

struct PropellantRow {
    int number;
    std::string name;
    std::vector<ElementCount> formula;
    double dhf_kj_mol;
};

inline std::vector<ElementCount> parse_formula(const std::string& text) {
    std::istringstream in(text);
    std::vector<ElementCount> out;
    std::string symbol;
    double count;
    while (in >> symbol >> count)
        out.push_back({symbol, count});
    return out;
}

// Rows of the shipped propellants.csv.
inline std::vector<PropellantRow> shipped_propellants() {
    std::ifstream in(data_dir() + "/propellants.csv");
    std::vector<PropellantRow> rows;
    std::string line;
    bool heading = true;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        if (heading) {
            heading = false;
            continue;
        }
        std::vector<std::string> f;
        std::stringstream ss(line);
        std::string cell;
        while (std::getline(ss, cell, ','))
            f.push_back(cell);
        rows.push_back(
            {std::atoi(f[0].c_str()), f[1], parse_formula(f[2]), std::atof(f[3].c_str())});
    }
    return rows;
}

inline const PropellantRow& propellant(int number) {
    static const std::vector<PropellantRow> rows = shipped_propellants();
    for (const PropellantRow& r : rows)
        if (r.number == number)
            return r;
    std::abort();
}

constexpr double kBarPerPsi = 0.06894757293168361;
constexpr int kNitrous = 1;

// Nitrous oxide with fuel `fuel` at mass ratio of, as the grid runs it.
inline Problem grid_problem(int fuel, double of, double pc_psi, double eps, ExpansionMode mode) {
    const PropellantRow& ox = propellant(kNitrous);
    const PropellantRow& fu = propellant(fuel);
    Problem p;
    p.reactants.push_back({ox.name, ox.formula, ox.dhf_kj_mol, 10.0 * of});
    p.reactants.push_back({fu.name, fu.formula, fu.dhf_kj_mol, 10.0});
    p.chamber_pressure_bar = pc_psi * kBarPerPsi;
    p.area_ratio = eps;
    p.mode = mode;
    return p;
}

// The mixture of a problem's reactants, as the calculator forms it.
inline ReactantMixture mixture(const ThermoData& data, const Problem& p) {
    ReactantMixture m;
    std::string error;
    if (!mix_reactants(data, p.reactants, m, error))
        std::abort();
    return m;
}

// Moles of each data element per kilogram of a problem's mixture.
inline std::vector<double> element_moles(const ThermoData& data, const Problem& p) {
    return mixture(data, p).element_moles;
}

// Reactant enthalpy per kilogram, J/kg.
inline double enthalpy(const ThermoData& data, const Problem& p) {
    return mixture(data, p).enthalpy;
}

}  // namespace physics_test
