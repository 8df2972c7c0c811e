/*
 * Parses a COMTRADE configuration text into a Layout, then reads the samples from ASCII or binary
 * data into its Record, and returns either the record or one Error. Every check throws Failure
 * with a line number. The entry points read and readTexts catch it and turn it into an Error
 * through refused, naming the .cfg or the .dat. parseConfig must run first: the channel counts,
 * sample count and data type it fixes drive DataReader, and read also uses them to bound how much
 * of the .dat it loads. Times come from the sample rates, or from the data's timestamps, which
 * scaleTimes then makes relative and scales.
 */
#include "comtrade/comtrade_reader.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <system_error>

namespace relvaro::comtrade {

namespace {

// Analogue values are filled with this before reading, so any sample that is never stored stays
// NaN.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// 64 << 20 bytes, that is 64 MiB; read refuses a larger configuration.
constexpr std::uintmax_t kMaxCfgBytes = 64u << 20;
// An ASCII data line longer than this per value is not one we read: the file is read up to there.
constexpr std::uintmax_t kMaxAsciiBytesPerValue = 48;

// Thrown inside the parser, turned into an Error at its entry points.
struct Failure {
    // 0 means no line; Error::text then leaves the number out. Data-size and binary errors use 0.
    int line;
    std::string reason;
};

// Marked noreturn so callers can use it where a value is expected without a return after it.
[[noreturn]] void fail(int line, std::string reason) { throw Failure{line, std::move(reason)}; }

// Quotes at most 24 characters for an error message, turning control and non-ASCII bytes into '?'
// and ending with ... inside the quotes when cut; "ab\tc" becomes "ab?c" in quotes.
std::string shown(std::string_view text) {
    constexpr std::size_t kShown = 24;
    std::string head(text.substr(0, kShown));
    for (char& c : head)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7f) c = '?';
    return "\"" + head + (text.size() > kShown ? "...\"" : "\"");
}

// Spaces and tabs go from both ends, '\r' only from the end, so CRLF lines lose their carriage
// return.
std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
    return text;
}

// Always returns at least one field: an empty line gives one empty field, "a,,b" gives three with
// an empty middle, and a trailing comma gives a trailing empty field.
std::vector<std::string_view> split(std::string_view line, char separator = ',') {
    std::vector<std::string_view> fields;
    for (;;) {
        const std::size_t at = line.find(separator);
        fields.push_back(trim(line.substr(0, at)));
        if (at == std::string_view::npos) return fields;
        line.remove_prefix(at + 1);
    }
}

// A leading '+' is dropped because from_chars rejects it. The whole text must be consumed, so
// "1.5x" fails, and a lone "+" or an out-of-range value fails too.
bool toDouble(std::string_view text, double& value) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return false;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size();
}

bool toInt(std::string_view text, std::int64_t& value) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return false;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size();
}

// The configuration's lines, numbered from 1.
class Lines {
public:
    // Holds only a view: the text must outlive Lines, and the fields it returns are views into
    // that text.
    explicit Lines(std::string_view text) : text_(text) {}

    // The number of the last line consumed, blank lines included; 0 before any.
    int number() const { return number_; }

    // The next line's comma-separated fields; fails when the file ends before WHAT.
    std::vector<std::string_view> fields(const char* what, std::size_t minimum, std::size_t maximum) {
        std::string_view line;
        if (!next(line)) fail(number_ + 1, std::string("the file ends before ") + what);
        auto result = split(line);
        if (result.size() < minimum || result.size() > maximum) {
            fail(number_, std::string(what) + ": " + std::to_string(result.size()) + " fields, expected " +
                              std::to_string(minimum) +
                              (maximum != minimum ? " to " + std::to_string(maximum) : std::string()));
        }
        return result;
    }

    // The next line that is not empty; false at the end.
    bool next(std::string_view& line) {
        // Blank and whitespace-only lines are skipped but still counted, so error line numbers
        // match the file.
        while (position_ < text_.size()) {
            const std::size_t end = text_.find('\n', position_);
            // A last line without a newline runs to the end of the text.
            line = text_.substr(position_, end == std::string_view::npos ? std::string_view::npos : end - position_);
            position_ = end == std::string_view::npos ? text_.size() : end + 1;
            ++number_;
            line = trim(line);
            if (!line.empty()) return true;
        }
        return false;
    }

