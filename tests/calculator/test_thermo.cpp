// The data reader: species data against NASA's polynomials evaluated by
// hand from thermo.inp's numbers, and refusal of damaged files.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include <unistd.h>

#include "physics_fixtures.h"
#include "thermo.h"

using physics_test::every_species;
using physics_test::shipped_data;

namespace {

// thermo.inp, N2O (Gurvich 1989): two intervals, 200-1000-6000 K.
const double kN2O[2][9] = {
    {4.288225970e+04, -6.440118440e+02, 6.034351430e+00, 2.265394436e-04, 3.472782850e-06,
     -3.627748640e-09, 1.137969552e-12, 1.179405506e+04, -1.003128570e+01},
    {3.438448040e+05, -2.404557558e+03, 9.125636220e+00, -5.401667930e-04, 1.315124031e-07,
     -1.414215100e-11, 6.381066870e-16, 2.198632638e+04, -3.147805016e+01}};

void by_hand(const double* c, double t, double& cp, double& h, double& s) {
    cp = c[0] / (t * t) + c[1] / t + c[2] + c[3] * t + c[4] * t * t + c[5] * t * t * t
         + c[6] * t * t * t * t;
    h = -c[0] / (t * t) + c[1] * std::log(t) / t + c[2] + c[3] * t / 2 + c[4] * t * t / 3
        + c[5] * t * t * t / 4 + c[6] * t * t * t * t / 5 + c[7] / t;
    s = -c[0] / (t * t) / 2 - c[1] / t + c[2] * std::log(t) + c[3] * t + c[4] * t * t / 2
        + c[5] * t * t * t / 3 + c[6] * t * t * t * t / 4 + c[8];
}

}  // namespace

TEST(ThermoData, ElementsAndAtomicWeights) {
    const ThermoData& d = every_species();
    // Every element of thermo.inp's products, C, H, O, N and the electron first.
    ASSERT_EQ(d.element_symbols.size(), 57u);
    const char* symbols[] = {"C", "H", "O", "N", "E", "AL", "B", "CL", "F", "K", "MG", "TH"};
    const double weights[] = {12.0107, 1.00794, 15.9994,    14.0067, 5.48579903e-4, 26.981538,
                              10.811,  35.453,  18.9984032, 39.0983, 24.305,        232.0381};
    for (int k = 0; k < 12; ++k) {
        const int i = d.element_index(symbols[k]);
        ASSERT_GE(i, 0) << symbols[k];
        if (k < 5) {
            EXPECT_EQ(i, k) << symbols[k];
        }
        EXPECT_DOUBLE_EQ(d.atomic_weights[static_cast<std::size_t>(i)], weights[k]);
    }
    EXPECT_EQ(d.element_index("Al"), -1);  // thermo.inp's spelling only
    EXPECT_EQ(d.element_index("ZZ"), -1);
    // Atomic weights agree with every species' molar mass in the data, ions
    // (which carry the electron's mass) included.
    for (const Species& sp : d.species) {
        double m = 0.0;
        for (std::size_t i = 0; i < sp.atoms.size(); ++i)
            m += sp.atoms[i] * d.atomic_weights[i];
        EXPECT_NEAR(m, sp.molar_mass, 1e-6 * sp.molar_mass) << sp.name;
    }
}

TEST(ThermoData, EveryProductOfThermoInp) {
    const ThermoData& d = every_species();
    ASSERT_EQ(d.species.size(), 2024u);
    std::size_t condensed = 0;
    for (std::size_t j = 0; j < d.species.size(); ++j) {
        const Species& sp = d.species[j];
        if (sp.condensed)
            ++condensed;
        // Gases first, then condensed phases.
        if (j > 0) {
            EXPECT_FALSE(d.species[j - 1].condensed && !sp.condensed) << sp.name;
        }
        EXPECT_EQ(sp.ion, sp.atoms[static_cast<std::size_t>(d.element_index("E"))] != 0.0);
    }
    EXPECT_EQ(condensed, 761u);
    for (const char* name : {"AL2O3(a)", "AL2O3(L)", "MgO(cr)", "B2O3(L)", "KOH(L)", "K2CO3(a)",
                             "ALCL3", "HCL", "HF", "KCL(cr)", "BF3", "Ar", "Br2(L)"})
        EXPECT_GE(d.species_index(name), 0) << name;
    // Br2(L): thermo.inp's intervals 265.9-332.5 and 332.503-6000 K are joined.
    const Species& br2 = d.species[static_cast<std::size_t>(d.species_index("Br2(L)"))];
    ASSERT_EQ(br2.intervals.size(), 2u);
    EXPECT_EQ(br2.intervals[1].t_low, 332.5);
}

