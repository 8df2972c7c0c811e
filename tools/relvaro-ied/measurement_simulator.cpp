/*
 * Finds the float magnitudes among the MX variables of every domain of a served IED model, then on
 * each tick rewrites them as a slow and a fast sine wave mixed around their starting values. The
 * constructor builds the list once. Each entry holds the domain, the item, the sibling $t item if
 * the model has one, the first value read, and whether the float is written back as double. tick
 * only walks that list, so variables added to the model later never move. A step counter kept
 * between calls drives the waves.
 */
#include "tools/relvaro-ied/measurement_simulator.h"

#include <chrono>
#include <cmath>
#include <set>
#include <string_view>

namespace relvaro::demo {

namespace {

bool endsWith(std::string_view text, std::string_view end) {
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

}  // namespace

MeasurementSimulator::MeasurementSimulator(server::IedModel& model) : model_(model) {
    // The longer suffixes are tried before "$mag$f", which they also end with. For
    // "X$MX$A$cVal$mag$f" the whole "$cVal$mag$f" is therefore cut off, and the time stamp is
    // looked for at "X$MX$A$t" rather than inside cVal.
    static constexpr std::string_view kMagnitudes[] = {"$cVal$mag$f", "$instCVal$mag$f", "$instMag$f", "$mag$f"};
    for (const std::string& domain : model.domainNames()) {
        const std::vector<std::string> names = model.variableNames(domain);
        // The views point into names, which lives for the rest of this domain's loop. The set is
        // only used to test whether a $t item exists.
        const std::set<std::string_view> known(names.begin(), names.end());
        for (const std::string& item : names) {
            if (item.find("$MX$") == std::string::npos) continue;
            for (const std::string_view magnitude : kMagnitudes) {
                if (!endsWith(item, magnitude)) continue;
                const server::MmsValuePtr value = model.read(domain, item);
                // A matching item that cannot be read or is not a float is skipped, and no other
                // suffix is tried for it.
                if (!value || MmsValue_getType(value.get()) != MMS_FLOAT) break;
                std::string time = item.substr(0, item.size() - magnitude.size()) + "$t";
                // An empty time marks a value that tick moves without stamping.
                if (!known.count(time)) time.clear();
                values_.push_back({domain, item, time, MmsValue_toDouble(value.get()),
                                   MmsValue_getFloatExponentWidth(value.get()) != 8});
                break;
            }
        }
    }
}

void MeasurementSimulator::tick() {
    ++step_;
    using namespace std::chrono;
    const auto now =
        static_cast<std::uint64_t>(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
    const double s = static_cast<double>(step_);
    for (std::size_t i = 0; i < values_.size(); ++i) {
        const Moving& m = values_[i];
        // The phase offset per entry keeps neighbouring values from moving in step.
        const double phase = 0.37 * static_cast<double>(i);
        // The weights add to 1, so swing stays within -1 to 1.
        const double swing = 0.7 * std::sin(0.21 * s + phase) + 0.3 * std::sin(1.7 * s + 2.0 * phase);
        // For a nominal of 230 the value stays between 225.4 and 234.6 (2 percent). A nominal of 0
        // moves by swing itself.
        const double value = m.nominal == 0.0 ? swing : m.nominal * (1.0 + 0.02 * swing);
        model_.setValue(
            m.domain, m.item,
            server::MmsValuePtr(m.wide ? MmsValue_newDouble(value) : MmsValue_newFloat(static_cast<float>(value))));
        // Every stamped value in one tick gets the same time, in milliseconds since the epoch.
        if (!m.time.empty()) model_.setValue(m.domain, m.time, server::MmsValuePtr(MmsValue_newUtcTimeByMsTime(now)));
    }
}

}  // namespace relvaro::demo
