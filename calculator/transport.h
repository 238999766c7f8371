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

    // The pure-species record of a species, or null.
    const Record* species(std::string_view name) const;
    // The interaction record of a pair (in either order), or null.
    const Record* pair(std::string_view a, std::string_view b) const;
};

// Reads the data file. Returns false with a one-line error naming the file
// when it cannot be read or is malformed.
bool load_transport_data(const std::string& path, TransportData& out, std::string& error);

// Fills the transport properties of station s for the gases of `eq` (their
// amounts) at the state's temperature. reactions: the equilibrium
// conductivity and Prandtl number too (eq then holds the station's own
// equilibrium).
void station_transport(const TransportData& data, const Equilibrium& eq, const MixtureState& state,
                       bool reactions, Station& s);