    // Whether a non-empty line follows.
    bool more() {
        // Peeks by calling next, then restores both the position and the line count, so nothing is
        // consumed.
        const std::size_t position = position_;
        const int number = number_;
        std::string_view line;
        const bool found = next(line);
        position_ = position;
        number_ = number;
        return found;
    }

private:
    std::string_view text_;
    std::size_t position_ = 0;
    int number_ = 0;
};

// With FINITE false, "inf" or "nan" would pass; every call here keeps the default.
double number(std::string_view text, int line, const char* what, bool finite = true) {
    double value = 0;
    if (!toDouble(text, value) || (finite && !std::isfinite(value)))
        fail(line, std::string(what) + " is not a number: " + shown(text));
    return value;
}

std::int64_t integer(std::string_view text, int line, const char* what) {
    std::int64_t value = 0;
    if (!toInt(text, value)) fail(line, std::string(what) + " is not a whole number: " + shown(text));
    return value;
}

// A count with its letter after it: "12A".
std::int64_t countWith(std::string_view text, char letter, int line) {
    // The lowercase letter is accepted through the offset from 'A' to 'a': "12A" and "12a" give
    // 12, "A" fails as an empty number, and "-3A" fails as negative.
    if (text.empty() || (text.back() != letter && text.back() != letter + ('a' - 'A')))
        fail(line, std::string("the channel count ") + shown(text) + " lacks its " + letter);
    const std::int64_t count = integer(text.substr(0, text.size() - 1), line, "the channel count");
    if (count < 0) fail(line, "a negative channel count");
    return count;
}

// dd/mm/yyyy,hh:mm:ss.ssssss (the 1991 revision: mm/dd/yy), to microseconds since 1970.
std::int64_t timeOf(const std::vector<std::string_view>& fields, int revision, int line, const char* what) {
    // bad always throws; its declared return type only lets `return bad(...)` compile in a
    // function returning a count.
    const auto bad = [&](const char* why) -> std::int64_t {
        fail(line, std::string(what) + " " + why + ": " + shown(fields[0]) + "," + shown(fields[1]));
    };
    const auto date = split(fields[0], '/');
    const auto clock = split(fields[1], ':');
    if (date.size() != 3 || clock.size() != 3) return bad("is not dd/mm/yyyy,hh:mm:ss");
    std::int64_t day = 0, month = 0, year = 0, hour = 0, minute = 0;
    // The 1991 revision swaps the positions of day and month.
    const bool monthFirst = revision == 1991;
    if (!toInt(date[monthFirst ? 1 : 0], day) || !toInt(date[monthFirst ? 0 : 1], month) || !toInt(date[2], year) ||
        !toInt(clock[0], hour) || !toInt(clock[1], minute))
        return bad("is not dd/mm/yyyy,hh:mm:ss");
    // Years of at most two digits are mapped: below 70 into the 2000s, otherwise the 1900s, so
    // "05" gives 2005 and "85" gives 1985.
    if (date[2].size() <= 2) year += year < 70 ? 2000 : 1900;
    const std::string_view secondsText = clock[2];
    const std::size_t dot = secondsText.find('.');
    std::int64_t seconds = 0;
    if (!toInt(secondsText.substr(0, dot), seconds)) return bad("is not dd/mm/yyyy,hh:mm:ss");
    std::int64_t micro = 0;
    if (dot != std::string_view::npos) {
        const std::string_view fraction = secondsText.substr(dot + 1);
        // Up to nine decimals are accepted but only the first six are kept, truncated: ".1234567"
        // gives 123456 µs, while ".5" is padded to 500000.
        if (fraction.size() > 9) return bad("has more than nine decimals");
        int digits = 0;
        for (char c : fraction) {
            if (c < '0' || c > '9') return bad("is not dd/mm/yyyy,hh:mm:ss");
            if (digits++ < 6) micro = micro * 10 + (c - '0');
        }
        for (; digits < 6; ++digits) micro *= 10;
    }
    using namespace std::chrono;
    // Checked before the cast to int that builds the chrono year.
    if (year < 1 || year > 9999) return bad("has no valid year");
    const year_month_day ymd{std::chrono::year(static_cast<int>(year)),
                             std::chrono::month(static_cast<unsigned>(month)),
                             std::chrono::day(static_cast<unsigned>(day))};
    // The explicit ranges reject values that the narrowing casts could bring back into range, such
    // as month 257; ok() then catches dates such as 31 April.
    if (month < 1 || month > 12 || day < 1 || day > 31 || !ymd.ok()) return bad("has no valid date");
    // A seconds field of 60 is accepted, as for a leap second.
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || seconds < 0 || seconds > 60)
        return bad("has no valid time of day");
    // sys_days counts days from 1970-01-01. For example, 02/01/1970,00:00:01.5 is day 1, giving
    // 86,400,000,000 + 1,000,000 + 500,000 = 86,401,500,000 µs.
    const auto daysSince1970 = sys_days(ymd).time_since_epoch().count();
    return ((static_cast<std::int64_t>(daysSince1970) * 24 + hour) * 60 + minute) * 60'000'000 + seconds * 1'000'000 +
           micro;
}

