// The demo's disturbance recorder: the waveforms of a phase A to ground fault around a trip,
// built from the bay's measured values, as a COMTRADE record.
//
// The record runs from 100 ms before the trip to 200 ms after it at 2 kHz. The fault starts
// 40 ms before the trip (phase A current eight times its load, phase A voltage down to 30 %);
// the trip lasts 150 ms; a closed breaker opens 60 ms after the trip and the currents stop.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "tools/relvaro-ied/comtrade.h"

namespace relvaro::demo {

// What the bay looked like before the fault.
struct PreFaultState {
    std::array<double, 3> currents{};  // A, rms, phases A B C
    std::array<double, 3> voltages{};  // kV, rms, phase to ground
    bool breakerClosed = true;
};

comtrade::Record faultRecord(const std::string& station, const std::string& device, const PreFaultState& before,
                             std::int64_t tripUs);

}  // namespace relvaro::demo