TEST(ThermoData, IonsHoldTheElectron) {
    const ThermoData& d = shipped_data({"C", "H", "O", "N", "E"});
    const std::size_t e = static_cast<std::size_t>(d.element_index("E"));
    const struct {
        const char* name;
        double charge_count;
    } cases[] = {{"e-", 1.0}, {"NO+", -1.0}, {"H3O+", -1.0}, {"CN-", 1.0}, {"O2-", 1.0}};
    for (const auto& c : cases) {
        const int j = d.species_index(c.name);
        ASSERT_GE(j, 0) << c.name;
        const Species& sp = d.species[static_cast<std::size_t>(j)];
        EXPECT_EQ(sp.atoms[e], c.charge_count) << c.name;
        EXPECT_TRUE(sp.ion) << c.name;
        EXPECT_FALSE(sp.condensed) << c.name;
    }
    const Species& electron = d.species[static_cast<std::size_t>(d.species_index("e-"))];
    EXPECT_DOUBLE_EQ(electron.molar_mass, 5.48579903e-4);
    EXPECT_FALSE(d.species[static_cast<std::size_t>(d.species_index("NO"))].ion);
}

TEST(ThermoData, ProductsOfCHONWithoutIons) {
    const ThermoData& d = shipped_data();
    ASSERT_EQ(d.element_symbols, (std::vector<std::string>{"C", "H", "O", "N"}));
    for (const char* name : {"CO2", "CO", "H2O", "OH", "N2", "NO", "C(gr)", "H2O(L)",
                             "C2H2,acetylene", "CH4", "HCN", "O3"})
        EXPECT_GE(d.species_index(name), 0) << name;
    for (const char* name : {"NO+", "e-", "H3O+", "Ar", "(CH2)x(cr)", "ALO", "HCL"})
        EXPECT_EQ(d.species_index(name), -1) << name;
    for (const Species& sp : d.species)
        EXPECT_FALSE(sp.ion) << sp.name;
    const Species& graphite = d.species[static_cast<std::size_t>(d.species_index("C(gr)"))];
    EXPECT_TRUE(graphite.condensed);
    EXPECT_EQ(graphite.intervals.size(), 3u);
    EXPECT_FALSE(d.species[static_cast<std::size_t>(d.species_index("CO2"))].condensed);
}