// The configuration as read, before the data.
struct Layout {
    // samples is the last sample number of the final rate line, the count the data must hold;
    // timesFromData is set when nrates is 0 or the single rate is 0.
    Record record;
    std::size_t samples = 0;
    bool timesFromData = false;
};

// Lines are read in a fixed order: station, counts, analogue channels, digital channels, line
// frequency, rates, first-sample and trigger times, data type, then optional trailing lines. The
// first problem throws Failure.
Layout parseConfig(std::string_view text) {
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);  // a byte order mark some editors write
    Layout layout;
    Record& r = layout.record;
    Lines lines(text);

    auto head = lines.fields("the station line", 2, 3);
    r.station = std::string(head[0]);
    r.device = std::string(head[1]);
    // Without a third field, or with an empty one, the revision keeps the 1991 default from
    // Record.
    if (head.size() == 3 && !head[2].empty()) {
        const std::int64_t year = integer(head[2], lines.number(), "the revision year");
        if (year != 1991 && year != 1999 && year != 2013)
            fail(lines.number(), "unknown revision year " + std::to_string(year));
        r.revision = static_cast<int>(year);
    }
    // old selects the 1991 line shapes: ten analogue fields and three digital ones.
    const bool old = r.revision == 1991;

    auto counts = lines.fields("the channel counts", 3, 3);
    const int countsLine = lines.number();
    const std::int64_t total = integer(counts[0], countsLine, "the channel count");
    const std::int64_t analog = countWith(counts[1], 'A', countsLine);
    const std::int64_t digital = countWith(counts[2], 'D', countsLine);
    if (total < 0) fail(countsLine, "a negative channel count");
    // All three counts are bounded before they are added, so the sum below cannot overflow. The
    // casts are safe because each count has already been checked non-negative.
    for (const std::int64_t count : {total, analog, digital})
        if (static_cast<std::uint64_t>(count) > kMaxChannels)
            fail(countsLine,
                 std::to_string(count) + " channels, more than the " + std::to_string(kMaxChannels) + " read");
    // "5,3A,2D" passes; "5,3A,3D" is refused.
    if (total != analog + digital)
        fail(countsLine, std::to_string(total) + " channels are not " + std::to_string(analog) + " analogue and " +
                             std::to_string(digital) + " digital");
    // Every channel takes a line: no more are reserved than the text can hold.
    if (static_cast<std::uint64_t>(total) > static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n')))
        fail(countsLine, std::to_string(total) + " channels, more than the file has lines");

    r.analog.reserve(static_cast<std::size_t>(analog));
    for (std::int64_t i = 0; i < analog; ++i) {
        // Later revisions add the primary and secondary ratios and the P/S flag.
        const std::size_t fieldCount = old ? 10 : 13;
        auto f = lines.fields("an analogue channel line", fieldCount, fieldCount);
        const int at = lines.number();
        AnalogChannel c;
        c.index = static_cast<int>(integer(f[0], at, "the channel index"));
        c.id = std::string(f[1]);
        c.phase = std::string(f[2]);
        c.component = std::string(f[3]);
        c.unit = std::string(f[4]);
        c.a = number(f[5], at, "the multiplier");
        c.b = number(f[6], at, "the offset");
        // An empty skew reads as 0; the other numeric fields must be present.
        c.skewUs = f[7].empty() ? 0 : number(f[7], at, "the skew");
        c.min = number(f[8], at, "the minimum");
        c.max = number(f[9], at, "the maximum");
        // A 1991 channel keeps the defaults: ratios 1 and 1, and primary values.
        if (!old) {
            c.primary = number(f[10], at, "the primary ratio");
            c.secondary = number(f[11], at, "the secondary ratio");
            if (f[12] == "P" || f[12] == "p") {
                c.primaryValues = true;
            } else if (f[12] == "S" || f[12] == "s") {
                c.primaryValues = false;
            } else {
                fail(at, "the primary/secondary flag is neither P nor S: " + shown(f[12]));
            }
        }
        r.analog.push_back(std::move(c));
    }
    r.digital.reserve(static_cast<std::size_t>(digital));
    for (std::int64_t i = 0; i < digital; ++i) {
        const std::size_t fieldCount = old ? 3 : 5;
        auto f = lines.fields("a digital channel line", fieldCount, fieldCount);
        const int at = lines.number();
        DigitalChannel c;
        c.index = static_cast<int>(integer(f[0], at, "the channel index"));
        c.id = std::string(f[1]);
        if (!old) {
            c.phase = std::string(f[2]);
            c.component = std::string(f[3]);
        }
        // The normal state is the last field in both line shapes.
        const std::string_view state = f[old ? 2 : 4];
        if (state != "0" && state != "1") fail(at, "the normal state is neither 0 nor 1: " + shown(state));
        c.normalState = state == "1";
        r.digital.push_back(std::move(c));
    }

    // Index 0 is always present because fields demands exactly one field.
    r.lineFrequency = number(lines.fields("the line frequency", 1, 1)[0], lines.number(), "the line frequency");

    const std::int64_t rates = integer(lines.fields("the number of rates", 1, 1)[0], lines.number(), "nrates");
    if (rates < 0) fail(lines.number(), "a negative number of rates");
    // last starts at 0, so the first end must be at least 1 and each later end must be strictly
    // larger.
    std::int64_t last = 0;
    // nrates 0 still has one line: "0,last sample".
    for (std::int64_t i = 0; i < std::max<std::int64_t>(rates, 1); ++i) {
        auto f = lines.fields("a sample rate line", 2, 2);
        const int at = lines.number();
        const double hz = number(f[0], at, "the sample rate");
        const std::int64_t end = integer(f[1], at, "the last sample");
        if (hz < 0) fail(at, "a negative sample rate");
        // For example, "1000,100" then "2000,300" passes, giving 300 samples; "2000,100" as the
        // second line fails.
        if (end <= last)
            fail(at, "the last sample " + std::to_string(end) + " does not follow " + std::to_string(last));
        // Bounded here, before layout.samples sizes any allocation.
        if (static_cast<std::uint64_t>(end) > kMaxValues)
            fail(at, std::to_string(end) + " samples, more than the " + std::to_string(kMaxValues) + " read");
        // A single rate of 0 is allowed; it means timestamps supply the times.
        if (hz == 0 && rates > 1) fail(at, "a rate of 0 among several rates");
        last = end;
        // Zero-rate entries are not stored, so rates is empty exactly when timesFromData is set.
        if (rates == 0 || hz == 0) {
            layout.timesFromData = true;
        } else {
            r.rates.push_back({hz, end});
        }
    }
    layout.samples = static_cast<std::size_t>(last);
    // 1,000,000 samples of 150 channels is 1.5e8 values, more than kMaxValues, and is refused.
    if (layout.samples * (r.analog.size() + r.digital.size()) > kMaxValues)
        fail(lines.number(), std::to_string(layout.samples) + " samples of " + std::to_string(total) +
                                 " channels, more than the " + std::to_string(kMaxValues) + " values read");

    auto first = lines.fields("the first sample's time", 2, 2);
    r.firstSampleUs = timeOf(first, r.revision, lines.number(), "the first sample's time");
    auto trigger = lines.fields("the trigger time", 2, 2);
    r.triggerUs = timeOf(trigger, r.revision, lines.number(), "the trigger time");

    std::string type(lines.fields("the data file type", 1, 1)[0]);
    // Only ASCII letters are uppercased, so "binary32" matches "BINARY32".
    for (char& c : type) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c);
    if (type == "ASCII") {
        r.dataType = DataType::Ascii;
    } else if (type == "BINARY") {
        r.dataType = DataType::Binary;
    } else if (type == "BINARY32") {
        r.dataType = DataType::Binary32;
    } else if (type == "FLOAT32") {
        r.dataType = DataType::Float32;
    } else {
        fail(lines.number(), "unknown data file type " + shown(type));
    }

    // The 1991 revision ends here; later ones go on with the time multiplier and, in 2013,
    // the time codes and the time quality.
    if (lines.more()) {
        // Any line after the data type is taken as the time multiplier, whatever the revision; it
        // must be positive.
        r.timeMultiplier = number(lines.fields("the time multiplier", 1, 1)[0], lines.number(), "the time multiplier");
        if (r.timeMultiplier <= 0) fail(lines.number(), "the time multiplier is not positive");
    }
    if (r.revision == 2013 && lines.more()) {
        auto codes = lines.fields("the time codes", 2, 2);
        r.timeCode = std::string(codes[0]);
        r.localCode = std::string(codes[1]);
        // The time quality line is checked for two fields, but its values are not kept. Any lines
        // after it are not read.
        if (lines.more()) lines.fields("the time quality", 2, 2);
    }
    return layout;
}

