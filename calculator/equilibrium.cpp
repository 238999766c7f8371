// Chemical equilibrium solver (to come).
