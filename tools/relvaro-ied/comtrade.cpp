/*
 * Turns a Record into the configuration and data texts of an ASCII COMTRADE record and stores them
 * on disk. format first derives one scale factor per analog channel with scaleOf and uses it for
 * both texts: the .cfg line of each channel carries it as the multiplier, and each .dat line holds
 * the samples divided by it. write calls format and saves the data text before the configuration,
 * each through writeFile.
 */
#include "tools/relvaro-ied/comtrade.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <system_error>

#include "comtrade/comtrade_reader.h"

namespace relvaro::demo::comtrade {

namespace {

// Every line ends in CR LF on any platform; writeFile opens its stream in binary mode, so nothing
// translates the line ends.
constexpr const char* kEol = "\r\n";  // the files are DOS text

std::string number(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.9g", value);
    return text;
}

// The multiplier that maps the channel's largest magnitude to kMaxSample.
double scaleOf(const AnalogChannel& channel) {
    // A peak of 3276.7 gives 3276.7 / 32767 = 0.1; a channel of all zeros gets 1, so format never
    // divides by zero.
    double peak = 0;
    for (double v : channel.samples) peak = std::max(peak, std::fabs(v));
    return peak > 0 ? peak / kMaxSample : 1.0;
}

// Writes to "<path>.part" and renames it over path. The inner block closes the stream before the
// rename. The result is false when the flush fails or the rename reports an error.
bool writeFile(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::path partial = path;
    partial += ".part";
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out.flush()) return false;
    }
    std::error_code ec;
    std::filesystem::rename(partial, path, ec);
    return !ec;
}

}  // namespace

Texts format(const Record& record) {
    Texts texts;
    // The sample count comes from the first analog channel only. Without analog channels the .dat
    // text is empty, even when digital channels have samples.
    const std::size_t samples = record.analog.empty() ? 0 : record.analog.front().samples.size();
    std::vector<double> scales;
    for (const auto& channel : record.analog) scales.push_back(scaleOf(channel));

    std::string& cfg = texts.cfg;
    cfg += record.station + "," + record.device + ",1999" + kEol;
    cfg += std::to_string(record.analog.size() + record.digital.size()) + "," + std::to_string(record.analog.size()) +
           "A," + std::to_string(record.digital.size()) + "D" + kEol;
    for (std::size_t i = 0; i < record.analog.size(); ++i) {
        const AnalogChannel& c = record.analog[i];
        // Columns after the unit: scale as multiplier, offset 0, skew 0, the integer range
        // ±kMaxSample, the transformer ratio, and "P" because the samples are primary values.
        cfg += std::to_string(i + 1) + "," + c.id + "," + c.phase + "," + c.component + "," + c.unit + "," +
               number(scales[i]) + ",0,0," + std::to_string(-kMaxSample) + "," + std::to_string(kMaxSample) + "," +
               number(c.primary) + "," + number(c.secondary) + ",P" + kEol;
    }
    for (std::size_t i = 0; i < record.digital.size(); ++i) {
        const DigitalChannel& c = record.digital[i];
        cfg += std::to_string(i + 1) + "," + c.id + "," + c.phase + "," + c.component + "," +
               (c.normalState ? "1" : "0") + kEol;
    }
    cfg += number(record.lineFrequency) + kEol;
    cfg += std::string("1") + kEol;
    cfg += number(record.sampleRate) + "," + std::to_string(samples) + kEol;
    cfg += relvaro::comtrade::formatTime(record.firstSampleUs) + kEol;
    cfg += relvaro::comtrade::formatTime(record.triggerUs) + kEol;
    cfg += std::string("ASCII") + kEol;
    cfg += std::string("1") + kEol;

    std::string& dat = texts.dat;
    for (std::size_t n = 0; n < samples; ++n) {
        // Time offset of the sample from the first one: at 1000 Hz, n = 3 gives 3000 µs.
        const auto us = static_cast<long long>(std::llround(static_cast<double>(n) * 1e6 / record.sampleRate));
        dat += std::to_string(n + 1) + "," + std::to_string(us);
        for (std::size_t i = 0; i < record.analog.size(); ++i) {
            // Scale 0.1 and a sample of -1000.04 give lround(-10000.4) = -10000. The clamp keeps
            // any rounding past the peak within ±kMaxSample.
            const long value = std::lround(record.analog[i].samples[n] / scales[i]);
            dat += "," + std::to_string(std::clamp<long>(value, -kMaxSample, kMaxSample));
        }
        for (const auto& channel : record.digital) dat += channel.samples[n] ? ",1" : ",0";
        dat += kEol;
    }
    return texts;
}

bool write(const Record& record, const std::filesystem::path& base) {
    const Texts texts = format(record);
    std::filesystem::path cfg = base, dat = base;
    cfg += ".cfg";
    dat += ".dat";
    // The && stops the configuration from being written when the data could not be saved.
    return writeFile(dat, texts.dat) && writeFile(cfg, texts.cfg);
}

}  // namespace relvaro::demo::comtrade
