// The data reader: species data against NASA's polynomials evaluated by
// hand from thermo.inp's numbers, and refusal of damaged files.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <fstream>

#include "physics_fixtures.h"
#include "thermo.h"

using physics_test::shipped_data;

namespace {

// thermo.inp, N2O (Gurvich 1989): two intervals, 200-1000-6000 K.
const double kN2O[2][9] = {
    {4.288225970e+04, -6.440118440e+02, 6.034351430e+00, 2.265394436e-04,
     3.472782850e-06, -3.627748640e-09, 1.137969552e-12, 1.179405506e+04,
     -1.003128570e+01},
    {3.438448040e+05, -2.404557558e+03, 9.125636220e+00, -5.401667930e-04,
     1.315124031e-07, -1.414215100e-11, 6.381066870e-16, 2.198632638e+04,
     -3.147805016e+01}};

void by_hand(const double* c, double t, double& cp, double& h, double& s) {
    cp = c[0] / (t * t) + c[1] / t + c[2] + c[3] * t + c[4] * t * t +
         c[5] * t * t * t + c[6] * t * t * t * t;
    h = -c[0] / (t * t) + c[1] * std::log(t) / t + c[2] + c[3] * t / 2 +
        c[4] * t * t / 3 + c[5] * t * t * t / 4 + c[6] * t * t * t * t / 5 + c[7] / t;
    s = -c[0] / (t * t) / 2 - c[1] / t + c[2] * std::log(t) + c[3] * t +
        c[4] * t * t / 2 + c[5] * t * t * t / 3 + c[6] * t * t * t * t / 4 + c[8];
}

}  // namespace

TEST(ThermoData, ElementsAndAtomicWeights) {
    const ThermoData& d = shipped_data();
    ASSERT_EQ(d.element_symbols.size(), 4u);
    const char* symbols[] = {"C", "H", "O", "N"};
    const double weights[] = {12.0107, 1.00794, 15.9994, 14.0067};
    for (int k = 0; k < 4; ++k) {
        const int i = d.element_index(symbols[k]);
        ASSERT_GE(i, 0) << symbols[k];
        EXPECT_DOUBLE_EQ(d.atomic_weights[static_cast<std::size_t>(i)], weights[k]);
    }
    EXPECT_EQ(d.element_index("AL"), -1);
    // Atomic weights agree with every species' molar mass in the data.
    for (const Species& sp : d.species) {
        double m = 0.0;
        for (std::size_t i = 0; i < sp.atoms.size(); ++i) m += sp.atoms[i] * d.atomic_weights[i];
        EXPECT_NEAR(m, sp.molar_mass, 1e-6 * sp.molar_mass) << sp.name;
    }
}

TEST(ThermoData, ProductsOfCHONWithoutIons) {
    const ThermoData& d = shipped_data();
    for (const char* name : {"CO2", "CO", "H2O", "OH", "N2", "NO", "C(gr)", "H2O(L)",
                             "C2H2,acetylene", "CH4", "HCN", "O3"})
        EXPECT_GE(d.species_index(name), 0) << name;
    for (const char* name : {"NO+", "e-", "H3O+", "Ar", "(CH2)x(cr)"})
        EXPECT_EQ(d.species_index(name), -1) << name;
    const Species& graphite = d.species[static_cast<std::size_t>(d.species_index("C(gr)"))];
    EXPECT_TRUE(graphite.condensed);
    EXPECT_EQ(graphite.intervals.size(), 3u);
    EXPECT_FALSE(d.species[static_cast<std::size_t>(d.species_index("CO2"))].condensed);
}

TEST(ThermoData, NitrousOxideAgainstPolynomialsByHand) {
    const ThermoData& d = shipped_data();
    const int j = d.species_index("N2O");
    ASSERT_GE(j, 0);
    const Species& sp = d.species[static_cast<std::size_t>(j)];
    EXPECT_DOUBLE_EQ(sp.molar_mass, 44.0128);
    EXPECT_EQ(sp.atoms[static_cast<std::size_t>(d.element_index("N"))], 2.0);
    EXPECT_EQ(sp.atoms[static_cast<std::size_t>(d.element_index("O"))], 1.0);
    // Both intervals, their shared boundary, and extrapolation past 6000 K.
    const struct { double t; int interval; } cases[] = {
        {298.15, 0}, {700.0, 0}, {1000.0, 0}, {1000.5, 1}, {3500.0, 1}, {7000.0, 1}};
    for (const auto& c : cases) {
        double cp, h, s;
        by_hand(kN2O[c.interval], c.t, cp, h, s);
        const SpeciesProperties p = sp.properties(c.t);
        EXPECT_NEAR(p.cp, cp, 1e-12 * std::fabs(cp)) << c.t;
        EXPECT_NEAR(p.h, h, 1e-12 * std::fabs(h)) << c.t;
        EXPECT_NEAR(p.s, s, 1e-12 * std::fabs(s)) << c.t;
    }
    // The enthalpy scale: h(298.15 K) is the heat of formation, 81600 J/mol.
    EXPECT_NEAR(sp.properties(298.15).h * kGasConstant * 298.15, 81600.0, 1.0);
}

namespace {

std::string write_temp(const std::string& name, const std::string& bytes) {
    const std::string path = ::testing::TempDir() + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

std::string shipped_bytes() {
    std::ifstream in(physics_test::data_dir() + "/thermo.dat", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

TEST(ThermoData, RefusesDamagedFiles) {
    const std::string good = shipped_bytes();
    std::string wrong_magic = good;
    wrong_magic[0] = 'X';
    std::string wrong_order = good;
    std::swap(wrong_order[8], wrong_order[11]);  // version read big-endian
    std::string bad_interval = good;
    // First species record: after the header (32), 4 elements (64), name,
    // phase, count, molar mass (48) and 4 atom counts (32): t_low = 1e9.
    const double huge = 1e9;
    std::memcpy(&bad_interval[32 + 64 + 48 + 32], &huge, 8);
    const struct { const char* name; std::string bytes; const char* message; } cases[] = {
        {"empty.dat", "", "not a thermodynamic data file"},
        {"magic.dat", wrong_magic, "not a thermodynamic data file"},
        {"order.dat", wrong_order, "unknown version or byte order"},
        {"truncated.dat", good.substr(0, good.size() - 5), "truncated species record"},
        {"trailing.dat", good + "x", "unexpected data after the last species"},
        {"interval.dat", bad_interval, "bad temperature interval"},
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
