// Moves the measured values of any IED model as the demo's do: every MX float of a magnitude
// (mag.f, cVal.mag.f, instMag.f, instCVal.mag.f) wanders a few percent around its first value
// (around zero by up to 1) once a tick, and the t of its data object is stamped.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "iec61850/server/served_model.h"

namespace relvaro::demo {

class MeasurementSimulator {
public:
    explicit MeasurementSimulator(server::IedModel& model);

    std::size_t size() const { return values_.size(); }
    void tick();

private:
    struct Moving {
        std::string domain;
        std::string item;
        std::string time;  // the item of its t, "" when it has none
        double nominal = 0;
        bool wide = false;  // FLOAT64
    };
    server::IedModel& model_;
    std::vector<Moving> values_;
    std::uint64_t step_ = 0;
};

}  // namespace relvaro::demo
