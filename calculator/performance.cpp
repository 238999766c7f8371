#include "performance.h"

#include "thermo.h"

double formula_molar_mass(const ThermoData& data,
                          const std::vector<ElementCount>& formula,
                          std::string& error) {
    double m = 0.0;
    for (const ElementCount& e : formula) {
        const int i = data.element_index(e.symbol);
        if (i < 0) {
            error = "unknown element " + e.symbol;
            return 0.0;
        }
        m += e.count * data.atomic_weights[static_cast<std::size_t>(i)];
    }
    return m;
}

bool rocket_performance(const ThermoData&, const Problem&, Performance&,
                        std::string& error) {
    error = "rocket performance not implemented yet";
    return false;
}
