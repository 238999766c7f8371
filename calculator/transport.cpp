#include "transport.h"

const TransportData::Record* TransportData::species(std::string_view name) const {
    for (const Record& r : records)
        if (r.second.empty() && r.first == name)
            return &r;
    return nullptr;
}

const TransportData::Record* TransportData::pair(std::string_view a, std::string_view b) const {
    for (const Record& r : records)
        if (!r.second.empty() && ((r.first == a && r.second == b) || (r.first == b && r.second == a)))
            return &r;
    return nullptr;
}

bool load_transport_data(const std::string& path, TransportData& out, std::string& error) {
    (void)out;
    error = path + ": not yet";
    return false;
}

void station_transport(const TransportData& data, const Equilibrium& eq, const MixtureState& state,
                       bool reactions, Station& s) {
    (void)data; (void)eq; (void)state; (void)reactions; (void)s;
}