// One sample of binary data: its number, its timestamp, the analogue values, the digital
// channels sixteen to a word.
std::size_t binaryRecordSize(const Record& r) {
    // BINARY stores 2-byte values and the other binary types 4-byte values.
    const std::size_t width = r.dataType == DataType::Binary ? 2 : 4;
    // 3 analogue BINARY channels and 17 digital channels give 8 + 6 + 2 words × 2 = 18 bytes.
    return 8 + r.analog.size() * width + (r.digital.size() + 15) / 16 * 2;
}

// Reads the samples into the layout's record; errors name the data file.
class DataReader {
public:
    // Keeps references to the layout and its record; both must outlive the reader.
    DataReader(Layout& layout, std::string_view data) : layout_(layout), r_(layout.record), data_(data) {}

    // The size check comes before any vector is sized. Times start at 0, analogue values at NaN
    // and digital samples at 0, and the rates then overwrite the times unless the data supplies
    // them.
    void read() {
        checkSize();
        const std::size_t samples = layout_.samples;
        r_.timesUs.assign(samples, 0.0);
        for (auto& c : r_.analog) c.values.assign(samples, kNaN);
        for (auto& c : r_.digital) c.samples.assign(samples, 0);
        if (r_.dataType == DataType::Ascii) {
            readAscii();
        } else {
            readBinary();
        }
        if (!layout_.timesFromData) timesFromRates();
    }

private:
    // Checked before anything is allocated: the data can hold the samples the configuration says.
    void checkSize() const {
        const std::size_t channels = r_.analog.size() + r_.digital.size();
        if (r_.dataType == DataType::Ascii) {
            // A line holds at least its sample number and a comma per further field.
            if (layout_.samples > data_.size() / (channels + 2) + 1)
                fail(0, "too short for " + std::to_string(layout_.samples) + " samples of " + std::to_string(channels) +
                            " channels");
        } else if (layout_.samples > data_.size() / recordSize()) {
            fail(0, "holds " + std::to_string(data_.size() / recordSize()) + " samples, the configuration says " +
                        std::to_string(layout_.samples));
        }
    }

