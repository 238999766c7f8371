// Blends resolved into the rows they are made of, and rows into the
// reactants of a mixture.
#include "propellants.h"

#include <unordered_map>

Reactant make_reactant(const PropellantInfo& propellant, double mass_g) {
    return Reactant{propellant.name, propellant.formula, propellant.dhf_kj_mol, mass_g};
}

bool propellant_components(const PropellantTable& table, const PropellantInfo& propellant,
                           std::vector<PropellantComponent>& out, std::string& error) {
    out.clear();
    if (!propellant.is_blend()) {
        out.push_back({&propellant, 1.0});
    } else {
        // Depth first over the blends, each row visited once: the rows in
        // order of first appearance, and the blends in an order where a
        // blend comes after every blend that contains it (reversed finish
        // order), through which the shares then flow.
        std::unordered_map<const PropellantInfo*, double> share;
        std::vector<const PropellantInfo*> finished;
        struct Frame {
            const PropellantInfo* row;
            std::size_t next_part;
        };
        std::vector<Frame> stack{{&propellant, 0}};
        share[&propellant] = 0.0;
        while (!stack.empty()) {
            Frame& f = stack.back();
            if (f.next_part == f.row->blend.size()) {
                finished.push_back(f.row);
                stack.pop_back();
                continue;
            }
            const PropellantInfo* part = table.find(f.row->blend[f.next_part++].number);
            if (!part || !share.emplace(part, 0.0).second)
                continue;
            if (part->is_blend())
                stack.push_back({part, 0});
            else
                out.push_back({part, 0.0});
        }
        share[&propellant] = 1.0;
        for (auto it = finished.rbegin(); it != finished.rend(); ++it) {
            const PropellantInfo& blend = **it;
            double total = 0.0;
            for (const BlendPart& b : blend.blend)
                total += b.percent;
            const double whole = share[&blend];
            for (const BlendPart& b : blend.blend)
                share[table.find(b.number)] += whole * (b.percent / total);
        }
        for (PropellantComponent& c : out)
            c.fraction = share[c.row];
    }
    for (const PropellantComponent& c : out)
        if (!c.row->unusable.empty()) {
            error = table.file_name + ":" + std::to_string(c.row->line) + ": " + c.row->unusable;
            out.clear();
            return false;
        }
    return true;
}

void add_reactants(const std::vector<PropellantComponent>& components, double mass_g,
                   std::vector<Reactant>& reactants) {
    for (const PropellantComponent& c : components)
        reactants.push_back(make_reactant(*c.row, mass_g * c.fraction));
}
