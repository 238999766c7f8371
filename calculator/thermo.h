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

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

constexpr double kInfinity = std::numeric_limits<double>::infinity();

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
    double ln_t_over_t;                 // ln(T)/T
    double t_2, t2_3, t3_4, t4_5;       // T/2, T^2/3, T^3/4, T^4/5
    double inv_t2_2, t2_2, t3_3, t4_4;  // T^-2/2, T^2/2, T^3/3, T^4/4
    // The factors of a1..a7 in g0/RT = h/RT - s0/R.
    double g_inv_t2, g_a2, g_ln, g_t, g_t2, g_t3, g_t4;
    explicit TemperaturePowers(double temperature);
};

// Dimensionless properties of one species at one temperature.
struct SpeciesProperties {
    double cp;  // cp/R
    double h;   // h/(RT)
    double s;   // s0/R, at 1 bar
};

// A run of values that some storage holds (for the species of a load, the
// data's storage: see ThermoData::storage); read only, and valid as long as
// that storage lives.
template <class T>
class DataSpan {
  public:
    DataSpan() = default;
    DataSpan(const T* data, std::size_t size) : data_(data), size_(size) {}
    const T* data() const { return data_; }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const T& operator[](std::size_t i) const { return data_[i]; }
    const T& front() const { return data_[0]; }
    const T& back() const { return data_[size_ - 1]; }
    const T* begin() const { return data_; }
    const T* end() const { return data_ + size_; }

  private:
    const T* data_ = nullptr;
    std::size_t size_ = 0;
};

// One product species.
struct Species {
    // As in NASA's data: "CO2", "C(gr)", "H2O(L)", "NO+"; for a load, the
    // name field of the species' record in the data's storage.
    std::string_view name;
    bool condensed;     // true for solids and liquids
    bool ion = false;   // true for the ions and the electron (they hold "E")
    double molar_mass;  // g/mol
    // Atoms per molecule, one entry per element of ThermoData::element_symbols.
    // The electron is the element "E": an ion holds its formula's count
    // (NO+ holds E -1, the electron "e-" E 1).
    DataSpan<double> atoms;
    DataSpan<ThermoInterval> intervals;  // ascending, contiguous
    // Where a gas's data end and their continuations begin (continued_data):
    // at and below data_low, above data_high; a condensed species has none
    // (bounds at infinity), but for a substance's lowest phase among the
    // candidates of a product set, which is continued at and below data_low
    // on the interval `below_data` (build_product_set).
    double data_low = -kInfinity;
    double data_high = kInfinity;
    const ThermoInterval* below_data = nullptr;

    double t_low() const { return intervals.front().t_low; }
    double t_high() const { return intervals.back().t_high; }
    // The interval of the data holding T: for a condensed species the
    // nearest (its polynomials extrapolated as they are), or below_data at
    // and below data_low; for a gas at or below its first interval's t_low,
    // or above its last's t_high, none (nullptr): its data are continued
    // there (continued_data).
    const ThermoInterval* data_interval(double t) const;
    // The interval holding T, the continuations included.
    ThermoInterval interval(double t) const;
    SpeciesProperties properties(const TemperaturePowers& tp) const;
    SpeciesProperties properties(double t) const { return properties(TemperaturePowers(t)); }
    // g0/RT = h/RT - s0/R alone, in one polynomial (its last bits may
    // differ from those of h - s of properties()).
    double gibbs(const TemperaturePowers& tp) const;
};

// The same from the coefficients a1..a7, b1, b2 taken one by one (from a
// table laid out otherwise than ThermoInterval): the same operations, so
// the same bits.
inline SpeciesProperties coefficient_properties(double a0, double a1, double a2, double a3,
                                                double a4, double a5, double a6, double b1,
                                                double b2, const TemperaturePowers& tp) {
    SpeciesProperties p;
    p.cp = a0 * tp.inv_t2 + a1 * tp.inv_t + a2 + a3 * tp.t + a4 * tp.t2 + a5 * tp.t3 + a6 * tp.t4;
    p.h = -a0 * tp.inv_t2 + a1 * tp.ln_t_over_t + a2 + a3 * tp.t_2 + a4 * tp.t2_3 + a5 * tp.t3_4
          + a6 * tp.t4_5 + b1 * tp.inv_t;
    p.s = -a0 * tp.inv_t2_2 - a1 * tp.inv_t + a2 * tp.ln_t + a3 * tp.t + a4 * tp.t2_2 + a5 * tp.t3_3
          + a6 * tp.t4_4 + b2;
    return p;
}

