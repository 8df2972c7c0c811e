// COMTRADE records (IEEE C37.111-1999, ASCII data): the configuration (.cfg) and data (.dat)
// texts of sampled analog and binary channels.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace relvaro::demo::comtrade {

struct AnalogChannel {
    std::string id;         // "IA"
    std::string phase;      // "A"
    std::string component;  // the circuit component monitored
    std::string unit;       // "A", "kV"
    double primary = 1;     // transformer ratio, primary : secondary
    double secondary = 1;
    std::vector<double> samples;  // in unit, primary values
};

struct DigitalChannel {
    std::string id;
    std::string phase;
    std::string component;
    bool normalState = false;
    std::vector<bool> samples;
};

struct Record {
    std::string station;
    std::string device;
    double lineFrequency = 50;            // Hz
    double sampleRate = 1000;             // Hz, one rate for the whole record
    std::int64_t firstSampleUs = 0;       // time of the first sample, microseconds since 1970 (UTC)
    std::int64_t triggerUs = 0;           // time of the trigger
    std::vector<AnalogChannel> analog;    // all with the same number of samples
    std::vector<DigitalChannel> digital;  // as many samples as the analog channels
};

struct Texts {
    std::string cfg;
    std::string dat;
};

// Analog values are stored as integers within +-kMaxSample, scaled per channel.
inline constexpr int kMaxSample = 32767;

Texts format(const Record& record);

// Writes base.cfg and base.dat (the data first, each under a temporary name first, so that a
// reader never finds a configuration whose data is not complete). False on a failure.
bool write(const Record& record, const std::filesystem::path& base);

}  // namespace relvaro::demo::comtrade
