#!/usr/bin/python3
"""NASA CEA's side of bench/rocket_problems.sh: the same problems through
rocketcea in one process (CEA_Obj.setupCards, its input cards built and
parsed at each call), its report file written, its transport option on
(off for the problem of one exit).

usage: bench/rocket_cea.py time N ROUNDS [KIND...]
           µs a call: medians of ROUNDS rounds of N calls each, on the
           processor it runs on (run it under taskset -c 0)
       bench/rocket_cea.py calls KIND N
           N calls of one kind, for callgrind: 11 calls less 1
KIND: lox_one, lox_cr, lox_tr, lox_both, n2o_one, ... (as rocket_problems.sh)."""
import sys
import time

from rocketcea.cea_obj import CEA_Obj, add_new_fuel, add_new_oxidizer

add_new_oxidizer("BLOX", "oxid O2L O 2 wt%=100.0\nh,kj/mol=-12.979 t(k)=90.17")
add_new_fuel("BLH2", "fuel H2L H 2 wt%=100.0\nh,kj/mol=-9.012 t(k)=20.27")
add_new_oxidizer("BN2O", "oxid N2O N 2 O 1 wt%=100.0\nh,kj/mol=81.6 t(k)=298.15")
add_new_fuel("BHTPB", "fuel HTPB C 7.337 H 10.982 O 0.058 wt%=100.0\nh,kj/mol=5.0208 t(k)=298.15")
KINDS = ["%s_%s" % (s, k) for s in ("lox", "n2o") for k in ("one", "cr", "tr", "both")]


def caller(kind):
    system, what = kind.split("_")
    ox, fu, mr = ("BLOX", "BLH2", 6.0) if system == "lox" else ("BN2O", "BHTPB", 4.0)
    cea = CEA_Obj(oxName=ox, fuelName=fu, fac_CR=3.0 if what in ("cr", "both") else None,
                  makeOutput=1)
    transport = 0 if what == "one" else 1
    return lambda: cea.setupCards(Pc=300.0, MR=mr, eps=10.0, frozen=0, show_transport=transport)


def main():
    if sys.argv[1] == "calls":
        call = caller(sys.argv[2])
        for _ in range(int(sys.argv[3])):
            call()
        return
    n, rounds = int(sys.argv[2]), int(sys.argv[3])
    for kind in sys.argv[4:] or KINDS:
        call = caller(kind)
        call()
        times = []
        for _ in range(rounds):
            start = time.perf_counter()
            for _ in range(n):
                call()
            times.append((time.perf_counter() - start) / n * 1e6)
        times.sort()
        print("%s %.1f µs (rounds %s)" % (kind, times[len(times) // 2],
                                          " ".join("%.1f" % t for t in times)), flush=True)


main()
