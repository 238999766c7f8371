// A composition held fixed (frozen flow), taken from a solved equilibrium.
#pragma once

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

#include "mixture_state.h"
#include "products.h"
#include "thermo.h"

class Equilibrium;

// Its cp/R, h/RT and s0/R are the mole-weighted sums of the species'
// polynomials, so within each range of temperature between the species'
// interval boundaries the mixture has polynomials of the same form: built
// once per chamber, they make each state one polynomial evaluation. The
// entropy adds the gases' mixing term -sum_j n_j ln(n_j/n) - n ln(p/1 bar).
// A range's sums are made when a state first falls into it: an expansion
// crosses only a few of them.
class FrozenMixture {
  public:
    void set(const Equilibrium& eq);
    MixtureState state(double t_k, double p_bar) const;
    // The same with ln(p_bar) given (a search at one pressure takes it once).
    MixtureState state(double t_k, double p_bar, double ln_p) const;
    // The entropy s and cp of that state alone (J/(kg K)), the same bits:
    // what a search for the temperature of an entropy needs at each step.
    void entropy_cp(double t_k, double ln_p, double& s, double& cp) const;

  private:
    const ThermoInterval& range(std::size_t r) const;

    std::vector<double> bounds_;  // upper bounds of the ranges
    // Summed coefficients, one per range, made on first use (a cache: the
    // mixture is read by one thread only).
    mutable std::vector<ThermoInterval> ranges_;
    mutable std::vector<char> made_;
    double gas_moles_ = 0.0, total_moles_ = 0.0;
    double mixing_ = 0.0;  // -sum_j n_j ln(n_j/n)
    // The species of nonzero moles (indices in the product set, which keeps
    // the species of its split phases) and their moles.
    std::shared_ptr<const ProductSet> products_;
    std::vector<std::pair<std::size_t, double>> present_;
};