    std::size_t recordSize() const { return binaryRecordSize(r_); }

    void readAscii() {
        std::size_t position = 0;
        int lineNumber = 0;
        const std::size_t analog = r_.analog.size();
        const std::size_t fields = 2 + analog + r_.digital.size();
        // n advances only on non-empty lines; blank lines are skipped but still counted in
        // lineNumber.
        for (std::size_t n = 0; n < layout_.samples;) {
            if (position >= data_.size())
                fail(lineNumber + 1, "ends at sample " + std::to_string(n) + " of " + std::to_string(layout_.samples));
            // A missing newline gives npos, clamped to the end; position may then pass the size,
            // which the check at the top of the loop catches.
            const std::size_t end = std::min(data_.find('\n', position), data_.size());
            std::string_view line = trim(data_.substr(position, end - position));
            position = end + 1;
            ++lineNumber;
            if (line.empty()) continue;
            std::size_t field = 0;
            for (;;) {
                const std::size_t comma = line.find(',');
                const std::string_view text = trim(line.substr(0, comma));
                // Checked before store, so store never indexes past the channel vectors.
                if (field >= fields)
                    fail(lineNumber,
                         "more than " + std::to_string(fields) + " fields in sample " + std::to_string(n + 1));
                store(n, field, text, lineNumber);
                ++field;
                if (comma == std::string_view::npos) break;
                line.remove_prefix(comma + 1);
            }
            if (field != fields)
                fail(lineNumber, std::to_string(field) + " fields in sample " + std::to_string(n + 1) + ", expected " +
                                     std::to_string(fields));
            ++n;
        }
    }