// A load for some elements holds exactly the species of the whole data made
// only of them, in the same order, with the atoms of the elements loaded.
TEST(ThermoData, LoadForElementsPicksTheirSpecies) {
    const ThermoData& all = every_species();
    const std::vector<std::vector<std::string>> sets = {{"C", "H", "O", "N"},
                                                        {"H", "O"},
                                                        {"N", "AL", "C", "H", "O"},
                                                        {"K", "CL", "O", "H", "E"},
                                                        {"B", "F", "MG", "C", "H", "O", "N", "E"},
                                                        {"E"},
                                                        {"ZZ", "C", "H"}};
    for (const std::vector<std::string>& set : sets) {
        ThermoData d;
        std::string error;
        ASSERT_TRUE(load_thermo_data(physics_test::data_dir() + "/thermo.dat", set, d, error))
            << error;
        // The elements asked for that the data holds, in the data's order.
        std::vector<std::string> expected_elements;
        for (const std::string& s : all.element_symbols)
            for (const std::string& t : set)
                if (s == t)
                    expected_elements.push_back(s);
        ASSERT_EQ(d.element_symbols, expected_elements);
        std::size_t next = 0;
        for (const Species& sp : all.species) {
            bool inside = true;
            for (std::size_t i = 0; i < sp.atoms.size(); ++i)
                if (sp.atoms[i] != 0.0 && d.element_index(all.element_symbols[i]) < 0)
                    inside = false;
            if (!inside)
                continue;
            ASSERT_LT(next, d.species.size()) << sp.name;
            const Species& got = d.species[next++];
            ASSERT_EQ(got.name, sp.name);
            EXPECT_EQ(got.condensed, sp.condensed);
            EXPECT_EQ(got.molar_mass, sp.molar_mass);
            EXPECT_EQ(got.ion, sp.ion);
            for (std::size_t i = 0; i < d.element_symbols.size(); ++i)
                EXPECT_EQ(
                    got.atoms[i],
                    sp.atoms[static_cast<std::size_t>(all.element_index(d.element_symbols[i]))])
                    << sp.name;
            ASSERT_EQ(got.intervals.size(), sp.intervals.size());
            EXPECT_EQ(std::memcmp(got.intervals.data(), sp.intervals.data(),
                                  sp.intervals.size() * sizeof(ThermoInterval)),
                      0)
                << sp.name;
        }
        EXPECT_EQ(next, d.species.size());
    }
}

TEST(ThermoData, NitrousOxideAgainstPolynomialsByHand) {
    const ThermoData& d = shipped_data();
    const int j = d.species_index("N2O");
    ASSERT_GE(j, 0);
    const Species& sp = d.species[static_cast<std::size_t>(j)];
    EXPECT_DOUBLE_EQ(sp.molar_mass, 44.0128);
    EXPECT_EQ(sp.atoms[static_cast<std::size_t>(d.element_index("N"))], 2.0);
    EXPECT_EQ(sp.atoms[static_cast<std::size_t>(d.element_index("O"))], 1.0);
    // Both intervals and their shared boundary.
    const struct {
        double t;
        int interval;
    } cases[] = {{298.15, 0}, {700.0, 0}, {1000.0, 0}, {1000.5, 1}, {3500.0, 1}, {6000.0, 1}};
    for (const auto& c : cases) {
        double cp, h, s;
        by_hand(kN2O[c.interval], c.t, cp, h, s);
        const SpeciesProperties p = sp.properties(c.t);
        EXPECT_NEAR(p.cp, cp, 1e-12 * std::fabs(cp)) << c.t;
        EXPECT_NEAR(p.h, h, 1e-12 * std::fabs(h)) << c.t;
        EXPECT_NEAR(p.s, s, 1e-12 * std::fabs(s)) << c.t;
    }
    // Beyond the data, the ideal gas continued at constant cp (below 200 K
    // at its value there, above 6000 K at its value there, as NASA CEA
    // does); h and s the integrals of cp and cp/T from the data's ends.
    struct End {
        const double* c;
        double t_end;
        std::vector<double> temperatures;
    };
    const End ends[] = {{kN2O[0], 200.0, {199.9, 100.0, 20.0}},
                        {kN2O[1], 6000.0, {6000.1, 7000.0, 20000.0}}};
    for (const End& e : ends) {
        double cp_e, h_e, s_e;
        by_hand(e.c, e.t_end, cp_e, h_e, s_e);
        for (double t : e.temperatures) {
            const SpeciesProperties p = sp.properties(t);
            EXPECT_NEAR(p.cp, cp_e, 1e-12 * cp_e) << t;
            EXPECT_NEAR(p.h * t, h_e * e.t_end + cp_e * (t - e.t_end),
                        1e-9 * std::fabs(h_e * e.t_end))
                << t;
            EXPECT_NEAR(p.s, s_e + cp_e * std::log(t / e.t_end), 1e-11 * s_e) << t;
            // The same continuation in g0/RT alone and in the interval given.
            EXPECT_NEAR(sp.gibbs(TemperaturePowers(t)), p.h - p.s, 1e-12 * std::fabs(p.s)) << t;
            EXPECT_EQ(interval_properties(sp.interval(t), TemperaturePowers(t)).cp, p.cp) << t;
        }
    }
    // The enthalpy scale: h(298.15 K) is the heat of formation, 81600 J/mol.
    EXPECT_NEAR(sp.properties(298.15).h * kGasConstant * 298.15, 81600.0, 1.0);
}

