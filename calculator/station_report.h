// The report of a problem beyond the infinite-area chamber with one exit
// (see report.h for the rules every line keeps): one column per station
// (Performance::stations), the transport properties where the problem asks
// for them, and the mixture ratios under the propellant composition.
#pragma once

#include <string>
#include <vector>

#include "performance.h"
#include "thermo.h"

// Appends the results block of a problem whose Performance lists its
// stations.
void append_station_results(std::string& out, const Problem& problem, const Performance& perf);

// O/F, percent fuel and equivalence ratio of a mixture, as NASA's
// equilibrium program prints them. Each propellant (a deck line: one
// reactant, or the components of a blend) is an oxidiser when the
// valences of its elements add up below zero, a fuel when above (CEA's
// valences: H +1, C +4, O -2, N 0, AL +3, CL -1, ...). The equivalence
// ratio is CEA's r: the sum of the positive valences of the mixture's
// element amounts over the negative one's, without sign (1: stoichiometric).
struct MixtureRatios {
    bool has_ratio = false;  // both an oxidiser and a fuel
    double oxidiser_to_fuel = 0.0;
    double percent_fuel = 0.0;
    bool has_equivalence = false;  // every element has a known valence
    double equivalence = 0.0;
};
MixtureRatios mixture_ratios(const ThermoData& data,
                             const std::vector<std::vector<Reactant>>& propellants);

// Appends the lines "O/F", "Percent fuel" and "Equivalence ratio" (those
// that are defined).
void append_mixture_ratios(std::string& out, const MixtureRatios& ratios);
