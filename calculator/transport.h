// Transport properties of the gases of a product mixture: viscosity,
// thermal conductivity and Prandtl number, with the composition held fixed
// (frozen) and with the reactions among the gases in equilibrium.
//
// Method of NASA's equilibrium program (Gordon, McBride & Zeleznik, NASA
// TM-86885, 1984; NASA RP-1311 Part I, 1994, chapter on transport
// properties). Condensed products carry no part in them: the properties are
// those of the gas phase alone.
//
// Pure species: ln(mu) and ln(k) as A ln T + B/T + C/T^2 + D over ranges of
// T (mu in micropoise, k in microwatts per cm and K), from NASA's trans.inp;
// a species without such data gets an estimate from its molar mass (see
// transport.cpp). Binary interaction viscosities from the same file where
// it has them.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "equilibrium.h"
#include "performance.h"

// The pure-species and interaction data, read from the data file
// (calculator/data/trans.dat, made by tools/extract_trans.py).
struct TransportData {
    struct Fit {
        double t_low, t_high;
        double a, b, c, d;  // ln(value) = a ln T + b/T + c/T^2 + d
    };
    struct Record {
        std::string first, second;  // second empty for a pure species
        std::vector<Fit> viscosity, conductivity;
    };
    std::vector<Record> records;
    // Records by name, sorted: a pure species' by its name; a pair's by its
    // two names, the smaller first.
    std::vector<std::pair<std::string_view, std::size_t>> species_index;
    struct PairEntry {
        std::string_view first, second;  // first < second
        std::size_t record;
    };
    std::vector<PairEntry> pair_index;
    // The same entries sorted by their second name.
    std::vector<PairEntry> pair_index_second;

    // The pure-species record of a species, or null.
    const Record* species(std::string_view name) const;
    // The interaction record of a pair (in either order), or null.
    const Record* pair(std::string_view a, std::string_view b) const;
};

// Reads the data file. Returns false with a one-line error naming the file
// when it cannot be read or is malformed.
bool load_transport_data(const std::string& path, TransportData& out, std::string& error);

// What the stations of one problem share: the data's records of the
// product set's gases, and for every gas that has taken part at a station
// (each a slot, in the order they came), its pairs with interaction data
// and the factors of each pair that depend on the molar masses alone.
class TransportGases {
  public:
    // Before the slots of a station's gases (ascending indices of eq's
    // product set): room for those not seen before.
    void start(const TransportData& data, const Equilibrium& eq,
               const std::vector<std::size_t>& gases);
    // The slot of gas j of the product set, made at its first use.
    std::size_t slot(const TransportData& data, std::size_t j);
    // The pure-species record of the gas of slot a, or null.
    const TransportData::Record* record(std::size_t a) const { return records_[a]; }
    // For the gases of slots a and b, at a stride() + b: the pair's
    // viscosity fits, or null; 2 M_b/(M_a + M_b) where it has them, the
    // root of that without; psi_ab/phi_ab of the frozen conductivity; the
    // reduced mass 2 M_a M_b/(M_a + M_b) (kg/mol) and its root.
    struct Pair {
        const std::vector<TransportData::Fit>* fits;
        double mass_factor, psi_factor, reduced, reduced_root;
    };
    std::size_t stride() const { return cap_; }
    const Pair& pair(std::size_t ab) const { return pairs_[ab]; }

  private:
    void reserve(std::size_t more);
    std::shared_ptr<const ProductSet> products_;
    const TransportData* data_ = nullptr;
    std::vector<int> slot_of_;  // per gas of the product set, or -1
    std::vector<std::string_view> names_;
    std::vector<double> mass_;  // kg/mol
    std::vector<const TransportData::Record*> records_;
    std::size_t cap_ = 0;            // the slots the pair tables hold
    std::unique_ptr<Pair[]> pairs_;  // cap_ by cap_, set for the slots made
};

// Fills the transport properties of station s for the gases of `eq` (their
// amounts) at the state's temperature. reactions: the equilibrium
// conductivity and Prandtl number too (eq then holds the station's own
// equilibrium). `gases` is kept from one station of a problem to the next.
void station_transport(const TransportData& data, TransportGases& gases, const Equilibrium& eq,
                       const MixtureState& state, bool reactions, Station& s);