    void store(std::size_t n, std::size_t field, std::string_view text, int line) {
        const std::size_t analog = r_.analog.size();
        if (field == 0) {
            // The sample number must be a whole number, but it is neither stored nor compared with
            // n.
            integer(text, line, "the sample number");
        } else if (field == 1) {
            // An empty timestamp is allowed only when the rates supply the times; the slot stays 0
            // until they overwrite it.
            if (text.empty()) return timestampMissing(n, line);
            r_.timesUs[n] = static_cast<double>(integer(text, line, "the timestamp"));
        } else if (field < 2 + analog) {
            AnalogChannel& c = r_.analog[field - 2];
            if (text.empty()) return;  // missing: NaN
            const double x = number(text, line, "an analogue value");
            // A stored value of 99999 leaves the slot NaN; any other value is scaled as a * x + b.
            if (x != 99999) c.values[n] = c.a * x + c.b;
        } else {
            if (text != "0" && text != "1") fail(line, "a digital value is neither 0 nor 1: " + shown(text));
            r_.digital[field - 2 - analog].samples[n] = text == "1";
        }
    }

    void timestampMissing(std::size_t n, int line) const {
        if (layout_.timesFromData) fail(line, "sample " + std::to_string(n + 1) + " has no timestamp");
    }

    // Channel by channel: each channel's values are written in one run.
    void readBinary() {
        // Relies on checkSize: the data holds at least samples × size bytes, so every pointer
        // below stays inside it.
        const std::size_t size = recordSize(), samples = layout_.samples;
        const auto* bytes = reinterpret_cast<const unsigned char*>(data_.data());
        // Bytes are assembled little-endian, whatever the host's byte order.
        const auto u16 = [](const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); };
        const auto u32 = [](const unsigned char* p) {
            return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
                   static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
        };
        for (std::size_t n = 0; n < samples; ++n) {
            // The timestamp is bytes 4 to 7 of each record; the first four bytes, the sample
            // number, are not read.
            const std::uint32_t stamp = u32(bytes + n * size + 4);
            // 0xFFFFFFFF leaves the time at 0; this is accepted only when the rates supply the
            // times.
            if (stamp != 0xFFFFFFFFu) {
                r_.timesUs[n] = static_cast<double>(stamp);
            } else if (layout_.timesFromData) {
                fail(0, "sample " + std::to_string(n + 1) + " has no timestamp");
            }
        }
        const std::size_t width = r_.dataType == DataType::Binary ? 2 : 4;
        for (std::size_t i = 0; i < r_.analog.size(); ++i) {
            AnalogChannel& c = r_.analog[i];
            // Channel i sits at offset 8 + i × width in every record; p steps one record per
            // sample.
            const unsigned char* p = bytes + 8 + i * width;
            double* out = c.values.data();
            const double a = c.a, b = c.b;
            switch (r_.dataType) {
                case DataType::Binary:
                    for (std::size_t n = 0; n < samples; ++n, p += size) {
                        const std::uint16_t raw = u16(p);
                        // 0x8000 leaves the NaN in place. Any other raw value is read as a signed
                        // 16-bit number, so 0xFFFF gives a × -1 + b.
                        if (raw != 0x8000u) out[n] = a * static_cast<std::int16_t>(raw) + b;
                    }
                    break;
                case DataType::Binary32:
                    for (std::size_t n = 0; n < samples; ++n, p += size) {
                        const std::uint32_t raw = u32(p);
                        if (raw != 0x80000000u) out[n] = a * static_cast<std::int32_t>(raw) + b;
                    }
                    break;
                default:
                    for (std::size_t n = 0; n < samples; ++n, p += size) {
                        const std::uint32_t raw = u32(p);
                        float x;
                        // memcpy copies the bits into a float; a NaN pattern stays NaN after
                        // scaling.
                        std::memcpy(&x, &raw, sizeof x);
                        out[n] = a * static_cast<double>(x) + b;  // a missing sample is NaN already
                    }
                    break;
            }
        }
        const std::size_t digitalAt = 8 + r_.analog.size() * width;
        for (std::size_t d = 0; d < r_.digital.size(); ++d) {
            // Channel d lives in word d / 16, at bit d % 16 from the low end: d = 17 is bit 1 of
            // the second word.
            const unsigned char* p = bytes + digitalAt + d / 16 * 2;
            std::uint8_t* out = r_.digital[d].samples.data();
            for (std::size_t n = 0; n < samples; ++n, p += size)
                out[n] = static_cast<std::uint8_t>(u16(p) >> (d % 16) & 1);
        }
    }

    // The first sample is at 0, and each later one adds the step of the rate whose range it is in.
    // 1000 Hz up to sample 3, then 2000 Hz up to sample 5, gives 0, 1000, 2000, 2500 and 3000 µs.
    void timesFromRates() {
        std::size_t n = 0;
        double t = 0;
        for (const SampleRate& rate : r_.rates) {
            const double step = 1e6 / rate.hz;
            // lastSample counts from 1, so the 0-based n runs below it.
            for (; n < static_cast<std::size_t>(rate.lastSample) && n < layout_.samples; ++n) {
                if (n > 0) t += step;
                r_.timesUs[n] = t;
            }
        }
    }

    Layout& layout_;
    Record& r_;
    std::string_view data_;
};