// Evaluates the three polynomials of one interval. (Inline, as is
// Species::properties: they are called for a species at a time, where a
// call would cost a fifth of the evaluation.)
inline SpeciesProperties interval_properties(const ThermoInterval& c, const TemperaturePowers& tp) {
    const double* a = c.a;
    return coefficient_properties(a[0], a[1], a[2], a[3], a[4], a[5], a[6], c.b1, c.b2, tp);
}

inline const ThermoInterval* Species::data_interval(double t) const {
    if (t <= data_low || t > data_high)
        return below_data;
    const std::size_t last = intervals.size() - 1;
    // At most three intervals: a linear scan is the quickest.
    for (std::size_t k = 0; k < last; ++k)
        if (t <= intervals[k].t_high)
            return &intervals[k];
    return &intervals[last];
}

// A gas's data continued beyond its intervals, as an ideal gas of constant
// cp, at its value at that end of the data; h and s the integrals of cp and
// cp/T from there, so that cp, h and s run on continuously:
//  - at and below the first interval's t_low (usually 200 K): what remains
//    of a gas's heat capacity there, translation and rotation, does not
//    change with T (the polynomials extrapolated would not do: N2's gives
//    cp/R 5.40 at 60 K, H2O's a negative cp);
//  - above the last interval's t_high (usually 6,000 K), as NASA's CEA
//    continues a gas (its cp of LiF, H2O and F2 at fixed T from 6,000 to
//    12,000 K).
// Each continuation is an interval of the same polynomials: cp/R = a3,
// h/RT = a3 + b1/T, s0/R = a3 ln T + b2, bounded by the end it starts
// from (-infinity to t_low, t_high to infinity). It is made where it is
// used, from the data alone: most runs never leave their gases' data.
ThermoInterval continued_data(const Species& gas, double t);
// The properties on continued_data (out of line: the calls inside the data
// stay small).
SpeciesProperties continued_properties(const Species& gas, const TemperaturePowers& tp);

inline ThermoInterval Species::interval(double t) const {
    const ThermoInterval* in = data_interval(t);
    return in ? *in : continued_data(*this, t);
}

inline SpeciesProperties Species::properties(const TemperaturePowers& tp) const {
    if (const ThermoInterval* in = data_interval(tp.t))
        return interval_properties(*in, tp);
    return continued_properties(*this, tp);
}

struct ThermoData {
    // The elements loaded, in the data file's order: "C", "H", "O", "N",
    // "E", then the others ("AL", "CL", ...) in alphabetical order.
    std::vector<std::string> element_symbols;
    std::vector<double> atomic_weights;  // g/mol, same order
    // The species made only of those elements: gases first, then condensed,
    // each in the order of NASA's thermo.inp.
    std::vector<Species> species;
    // What the species' names, atoms and intervals of a load lie in: the
    // mapped data file (names and intervals are read in place) and one block
    // of every species' atom counts. Shared by copies of the data.
    std::shared_ptr<const void> storage;

    // Index of an element symbol, or -1 when unknown.
    int element_index(const std::string& symbol) const;
    // Index of a species name, or -1 when unknown.
    int species_index(const std::string& name) const;
};

// The data file, mapped into memory. Opening it checks its header and
// element table; a load reads only the part of the index up to its last
// element and the records of the species it keeps (checking what it reads),
// so a run of a few elements reads only their few species.
class ThermoFile {
  public:
    ThermoFile();
    ~ThermoFile();
    ThermoFile(const ThermoFile&) = delete;
    ThermoFile& operator=(const ThermoFile&) = delete;

    // Returns false with a one-line error text naming the file when it
    // cannot be read or its header, element table or index is malformed.
    bool open(const std::string& path, std::string& error);
    // Every element of the file, in its order (empty until opened).
    std::vector<std::string> element_symbols() const;
    // Index of an element symbol in the file, or -1 when unknown.
    int element_index(const std::string& symbol) const;

    // Fills `out` with the given elements (those the file holds, in the
    // file's order; others are ignored) and every species made only of
    // them. Ions are loaded only when "E" is among the elements. Returns
    // false with a one-line error text when a record read is malformed.
    bool load(const std::vector<std::string>& elements, ThermoData& out, std::string& error) const;
    // Every element and species of the file.
    bool load_all(ThermoData& out, std::string& error) const;

    struct Impl;

  private:
    bool load_mask(std::uint64_t wanted, ThermoData& out, std::string& error) const;
    std::unique_ptr<Impl> impl_;
};

// Reads the whole data file: every element and species. Returns false with
// a one-line error text naming the file when it cannot be read or is
// malformed.
bool load_thermo_data(const std::string& path, ThermoData& out, std::string& error);
// Reads the given elements of the data file and the species made only of
// them (see ThermoFile::load).
bool load_thermo_data(const std::string& path, const std::vector<std::string>& elements,
                      ThermoData& out, std::string& error);
