// The evidence a solved equilibrium gives of itself (EquilibriumEvidence,
// performance.h): every species present against the element potentials,
// the test of every species left out, the phases against their data's
// intervals.
#pragma once

#include "performance.h"
#include "products.h"

// Fills `out` for the composition `moles` (mol/kg, one per candidate of
// `products`) at t_k and p_bar, with element potentials fitted to it by
// least squares: independent of how the composition was found.
void equilibrium_evidence(const ProductSet& products, double t_k, double p_bar, const double* moles,
                          EquilibriumEvidence& out);

// The same against given potentials pi (one per row of `products`). Where
// every species present meets them (the residual), they are the
// composition's own, and the tests of the species left out mean what
// they mean with the fitted ones.
void equilibrium_evidence(const ProductSet& products, double t_k, double p_bar, const double* moles,
                          const double* pi, EquilibriumEvidence& out);

class Equilibrium;

// The same for the last solve of an equilibrium solver, against the
// potentials of its own solution.
void equilibrium_evidence(const Equilibrium& eq, EquilibriumEvidence& out);
