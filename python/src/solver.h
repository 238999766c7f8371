// The calculator as a library for the Python package: one data folder
// (thermo.dat and propellants.csv), rocket problems solved for many points
// at once on a pool of threads, and the tool's fixed-grid table.
//
// Nothing here knows Python: module.cpp binds it. Every point is solved
// from the calculator's cold start, from its own problem alone, so a
// result does not depend on which thread solved it or on how many there
// were.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "perf_table/reader.h"
#include "performance.h"
#include "propellants.h"
#include "thermo.h"

namespace pypt {

// One reactant of a propellant and its share of the propellant's mass (a
// row that is not a blend has one, of share 1).
struct Component {
    std::string name;
    std::vector<ElementCount> formula;  // per mole, the data's symbols
    double dhf_kj_mol;                  // enthalpy as fed
    double fraction;                    // > 0; a propellant's shares add up to 1
};
using Mixture = std::vector<Component>;

// The rocket problem's options beyond the operating point. The further
// problems of the calculator (a finite-area combustor, expansion frozen at
// the throat, an exit set by its pressure ratio, transport properties)
// become fields here and settings of the Problem in make_problem.
struct RocketOptions {
    ExpansionMode mode = ExpansionMode::frozen;
    bool ions = false;
};

// The values returned per point, in this order; the station values come
// once per station (chamber, throat, exit), kStationFields each.
enum RocketField : std::size_t {
    kIsp,        // s: exit velocity / g0
    kIspVacuum,  // s
    kCstar,      // m/s
    kCf,
    kFirstStationField
};
enum StationField : std::size_t {
    kPressureAtm,
    kTemperatureK,
    kMolarMass,    // g/mol, condensed products included
    kGamma,        // isentropic exponent
    kCpKjKgK,      // kJ/(kg K)
    kSoundSpeed,   // m/s
    kMach,
    kAreaRatio,    // A/At: 0 in the chamber, 1 at the throat
    kVelocity,     // m/s
    kDensity,      // kg/m^3, the whole mixture over the gas's volume
    kEnthalpyKjKg,
    kEntropyKjKgK,
    kCondensed,    // mass fraction of condensed products
    kStationFields
};
constexpr std::size_t kRocketFields = kFirstStationField + 3 * kStationFields;

// The points of one call, each array n long (already broadcast).
struct RocketPoints {
    const double* of = nullptr;          // oxidiser-to-fuel mass ratio, > 0
    const double* pressure = nullptr;    // chamber pressure in pressure_unit, > 0
    const double* area_ratio = nullptr;  // exit over throat area, >= 1
    std::size_t n = 0;
    std::string pressure_unit = "psi";   // psi, atm, bar or MPa (as a deck's)
};

// The number of processors this process may run on, at least 1.
unsigned usable_processors();

class Calculator {
  public:
    // Opens thermo.dat and reads propellants.csv in folder (which ends in
    // "/" or is empty for the working folder). Returns false with a
    // one-line message when either cannot be read or is malformed.
    bool open(const std::string& folder, std::string& error);

    const PropellantTable& propellants() const { return table_; }
    const std::string& folder() const { return folder_; }

    // A propellant row of the list as its reactants (blends resolved as
    // the calculator resolves them). False with the reason when the row is
    // not in the list or cannot be used with the data.
    bool row_mixture(int number, Mixture& out, std::string& error) const;

    // Reads a formula as the propellant list reads one ("C 7.337 H 10.982
    // O 0.058", symbols in any case) and checks its elements against the
    // data. False with the reason.
    bool parse_formula(const std::string& text, std::vector<ElementCount>& out,
                       std::string& error) const;

    // Solves every point of oxidiser burnt with fuel: per point, `of` grams
    // of oxidiser with 1 g of fuel (as the deck "+ox <of> g / +fuel 1 g";
    // the same propellant on both sides is one reactant of the summed
    // mass). Writes kRocketFields values per point to out (field-major:
    // field f of point k at out[f * n + k]) and each point's error text to
    // errors (empty where it was solved; its values are NaN otherwise).
    // Uses up to `threads` threads (0: every usable processor). Safe to call
    // from several threads at once.
    void rocket(const Mixture& oxidiser, const Mixture& fuel, bool same, const RocketPoints& points,
                const RocketOptions& options, unsigned threads, double* out,
                std::vector<std::string>& errors);

    // The fixed grid of the table tool for the list's rows fuel_number and
    // oxidiser_number, at area_ratio as the tool hands it on (six
    // decimals), the records exactly as the tool writes them from the
    // calculator's printed results. Frozen: the calculator's own grid mode;
    // shifting: the same problems in shifting equilibrium. False with the
    // reason when a row cannot be used or a point has no solution.
    enum class GridResult { ok, bad_input, no_solution };
    GridResult grid_table(int oxidiser_number, int fuel_number, const std::string& fuel_name,
                    double area_ratio, ExpansionMode mode, unsigned threads, pt_table& out,
                    std::string& error);

  private:
    // The species data of one set of elements and the candidate products
    // built from it, shared by every point of those elements.
    struct Products {
        ThermoData data;
        std::shared_ptr<const ProductSet> set;  // null when it could not be built
        std::string error;                      // why not
    };
    // The products for the elements of these mixtures (with or without
    // the ions), built at the first need and kept.
    std::shared_ptr<const Products> products(const std::vector<const Mixture*>& mixtures,
                                             bool ions, const Problem& sample,
                                             std::string& error);

    std::string folder_;
    ThermoFile file_;
    PropellantTable table_;
    std::mutex mutex_;  // guards cache_ and the loads from file_
    std::map<std::string, std::shared_ptr<const Products>> cache_;
};

// The area ratio as the table tool hands it to the calculator: printed with
// six decimals and read back.
double area_ratio_as_given(double area_ratio);

}  // namespace pypt
