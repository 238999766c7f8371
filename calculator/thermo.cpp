#include "thermo.h"

int ThermoData::element_index(const std::string& symbol) const {
    for (std::size_t i = 0; i < element_symbols.size(); ++i)
        if (element_symbols[i] == symbol) return static_cast<int>(i);
    return -1;
}

bool load_thermo_data(const std::string& path, ThermoData& out,
                      std::string& error) {
    out = ThermoData();
    error = path + ": thermodynamic data reader not implemented yet";
    return false;
}
