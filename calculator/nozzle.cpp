// Nozzle expansion (to come).
