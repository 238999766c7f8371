// Thermodynamic data of the product species: NASA Glenn 9-coefficient
// polynomials, read from the calculator's data file "thermo.dat".
//
// For one temperature interval the polynomials give, per mole of species,
//   cp/R  = a1 T^-2 + a2 T^-1 + a3 + a4 T + a5 T^2 + a6 T^3 + a7 T^4
//   h/RT  = -a1 T^-2 + a2 ln(T)/T + a3 + a4 T/2 + a5 T^2/3 + a6 T^3/4
//           + a7 T^4/5 + b1/T
//   s0/R  = -a1 T^-2/2 - a2/T + a3 ln T + a4 T + a5 T^2/2 + a6 T^3/3
//           + a7 T^4/4 + b2
// where h is the enthalpy on the scale of the elements in their reference
// states at 298.15 K (so h(298.15) is the heat of formation) and s0 the
// entropy at the standard pressure of 1 bar. The standard Gibbs energy is
// g0/RT = h/RT - s0/R.
#pragma once

#include <string>
#include <vector>

// Gas constant, J/(mol K): the value of NASA's equilibrium program (2002).
constexpr double kGasConstant = 8.314510;

// One temperature interval of a species' polynomials.
struct ThermoInterval {
    double t_low, t_high;  // K
    double a[7];           // a1..a7
    double b1, b2;         // integration constants of h and s
};

// Powers of the temperature that the polynomials need, computed once per
// temperature and shared by all species (with the constant factors of the
// h and s polynomials folded in, so a species costs only multiply-adds).
struct TemperaturePowers {
    double t, ln_t, inv_t, inv_t2, t2, t3, t4;
    double ln_t_over_t;                  // ln(T)/T
    double t_2, t2_3, t3_4, t4_5;        // T/2, T^2/3, T^3/4, T^4/5
    double inv_t2_2, t2_2, t3_3, t4_4;   // T^-2/2, T^2/2, T^3/3, T^4/4
    explicit TemperaturePowers(double temperature);
};

// Dimensionless properties of one species at one temperature.
struct SpeciesProperties {
    double cp;  // cp/R
    double h;   // h/(RT)
    double s;   // s0/R, at 1 bar
};

// One product species.
struct Species {
    std::string name;     // as in NASA's data: "CO2", "C(gr)", "H2O(L)"
    bool condensed;       // true for solids and liquids
    double molar_mass;    // g/mol
    // Atoms per molecule, one entry per element of ThermoData::elements.
    std::vector<double> atoms;
    std::vector<ThermoInterval> intervals;  // ascending, contiguous

    double t_low() const { return intervals.front().t_low; }
    double t_high() const { return intervals.back().t_high; }
    // The interval holding T; below the first or above the last interval the
    // nearest one (gas polynomials are extrapolated there).
    const ThermoInterval& interval(double t) const;
    SpeciesProperties properties(const TemperaturePowers& tp) const;
    SpeciesProperties properties(double t) const {
        return properties(TemperaturePowers(t));
    }
};

// Evaluates the three polynomials of one interval.
SpeciesProperties interval_properties(const ThermoInterval& c,
                                      const TemperaturePowers& tp);

struct ThermoData {
    std::vector<std::string> element_symbols;  // "C", "H", "O", "N", ...
    std::vector<double> atomic_weights;        // g/mol, same order
    std::vector<Species> species;              // gases first, then condensed

    // Index of an element symbol, or -1 when unknown.
    int element_index(const std::string& symbol) const;
    // Index of a species name, or -1 when unknown.
    int species_index(const std::string& name) const;
};

// Reads the data file. Returns false with a one-line error text naming the
// file (and line) when it cannot be read or is malformed.
bool load_thermo_data(const std::string& path, ThermoData& out,
                      std::string& error);
