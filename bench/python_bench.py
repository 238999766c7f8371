"""Times the Python package against NASA CEA through rocketcea, side by side in one
Python process: the table's 25 x 17 grid, one point, and a 10,000-point call on 1, 2,
4 and 8 threads.

    PYTHONPATH=build/python /usr/bin/python3 bench/python_bench.py [REPEATS]

Prints the median and the best of REPEATS runs (default 21) of each. Both programs
get the same problem: nitrous oxide (81.6 kJ/mol) with HTPB, area ratio 5, frozen at
the chamber (CEA's nfz=1) and in shifting equilibrium, each point through
CEA_Obj.setupCards, the call by which rocketcea's get_ methods run CEA (they keep
the results of arguments seen before, which a repeated timing would measure)."""
import statistics
import sys
import time

import numpy as np

import perf_table as pt


def timed(run, repeats):
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        run()
        times.append(time.perf_counter() - start)
    return statistics.median(times), min(times)


def show(label, median_best, reference=None):
    median, best = median_best
    line = f"{label:<44} median {median * 1e3:9.3f} ms   best {best * 1e3:9.3f} ms"
    if reference is not None:
        line += f"   {median / reference[0]:.3f} of rocketcea's"
    print(line)


def main():
    repeats = int(sys.argv[1]) if len(sys.argv) > 1 else 21
    of, pc = np.meshgrid(pt.OF_VALUES, pt.PC_VALUES, indexing="ij")
    pt.rocket(1, 2, 7.0, 300.0, 5.0)  # the data opened once, as in any session
    cea = None
    try:
        from rocketcea.cea_obj import CEA_Obj, add_new_fuel, add_new_oxidizer
        add_new_oxidizer("N2O_PT", "oxid N2O_PT N 2 O 1 wt%=100.0\nh,kj/mol=81.6 t(k)=298.15")
        add_new_fuel("HTPB_PT",
                     "fuel HTPB_PT C 7.337 H 10.982 O 0.058 wt%=100.0\nh,kj/mol=5.0208 t(k)=298.15")
        cea = CEA_Obj(oxName="N2O_PT", fuelName="HTPB_PT")
        cea.get_Isp(Pc=300.0, MR=7.0, eps=5.0)
    except ImportError:
        print("rocketcea is not installed: our timings only")

    pairs = list(zip(of.ravel().tolist(), pc.ravel().tolist()))
    for model in ("frozen", "shifting"):
        reference = None
        if cea is not None:
            frozen = 1 if model == "frozen" else 0

            def grid():
                for o, p in pairs:
                    cea.setupCards(Pc=p, MR=o, eps=5.0, frozen=frozen, frozenAtThroat=0)
            reference = timed(grid, max(3, repeats // 4))
            show(f"rocketcea, 25 x 17 grid, {model}", reference)
        show(f"perf_table.rocket, 25 x 17 grid, {model}",
             timed(lambda: pt.rocket(1, 2, of, pc, 5.0, model=model), repeats), reference)

    reference = None
    points = 500
    if cea is not None:
        def one_cea():
            for k in range(points):
                cea.setupCards(Pc=300.0 + 1e-3 * k, MR=7.0, eps=5.0, frozen=1, frozenAtThroat=0)
        m, b = timed(one_cea, 5)
        reference = (m / points, b / points)
        show("rocketcea, one point, frozen", reference)

    def one_ours():
        for k in range(points):
            pt.rocket(1, 2, 7.0, 300.0 + 1e-3 * k, 5.0)
    m, b = timed(one_ours, 5)
    show("perf_table.rocket, one point per call, frozen", (m / points, b / points), reference)

    many = np.linspace(1.0, 12.0, 10000)
    for threads in (1, 2, 4, 8):
        for model in ("frozen", "shifting"):
            show(f"perf_table.rocket, 10,000 points, {model}, {threads} thr",
                 timed(lambda: pt.rocket(1, 2, many, 300.0, 5.0, model=model, threads=threads),
                       max(3, repeats // 4)))


if __name__ == "__main__":
    main()
