// The evidence a solved equilibrium gives of itself (EquilibriumEvidence,
// performance.h): element potentials fitted to the composition, the test of
// every species left out, the phases against their data's intervals.
// Independent of how the solver got there: it reads only T, p, the product
// set and the moles.
#pragma once

#include "performance.h"
#include "products.h"

// Fills `out` for the composition `moles` (mol/kg, one per candidate of
// `products`) at t_k and p_bar.
void equilibrium_evidence(const ProductSet& products, double t_k, double p_bar,
                          const double* moles, EquilibriumEvidence& out);

class Equilibrium;

// The same for the last solve of an equilibrium solver.
void equilibrium_evidence(const Equilibrium& eq, EquilibriumEvidence& out);