// Only timestamps taken from the data are changed: they are made relative to the first stamp, then
// multiplied. Stamps 100 and 150 with multiplier 2 become 0 and 100.
void scaleTimes(Layout& layout) {
    if (!layout.timesFromData) return;
    auto& times = layout.record.timesUs;
    const double first = times.empty() ? 0 : times.front();
    for (double& t : times) t = (t - first) * layout.record.timeMultiplier;
}

// Reads at most LIMIT bytes and silently stops there. It returns true only when exactly min(size,
// limit) bytes arrive, so a file shorter than its reported size fails.
bool readFile(const std::filesystem::path& path, std::uintmax_t limit, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    if (ec) return false;
    text.resize(static_cast<std::size_t>(std::min(size, limit)));
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    return static_cast<std::size_t>(in.gcount()) == text.size();
}

std::filesystem::path dataFileOf(const std::filesystem::path& cfg) {
    // The three spellings are tried in order and the first regular file wins; a filesystem error
    // counts as absent.
    for (const char* extension : {".dat", ".DAT", ".Dat"}) {
        std::filesystem::path dat = cfg;
        dat.replace_extension(extension);
        std::error_code ec;
        if (std::filesystem::is_regular_file(dat, ec)) return dat;
    }
    return {};
}

ReadResult refused(const std::string& file, const Failure& failure) {
    ReadResult result;
    result.error = Error{file, failure.line, failure.reason};
    return result;
}

