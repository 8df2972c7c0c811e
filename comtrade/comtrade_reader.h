// COMTRADE records read back: a configuration (.cfg) with its data (.dat), of the 1991, 1999 and
// 2013 revisions, data in ASCII, BINARY, BINARY32 or FLOAT32. A record that does not hold
// together is refused with one line naming the file, the line and the reason.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace relvaro::comtrade {

// What one record may hold: samples x channels, and channels. Checked before anything is
// allocated from a count the file states.
inline constexpr std::size_t kMaxValues = 100'000'000;
inline constexpr std::size_t kMaxChannels = 100'000;

enum class DataType { Ascii, Binary, Binary32, Float32 };

struct AnalogChannel {
    int index = 0;
    std::string id;
    std::string phase;
    std::string component;  // the circuit component monitored
    std::string unit;
    double a = 1;  // value = a * stored + b
    double b = 0;
    double skewUs = 0;  // sampling skew within the sample period
    double min = 0;     // the range of the stored numbers
    double max = 0;
    double primary = 1;  // transformer ratio, primary : secondary (1 / 1 in the 1991 revision)
    double secondary = 1;
    bool primaryValues = true;  // 'P': values are primary values, 'S': secondary
    // a * x + b for each sample: in `unit`, on the side primaryValues names (no ratio applied
    // here). NaN where the sample is missing.
    std::vector<double> values;
};

struct DigitalChannel {
    int index = 0;
    std::string id;
    std::string phase;
    std::string component;
    bool normalState = false;
    std::vector<std::uint8_t> samples;  // 0 or 1
};

struct SampleRate {
    double hz = 0;                // 0: times come from the data's timestamps
    std::int64_t lastSample = 0;  // the number of the last sample at this rate (samples count from 1)
};

struct Record {
    std::string station;
    std::string device;
    int revision = 1991;  // 1991 when the configuration names none
    std::vector<AnalogChannel> analog;
    std::vector<DigitalChannel> digital;
    double lineFrequency = 0;       // Hz
    std::vector<SampleRate> rates;  // empty: times come from the data's timestamps
    // Times as the recorder wrote them (its own clock, no zone applied), microseconds since
    // 1970-01-01 00:00.
    std::int64_t firstSampleUs = 0;
    std::int64_t triggerUs = 0;
    DataType dataType = DataType::Ascii;
    double timeMultiplier = 1;  // the data's timestamps count in microseconds x this
    std::string timeCode;       // 2013: the recorder's offset from UTC ("-5h30"), "" otherwise
    std::string localCode;
    // Each sample's time, microseconds after the first sample: from the rates, or from the
    // data's timestamps x timeMultiplier.
    std::vector<double> timesUs;

    std::size_t sampleCount() const { return timesUs.size(); }
    double triggerOffsetUs() const { return static_cast<double>(triggerUs - firstSampleUs); }
};

struct Error {
    std::string file;
    int line = 0;  // 0: no line (the file cannot be read, or binary data)
    std::string reason;

    std::string text() const;  // "FILE:LINE: reason" ("FILE: reason" without a line)
};

struct ReadResult {
    std::optional<Record> record;
    std::optional<Error> error;  // set exactly when record is not
};

// Reads PATH (the .cfg) and the .dat beside it (same name, extension .dat in any case).
ReadResult read(const std::filesystem::path& cfgPath);

// The same over texts already in memory; the names are used in errors only.
ReadResult readTexts(std::string_view cfg, std::string_view dat, const std::string& cfgName = "record.cfg",
                     const std::string& datName = "record.dat");

const char* dataTypeName(DataType type);  // "ASCII", "BINARY", ...

// "dd/mm/yyyy,hh:mm:ss.ssssss" of microseconds since 1970.
std::string formatTime(std::int64_t us);

}  // namespace relvaro::comtrade
