// Dense linear systems of the equilibrium's small size (the elements, the
// condensed species present, and one or two more rows).
#pragma once

// Solves the dense linear system m x = r of size n (row-major, overwritten)
// by Gaussian elimination with partial pivoting; the solution replaces r.
// With `count` right-hand sides (one after another in r, n values each),
// the matrix is eliminated once for all of them, and each solution has the
// bits of its own solve. False when the matrix is singular or a solution
// not finite.
bool solve_linear(double* m, double* r, int n, int count = 1);