// Failures from DataReader and scaleTimes are named after the data file. On success the record is
// moved out of the layout.
ReadResult readData(Layout& layout, std::string_view dat, const std::string& datName) {
    try {
        DataReader reader(layout, dat);
        reader.read();
        scaleTimes(layout);
    } catch (const Failure& failure) {
        return refused(datName, failure);
    }
    ReadResult result;
    result.record = std::move(layout.record);
    return result;
}

}  // namespace

std::string Error::text() const {
    return file + (line > 0 ? ":" + std::to_string(line) : std::string()) + ": " + reason;
}

// Unlike read, no size limit applies to the texts beyond the counts parseConfig bounds.
ReadResult readTexts(std::string_view cfg, std::string_view dat, const std::string& cfgName,
                     const std::string& datName) {
    Layout layout;
    try {
        layout = parseConfig(cfg);
    } catch (const Failure& failure) {
        return refused(cfgName, failure);
    }
    return readData(layout, dat, datName);
}

ReadResult read(const std::filesystem::path& cfgPath) {
    const std::string cfgName = cfgPath.string();
    std::string cfg;
    std::error_code ec;
    // On error, file_size returns a value that would exceed the limit, so ec is tested; an
    // unreadable file then fails in readFile instead.
    if (std::filesystem::file_size(cfgPath, ec) > kMaxCfgBytes && !ec)
        return refused(cfgName, {0, "larger than the " + std::to_string(kMaxCfgBytes >> 20) + " MiB read"});
    if (!readFile(cfgPath, kMaxCfgBytes, cfg)) return refused(cfgName, {0, "cannot be read"});
    Layout layout;
    try {
        layout = parseConfig(cfg);
    } catch (const Failure& failure) {
        return refused(cfgName, failure);
    }
    const std::filesystem::path datPath = dataFileOf(cfgPath);
    if (datPath.empty()) {
        std::filesystem::path expected = cfgPath;
        expected.replace_extension(".dat");
        // The message names the lowercase .dat even though other spellings were tried.
        return refused(cfgName, {0, "its data file " + expected.filename().string() + " is missing"});
    }
    // Only what the samples can take is read: a binary record's exact size, an ASCII text up to
    // a generous length per value.
    const std::size_t channels = layout.record.analog.size() + layout.record.digital.size();
    std::uintmax_t limit = 0;
    if (layout.record.dataType == DataType::Ascii) {
        // For 1000 samples of 4 channels this is 1000 × 6 × 48 + 65536 = 353,536 bytes.
        limit = static_cast<std::uintmax_t>(layout.samples) * (channels + 2) * kMaxAsciiBytesPerValue + 65536;
    } else {
        // Exactly samples × record size; bytes past it are not read, and a shorter file is refused
        // later by checkSize.
        limit = static_cast<std::uintmax_t>(layout.samples) * binaryRecordSize(layout.record);
    }
    std::string dat;
    if (!readFile(datPath, limit, dat)) return refused(datPath.string(), {0, "cannot be read"});
    return readData(layout, dat, datPath.string());
}

const char* dataTypeName(DataType type) {
    switch (type) {
        case DataType::Ascii: return "ASCII";
        case DataType::Binary: return "BINARY";
        case DataType::Binary32: return "BINARY32";
        case DataType::Float32: return "FLOAT32";
    }
    // Not reached for the four enumerators; it covers other values cast to DataType.
    return "?";
}

// Writes the day-first form that timeOf reads. floor keeps the time of day non-negative for times
// before 1970: 86,401,500,000 gives "02/01/1970,00:00:01.500000".
std::string formatTime(std::int64_t us) {
    using namespace std::chrono;
    const sys_time<microseconds> time{microseconds(us)};
    const auto day = floor<days>(time);
    const year_month_day date{day};
    const hh_mm_ss clock{time - day};
    char text[64];
    std::snprintf(text, sizeof text, "%02u/%02u/%04d,%02d:%02d:%02d.%06lld", static_cast<unsigned>(date.day()),
                  static_cast<unsigned>(date.month()), static_cast<int>(date.year()),
                  static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                  static_cast<int>(clock.seconds().count()), static_cast<long long>(clock.subseconds().count()));
    return text;
}

}  // namespace relvaro::comtrade
