// The equilibrium's passes over the gases: the sums of a Newton step's
// equations (and of the state's derivatives), the gas corrections of its
// solution, the gases' properties at a new temperature, and the screen of
// every gas's mole fraction at the converged potentials. Each is compiled
// for the number of rows (constant_dispatch.h); the screen, the properties
// and the sums of four rows also for AVX where the processor has it.
//
// Vector units: the build targets plain x86-64 (SSE2), and those passes
// have a second copy for AVX, chosen at run time. AVX's products and sums
// round as SSE2's do, and without FMA (not enabled) nothing is contracted:
// both copies give every value the same bits. Setting the environment variable
// CPROPEP_PORTABLE_KERNELS (to anything) before the first solve, or calling
// set_portable_kernels(true), makes every pass take the portable copy: to
// compare the two on any problem.
#pragma once

#include <cstddef>

#include "products.h"
#include "thermo.h"

// The most rows of a system: elements and the charge balance.
constexpr std::size_t kMaxSystemRows = 24;

// The gases in the iteration and what the passes read of them: indices
// (ascending), atoms by species (atoms[j * rows + i]), cp/R, h/RT, s0/R,
// ln n_j and n_j.
struct LiveGases {
    const int* index;
    std::size_t count;
    const double* atoms;
    std::size_t rows;
    const double *cp, *h, *s, *ln_n, *n;
};

// Which sums a pass makes (GasSums): kMu the Newton step's residuals
// (mu_j = H_j - S_j + ln(n_j/n) + ln p of every gas, into mu), kT those
// of a free temperature (the dln T column and the energy row), kS the
// energy row of a given entropy rather than enthalpy (weights S_j =
// s0_j/R - ln(n_j/n) - ln p rather than H_j), kWhole the element block's
// upper half too (else only k <= i: the block is symmetric but for the
// last bits of its products, (a_ij n_j) a_kj against (a_kj n_j) a_ij).
enum GasSumsOf : unsigned { kMu = 1, kT = 2, kS = 4, kWhole = 8 };

// The sums over the gases of nonzero moles (sums in j; e_j the energy row's
// weight, S_j with kS, else H_j).
struct GasSums {
    double* block;              // sum_j a_ij a_kj n_j: rows * rows, the caller's storage
    bool whole;                 // all of block made (kWhole), or only k <= i
    double b[kMaxSystemRows];   // sum_j a_ij n_j
    double bm[kMaxSystemRows];  // sum_j a_ij n_j mu_j            (kMu)
    double bh[kMaxSystemRows];  // sum_j a_ij n_j H_j             (kT)
    double be[kMaxSystemRows];  // sum_j a_ij n_j e_j             (kT)
    double sum_n;               // sum_j n_j
    double rn;                  // sum_j n_j mu_j                 (kMu)
    double nh, ne;              // sum_j n_j H_j, sum_j n_j e_j   (kT)
    double ntt;                 // sum_j n_j (Cp_j + H_j e_j)     (kT)
    double rt;                  // sum_j n_j e_j mu_j             (kMu and kT)
};

// The sums of `what` at ln n (of the mixing terms) and ln p. Every sum is
// made gas by gas in the order of the gases, from 0; for each gas the
// element rows in order. A zero count adds an exact zero, so the sums are
// those over the nonzero atoms alone.
void gas_sums(const LiveGases& gases, unsigned what, double ln_n, double ln_p, double* mu,
              GasSums& out);

// The measures of a Newton step's length from its gas corrections.
struct StepMeasures {
    double big;      // the largest correction of a major gas (falls count a quarter)
    double lambda2;  // the longest step that keeps rising traces below their cap
    double change;   // sum_j n_j |dln n_j|
};

// The gas corrections dln n_j = -mu_j + sum_i a_ij pi_i + dln n + H_j dln T
// from the potentials pi (one per row), into dln; the measures start from
// `measures` as given.
void gas_corrections(const LiveGases& gases, const double* mu, const double* pi, double dlnn,
                     double dlnt, double ln_n, double* dln, StepMeasures& measures);

// ln x_j = -g0_j/RT - ln p + sum_i a_ij pi_i of every gas of the table
// (gas_atoms: the product set's atoms by row), in the operations of
// Species::gibbs and then the rows in order: its bits.
void screen_gases(const GasTable& table, const double* gas_atoms, std::size_t rows,
                  const double* pi, const TemperaturePowers& tp, double ln_p, double* out);

// cp/R, h/RT and s0/R at tp of the gases index[0, count) from their table
// row, into cp, h and s, each gas's with the bits of GasTable::properties;
// at[j] is the T of gas j's values (set to tp): a gas already at tp keeps
// them, or gets the same bits again where its neighbours in a register
// need theirs.
void gas_properties(const GasTable& table, const int* index, std::size_t count,
                    const TemperaturePowers& tp, double* at, double* cp, double* h, double* s);

// Whether the passes take their AVX copy; the portable one forced.
bool kernels_use_avx();
void set_portable_kernels(bool portable);