namespace {

// A file of this process's own in the shared temporary folder (ctest runs
// the tests side by side, each in a process, and several use one name).
std::string write_temp(const std::string& name, const std::string& bytes) {
    const std::string path =
        ::testing::TempDir() + "/thermo_test." + std::to_string(getpid()) + "." + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

std::string shipped_bytes() {
    std::ifstream in(physics_test::data_dir() + "/thermo.dat", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Byte positions in the data file (layout in extract_thermo.py).
std::uint32_t u32_at(const std::string& bytes, std::size_t at) {
    std::uint32_t v;
    std::memcpy(&v, &bytes[at], 4);
    return v;
}

std::size_t parts_start(const std::string& bytes) {
    const std::size_t k = u32_at(bytes, 12);
    return 40 + 16 * k + 4 * (k + k % 2) + 16 * (k + 1);  // the check sums last
}

// The index entry and the record of a species, by its position in a whole
// load: the parts follow one another, each its entries then its records.
struct Place {
    std::size_t entry, record;
};

Place place(const std::string& bytes, std::size_t species) {
    const std::size_t k = u32_at(bytes, 12);
    std::size_t at = parts_start(bytes), done = 0;
    for (std::size_t part = 0; part < k; ++part) {
        const std::size_t n = u32_at(bytes, 40 + 16 * k + 4 * part) - done;
        std::size_t record = at + 16 * n;
        for (std::size_t j = 0; j < n; ++j) {
            const std::size_t entry = at + 16 * j;
            if (u32_at(bytes, entry + 8) == species)
                return {entry, record};
            record += u32_at(bytes, entry + 12);
        }
        at = record;
        done += n;
    }
    std::abort();
}

// Where the first interval's t_low of a species is stored.
std::size_t first_t_low(const std::string& bytes, std::size_t species) {
    const std::size_t record = place(bytes, species).record;
    return record + 56 + 16 * std::size_t{u32_at(bytes, record + 40)};
}

std::string with_double(std::string bytes, std::size_t at, double v) {
    std::memcpy(&bytes[at], &v, 8);
    return bytes;
}

}  // namespace

TEST(ThermoData, RefusesDamagedFiles) {
    const std::string good = shipped_bytes();
    std::string wrong_magic = good;
    wrong_magic[0] = 'X';
    std::string wrong_order = good;
    std::swap(wrong_order[8], wrong_order[11]);  // version read big-endian
    // The first species (the electron): t_low = 1e9.
    const std::string bad_interval = with_double(good, first_t_low(good, 0), 1e9);
    // Its index entry: a mask of other elements, a record too short.
    std::string bad_mask = good;
    bad_mask[place(good, 0).entry] ^= 1;
    std::string bad_size = good;
    std::memset(&bad_size[place(good, 0).entry + 12], 0, 4);
    // Two entries claiming the same species.
    std::string twice = good;
    std::memcpy(&twice[place(good, 1).entry + 8], &twice[place(good, 0).entry + 8], 4);
    const struct {
        const char* name;
        std::string bytes;
        const char* message;
    } cases[] = {
        {"empty.dat", "", "not a thermodynamic data file"},
        {"magic.dat", wrong_magic, "not a thermodynamic data file"},
        {"order.dat", wrong_order, "unknown version or byte order"},
        {"index.dat", good.substr(0, parts_start(good) - 6), "truncated species index"},
        {"entries.dat", good.substr(0, parts_start(good) + 16 * 3 + 5), "truncated species record"},
        {"size.dat", bad_size, "bad species index entry"},
        {"twice.dat", twice, "species listed twice in the index"},
        {"truncated.dat", good.substr(0, good.size() - 5), "truncated species record"},
        {"trailing.dat", good + "x", "unexpected data after the last species"},
        {"interval.dat", bad_interval, "bad temperature interval"},
        {"mask.dat", bad_mask, "species formula disagrees with the index"},
    };
    for (const auto& c : cases) {
        ThermoData d;
        std::string error;
        const std::string path = write_temp(c.name, c.bytes);
        EXPECT_FALSE(load_thermo_data(path, d, error)) << c.name;
        EXPECT_NE(error.find(path), std::string::npos) << error;
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos);
        EXPECT_TRUE(d.species.empty());
    }
    ThermoData d;
    std::string error;
    EXPECT_FALSE(load_thermo_data(::testing::TempDir() + "/no-such-file.dat", d, error));
    EXPECT_NE(error.find("cannot read"), std::string::npos);
}

// A record whose formula names an element outside its index entry's mask is
// refused before its atoms are stored (the element has no place in a load
// that leaves it out).
TEST(ThermoData, RefusesAFormulaOutsideItsMask) {
    const std::string good = shipped_bytes();
    const int electron = every_species().species_index("e-");
    ASSERT_GE(electron, 0);
    // The electron's one formula entry: element E (4) becomes AL.
    const std::size_t entry = place(good, static_cast<std::size_t>(electron)).record + 56;
    std::string bytes = good;
    const std::uint32_t aluminium = static_cast<std::uint32_t>(every_species().element_index("AL"));
    std::memcpy(&bytes[entry], &aluminium, 4);
    const std::string path = write_temp("formula.dat", bytes);
    ThermoData d;
    std::string error;
    EXPECT_FALSE(load_thermo_data(path, {"C", "H", "O", "N", "E"}, d, error));
    EXPECT_NE(error.find("species formula disagrees with the index"), std::string::npos) << error;
    EXPECT_TRUE(d.species.empty());
}

// A load reads only the records of the species it keeps: a damaged record of
// aluminium gas stops a load with aluminium, not one without.
TEST(ThermoData, LoadReadsOnlyTheSpeciesKept) {
    const std::string good = shipped_bytes();
    const int al = every_species().species_index("AL");
    ASSERT_GE(al, 0);
    const std::string path = write_temp(
        "aluminium.dat", with_double(good, first_t_low(good, static_cast<std::size_t>(al)), 1e9));
    ThermoData d;
    std::string error;
    ASSERT_TRUE(load_thermo_data(path, {"C", "H", "O", "N"}, d, error)) << error;
    EXPECT_EQ(d.species.size(), shipped_data().species.size());
    EXPECT_FALSE(load_thermo_data(path, {"C", "H", "O", "N", "AL"}, d, error));
    EXPECT_NE(error.find("bad temperature interval"), std::string::npos) << error;
    EXPECT_TRUE(d.species.empty());
}

TEST(ThermoData, GibbsEnergyAloneMatchesEnthalpyLessEntropy) {
    // g0/RT in one polynomial against h/RT - s0/R, for every species of
    // the data, inside each interval, at its bounds and extrapolated beyond
    // them (the gases' polynomials are used there). The two round
    // differently (up to 1e-8 where large terms cancel); the solver's
    // screening of trace gases by g0/RT alone allows 1e-6.
    const ThermoData& d = physics_test::every_species();
    for (const Species& sp : d.species) {
        std::vector<double> temperatures = {sp.t_low() * 0.5, sp.t_high() * 2.0};
        for (const ThermoInterval& c : sp.intervals) {
            temperatures.push_back(c.t_low);
            temperatures.push_back(0.5 * (c.t_low + c.t_high));
            temperatures.push_back(c.t_high);
        }
        for (double t : temperatures) {
            const TemperaturePowers tp(t);
            const SpeciesProperties p = sp.properties(tp);
            EXPECT_NEAR(sp.gibbs(tp), p.h - p.s, 1e-7) << sp.name << " at " << t << " K";
        }
    }
}

// The byte each refusal names: the start of the record for a bad name, its
// end for a bad interval, the end of the head or of the formula entry read
// for the other faults of a record.
TEST(ThermoData, RefusalsNameTheByteOfTheFault) {
    const std::string good = shipped_bytes();
    const Place p = place(good, 0);  // the electron: one formula entry, E
    const std::size_t size = u32_at(good, p.entry + 12);
    const std::size_t n_atoms = u32_at(good, p.record + 40);
    std::string no_name = good;
    no_name[p.record] = '\0';
    std::string bad_phase = good;
    bad_phase[p.record + 32] = 2;
    std::string zero_count = good;
    std::memset(&zero_count[p.record + 56 + 8], 0, 8);
    std::string other_mask = good;
    other_mask[p.entry] ^= 1;  // C as well as E
    const std::string bad_interval = with_double(good, first_t_low(good, 0), 1e9);
    // The second interval starting 1 K above the first's end.
    ASSERT_GE(u32_at(good, p.record + 36), 2u);
    double first_t_high;
    std::memcpy(&first_t_high, &good[first_t_low(good, 0) + 8], 8);
    const std::string gap = with_double(good, first_t_low(good, 0) + 88, first_t_high + 1.0);
    // The second interval starting above its own end: not contiguous either,
    // but the first kind of fault is the one named.
    const std::string both = with_double(good, first_t_low(good, 0) + 88, 1e9);
    std::string long_name = good;  // 32 characters, no NUL
    std::memset(&long_name[p.record], 'A', 32);
    const struct {
        const char* name;
        std::string bytes;
        std::string message;
    } cases[] = {
        {"name.dat", no_name, "bad species record (byte " + std::to_string(p.record) + ")"},
        {"phase.dat", bad_phase, "bad species record (byte " + std::to_string(p.record + 56) + ")"},
        {"count.dat", zero_count,
         "bad species formula (byte " + std::to_string(p.record + 56 + 16) + ")"},
        {"other.dat", other_mask,
         "species formula disagrees with the index (byte "
             + std::to_string(p.record + 56 + 16 * n_atoms) + ")"},
        {"t_low.dat", bad_interval,
         "bad temperature interval (byte " + std::to_string(p.record + size) + ")"},
        {"gap.dat", gap,
         "temperature intervals not contiguous (byte " + std::to_string(p.record + size) + ")"},
        {"both.dat", both,
         "bad temperature interval (byte " + std::to_string(p.record + size) + ")"},
        {"long_name.dat", long_name, "bad species record (byte " + std::to_string(p.record) + ")"},
    };
    for (const auto& c : cases) {
        ThermoData d;
        std::string error;
        const std::string path = write_temp(c.name, c.bytes);
        EXPECT_FALSE(load_thermo_data(path, d, error)) << c.name;
        EXPECT_EQ(error, path + ": " + c.message) << c.name;
        EXPECT_TRUE(d.species.empty());
    }
}

// A change that every other check lets through is refused by the check sum
// of the part that holds it (or of the head), with the bytes it covers: a
// coefficient, a molar mass, an atomic weight, an atom count, a check sum
// itself. A load that does not read the part is not refused.
TEST(ThermoData, RefusesChangesThatOnlyTheCheckSumsSee) {
    const std::string good = shipped_bytes();
    const std::size_t k = u32_at(good, 12);
    const std::size_t parts = parts_start(good);
    const std::size_t head_end = parts - 16;
    // The first part, that of C, H, O and N, is counted for C: it ends
    // where the index entries of the next part that holds species begin.
    const std::size_t first = u32_at(good, 40 + 16 * k);
    std::size_t first_end = parts + 16 * first;
    for (std::size_t j = 0; j < first; ++j)
        first_end += u32_at(good, parts + 16 * j + 12);
    const int co2 = every_species().species_index("CO2");
    const int al = every_species().species_index("AL");
    ASSERT_GE(co2, 0);
    ASSERT_GE(al, 0);
    const std::size_t co2_a1 = first_t_low(good, static_cast<std::size_t>(co2)) + 16;
    double a1;
    std::memcpy(&a1, &good[co2_a1], 8);
    std::string count = good;  // CO2's first formula entry: its count of C, 1 to 1.0000000000000002
    const std::size_t co2_count = place(good, static_cast<std::size_t>(co2)).record + 56 + 8;
    count[co2_count] = 1;
    std::string weight = good;  // the atomic weight of C, its last digit
    weight[40 + 8] ^= 1;
    std::string sum = good;  // the head's own check sum
    sum[head_end + 3] ^= 0x40;
    std::string part_sum = good;  // the stored sum of the first part
    part_sum[parts - 16 * (k + 1)] ^= 1;
    const std::string co2_damaged = "damaged data: the check sum of bytes " + std::to_string(parts)
                                    + " to " + std::to_string(first_end - 1) + " does not match";
    const std::string head_damaged = "damaged data: the check sum of bytes 0 to "
                                     + std::to_string(head_end - 1) + " does not match";
    const struct {
        const char* name;
        std::string bytes;
        std::string message;
    } cases[] = {
        {"coefficient.dat", with_double(good, co2_a1, std::nextafter(a1, 0.0)), co2_damaged},
        {"molar_mass.dat",
         with_double(good, place(good, static_cast<std::size_t>(co2)).record + 48, 44.0),
         co2_damaged},
        {"count.dat", count, co2_damaged},
        {"weight.dat", weight, head_damaged},
        {"sum.dat", sum, head_damaged},
        {"part_sum.dat", part_sum, head_damaged},
    };
    for (const auto& c : cases) {
        ASSERT_NE(c.bytes, good) << c.name;
        ThermoData d;
        std::string error;
        const std::string path = write_temp(c.name, c.bytes);
        EXPECT_FALSE(load_thermo_data(path, {"C", "H", "O", "N"}, d, error)) << c.name;
        EXPECT_EQ(error, path + ": " + c.message) << c.name;
        EXPECT_TRUE(d.species.empty());
    }
    // Aluminium gas's first coefficient: refused by a load with aluminium only.
    const std::size_t al_a1 = first_t_low(good, static_cast<std::size_t>(al)) + 16;
    std::memcpy(&a1, &good[al_a1], 8);
    const std::string path =
        write_temp("aluminium_sum.dat", with_double(good, al_a1, std::nextafter(a1, 0.0)));
    ThermoData d;
    std::string error;
    ASSERT_TRUE(load_thermo_data(path, {"C", "H", "O", "N"}, d, error)) << error;
    EXPECT_FALSE(load_thermo_data(path, {"C", "H", "O", "N", "AL"}, d, error));
    EXPECT_NE(error.find(path + ": damaged data: the check sum of bytes "), std::string::npos)
        << error;
    EXPECT_TRUE(d.species.empty());
}

// The species of a load point into the data's storage, which a copy of the
// data shares: the copy stays whole after the file it was loaded from and
// the data first loaded are gone.
TEST(ThermoData, ACopyOutlivesTheFileAndTheFirstLoad) {
    ThermoData copy;
    {
        ThermoFile file;
        std::string error;
        ASSERT_TRUE(file.open(physics_test::data_dir() + "/thermo.dat", error)) << error;
        ThermoData first;
        ASSERT_TRUE(file.load({"C", "H", "O", "N"}, first, error)) << error;
        copy = first;
    }
    const ThermoData& fresh = shipped_data();
    ASSERT_EQ(copy.species.size(), fresh.species.size());
    for (std::size_t j = 0; j < copy.species.size(); ++j) {
        const Species& a = copy.species[j];
        const Species& b = fresh.species[j];
        ASSERT_EQ(a.name, b.name);
        ASSERT_EQ(a.atoms.size(), b.atoms.size());
        for (std::size_t i = 0; i < a.atoms.size(); ++i)
            EXPECT_EQ(a.atoms[i], b.atoms[i]) << a.name;
        ASSERT_EQ(a.intervals.size(), b.intervals.size());
        EXPECT_EQ(std::memcmp(a.intervals.data(), b.intervals.data(),
                              a.intervals.size() * sizeof(ThermoInterval)),
                  0)
            << a.name;
        EXPECT_EQ(a.properties(2500.0).s, b.properties(2500.0).s) << a.name;
    }
}
