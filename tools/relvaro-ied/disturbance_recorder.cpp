/*
 * Builds the demo's simulated fault as a COMTRADE record: faultRecord declares six analog channels
 * (three phase currents, then three phase voltages) and two digital ones (trip, breaker closed),
 * then fills every channel sample by sample from the pre-fault state. Time inside the loop is
 * measured from the trip, and the constants below set the window, the fault timing and the fault's
 * shape. Nothing is kept between calls; each call builds and returns a fresh record.
 */
#include "tools/relvaro-ied/disturbance_recorder.h"

#include <cmath>
#include <numbers>

namespace relvaro::demo {

namespace {

constexpr double kFrequency = 50;           // Hz
constexpr double kSampleRate = 2000;        // Hz
constexpr double kBeforeTrip = 0.100;       // s recorded before the trip
constexpr double kAfterTrip = 0.200;        // s recorded after it
constexpr double kFaultBeforeTrip = 0.040;  // s from the fault's start to the trip
constexpr double kBreakerTime = 0.060;      // s from the trip to the breaker's opening
constexpr double kTripPulse = 0.150;        // s
constexpr double kFaultCurrentFactor = 8;
constexpr double kFaultVoltageFactor = 0.3;
constexpr double kLoadAngle = 15 * std::numbers::pi / 180;   // currents lag the voltages (power factor 0.966)
constexpr double kFaultAngle = 80 * std::numbers::pi / 180;  // a line fault is mostly inductive
constexpr double kPhaseShift[3] = {0, -2 * std::numbers::pi / 3, 2 * std::numbers::pi / 3};

}  // namespace

comtrade::Record faultRecord(const std::string& station, const std::string& device, const PreFaultState& before,
                             std::int64_t tripUs) {
    comtrade::Record record;
    record.station = station;
    record.device = device;
    record.lineFrequency = kFrequency;
    record.sampleRate = kSampleRate;
    // The record starts 100 ms before the trip, so for tripUs = 5,000,000 the first sample is at
    // 4,900,000 µs.
    record.firstSampleUs = tripUs - static_cast<std::int64_t>(kBeforeTrip * 1e6);
    record.triggerUs = tripUs;
    const char* phases[3] = {"A", "B", "C"};
    for (int p = 0; p < 3; ++p)
        record.analog.push_back({std::string("I") + phases[p], phases[p], "Line", "A", 600, 1, {}});
    for (int p = 0; p < 3; ++p)
        record.analog.push_back({std::string("V") + phases[p], phases[p], "Line", "kV", 110000, 100, {}});
    // Channel order is relied on below: analog[p] is phase p's current, analog[3 + p] its voltage,
    // digital[0] the trip and digital[1] the breaker.
    record.digital.push_back({"PTRC1.Tr", "", "Protection", false, {}});
    record.digital.push_back({"XCBR1.Pos closed", "", "Circuit breaker", true, {}});

    // 0.3 s at 2000 Hz gives 600 samples; lround keeps a product like 599.9999 from truncating to
    // 599.
    const auto samples = static_cast<int>(std::lround((kBeforeTrip + kAfterTrip) * kSampleRate));
    for (int n = 0; n < samples; ++n) {
        // n = 0 gives t = -0.100 s; n = 599 gives t = 0.1995 s.
        const double t = n / kSampleRate - kBeforeTrip;  // seconds since the trip
        // The fault starts at t = -0.040 s, which is sample n = 120.
        const bool fault = t >= -kFaultBeforeTrip;
        // The breaker opens at t = 0.060 s (n = 320); a breaker already open leaves every current
        // at zero for the whole record.
        const bool closed = before.breakerClosed && t < kBreakerTime;
        const double w = 2 * std::numbers::pi * kFrequency * t;
        for (int p = 0; p < 3; ++p) {
            const bool faulted = fault && p == 0;
            double current = 0;
            if (closed) {
                const double rms = before.currents[p] * (faulted ? kFaultCurrentFactor : 1);
                // Phase A lags its voltage by 80° while faulted; the other phases, and phase A
                // before the fault, lag by 15°.
                current = std::sqrt(2.0) * rms * std::sin(w + kPhaseShift[p] - (faulted ? kFaultAngle : kLoadAngle));
            }
            // Phase A's voltage drops to 30 % only while the fault is fed through a closed
            // breaker, and returns to its pre-fault value once the breaker opens.
            const double voltageRms = before.voltages[p] * (faulted && closed ? kFaultVoltageFactor : 1);
            record.analog[p].samples.push_back(current);
            record.analog[3 + p].samples.push_back(std::sqrt(2.0) * voltageRms * std::sin(w + kPhaseShift[p]));
        }
        // The trip is high for 0 <= t < 0.150 s, samples 200 to 499.
        record.digital[0].samples.push_back(t >= 0 && t < kTripPulse);
        record.digital[1].samples.push_back(closed);
    }
    return record;
}

}  // namespace relvaro::demo
