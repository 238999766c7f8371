"""NASA CEA (rocketcea, /usr/bin/python3 only) run on input lines of its
own, its outputs read at full precision from its arrays; and the command
line shared by the scripts that write CEA's reference data."""
import os


class Runner:
    """CEA through rocketcea's py_cea, with the data of its own folder."""

    def __init__(self):
        from rocketcea.cea_obj import CEA_Obj
        from rocketcea import py_cea
        self.py_cea = py_cea
        self.prefix = CEA_Obj(oxName="LOX", fuelName="RP-1").pathPrefix

    def solve_lines(self, lines, rockt, prtout, trpts=(), printed=False):
        """Runs CEA on these input lines and returns its result blocks
        (rockt, prtout; the transport properties are in py_cea.trpts). Where
        CEA stops early some outputs keep the previous run's values: the
        arrays named in rockt, prtout and trpts, and C*, are cleared first.
        printed: with CEA's printed output on."""
        py_cea = self.py_cea
        for n, ln in enumerate(lines, 1):
            py_cea.setinpline(n, ln + " ")
        for n in range(len(lines) + 1, 60):  # blank the lines of a longer deck
            py_cea.setinpline(n, "    ")
        r, p = py_cea.rockt, py_cea.prtout
        for name in rockt:
            getattr(r, name)[:] = 0.0
        for name in prtout:
            getattr(p, name)[:] = 0.0
        for name in trpts:
            getattr(py_cea.trpts, name)[:] = 0.0
        r.cstr = 0.0
        py_cea.py_cea(self.prefix, "f.inp ", 1 if printed else 0, 1)
        return r, p


def reference_args(argv):
    """(arguments, sample, root) of a script that writes reference data:
    "--sample N" takes every Nth point (1 without it), root is the
    checkout's."""
    args = list(argv)
    sample = 1
    if "--sample" in args:
        k = args.index("--sample")
        sample = int(args[k + 1])
        del args[k:k + 2]
    here = os.path.dirname(os.path.abspath(__file__))
    root = os.path.normpath(os.path.join(here, "..", ".."))
    return args, sample, root
