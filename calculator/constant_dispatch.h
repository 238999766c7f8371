// Calls to code compiled for a count known at compile time: the numbers of
// rows of the equilibrium's systems (elements, and the charge balance with
// ions) are few and small, and loops over them unroll and keep their sums in
// registers when the compiler knows the count.
#pragma once

#include <cstddef>
#include <type_traits>
#include <utility>

// f(std::integral_constant<int, n>{}) for n in [kFirst, kLast];
// f(std::integral_constant<int, 0>{}) (the count left to run time) otherwise.
template <int kFirst, int kLast, class F>
decltype(auto) with_constant(int n, F&& f) {
    if constexpr (kFirst > kLast) {
        return std::forward<F>(f)(std::integral_constant<int, 0>{});
    } else {
        if (n == kFirst)
            return std::forward<F>(f)(std::integral_constant<int, kFirst>{});
        return with_constant<kFirst + 1, kLast>(n, std::forward<F>(f));
    }
}

// The same for a number of rows: one to seven (up to six elements with the
// charge row) each compiled for its own count, more at run time.
template <class F>
decltype(auto) with_rows(std::size_t rows, F&& f) {
    return with_constant<1, 7>(static_cast<int>(rows), std::forward<F>(f));
}
