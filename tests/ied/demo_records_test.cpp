// The demo IED's disturbance recorder: a written trip leaves a COMTRADE record in the served
// folder, the recorder's counters follow, and a client fetches the record over the file
// services. No COMTRADE reader is packaged where the project gets its packages, so the record is
// checked here against the rules of IEEE C37.111-1999 for ASCII records.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "iec61850/server/mms_server.h"
#include "iec61850_client.h"
#include "tools/relvaro-ied/demo_model.h"

namespace {

namespace fs = std::filesystem;

// Every field is kept, empty ones too: "a,,b" gives "a", "" and "b"; a trailing separator gives a
// last empty field; text without the separator gives itself as the one part.
std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::size_t at = 0;
    for (;;) {
        const std::size_t next = text.find(separator, at);
        parts.push_back(text.substr(at, next == std::string::npos ? std::string::npos : next - at));
        if (next == std::string::npos) return parts;
        at = next + 1;
    }
}

// Lines of a DOS text: each ends with CR LF, nothing after the last.
std::vector<std::string> dosLines(const std::string& text) {
    // An empty text gives no lines; a last line without CR LF fails the test and is dropped, so
    // the caller sees only the complete lines.
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find("\r\n", at);
        EXPECT_NE(end, std::string::npos) << "a line without CR LF at " << at;
        if (end == std::string::npos) break;
        lines.push_back(text.substr(at, end - at));
        at = end + 2;
    }
    return lines;
}

// True only when strtod consumes the whole text: "1.5" and "-2e3" pass, "1.5x" and "" do not.
bool isNumber(const std::string& text) {
    char* end = nullptr;
    std::strtod(text.c_str(), &end);
    return !text.empty() && end == text.c_str() + text.size();
}

// Base 10, and the whole text must be consumed. value is written even when the result is false, so
// callers test the result first.
bool isInteger(const std::string& text, long long& value) {
    char* end = nullptr;
    value = std::strtoll(text.c_str(), &end, 10);
    return !text.empty() && end == text.c_str() + text.size();
}

// dd/mm/yyyy,hh:mm:ss.ssssss
bool isComtradeTime(const std::string& date, const std::string& time) {
    // The length checks fix the field widths: a date of 10 characters and a time of 15,
    // hh:mm:ss.ssssss, with the dot at index 8. A count of exactly 3 means the trailing %c matched
    // nothing, so nothing follows the year or the seconds. The year's range is not checked.
    unsigned d = 0, m = 0, y = 0, hh = 0, mm = 0;
    double ss = 0;
    char tail = 0;
    return date.size() == 10 && std::sscanf(date.c_str(), "%2u/%2u/%4u%c", &d, &m, &y, &tail) == 3 && d >= 1 &&
           d <= 31 && m >= 1 && m <= 12 && time.size() == 15 && time[8] == '.' &&
           std::sscanf(time.c_str(), "%2u:%2u:%lf%c", &hh, &mm, &ss, &tail) == 3 && hh < 24 && mm < 60 && ss < 60;
}

// One channel as read back: digital channels get an empty unit and values of 0 or 1.
struct Channel {
    std::string id;
    std::string unit;
    std::vector<double> values;  // scaled: a * x + b
};

// rate is the samples per second from the single sampling-rate line, and the tests use it to turn
// seconds into sample indexes.
struct Record {
    std::vector<Channel> analog;
    std::vector<Channel> digital;
    double rate = 0;
};

// Reads a record as C37.111-1999 has it, checking every rule of its ASCII form on the way.
Record readComtrade(const std::string& cfgText, const std::string& datText) {
    Record record;
    const auto cfg = dosLines(cfgText);
    std::size_t line = 0;
    // Configuration lines are taken strictly in order. Past the end the test is failed and an
    // empty field list comes back, so the .at calls that follow throw std::out_of_range, which
    // gtest reports as a failure.
    auto next = [&]() -> std::vector<std::string> {
        if (line >= cfg.size()) {
            ADD_FAILURE() << "the configuration ends early";
            return {};
        }
        return split(cfg[line++], ',');
    };
    // Station line: name, device id and revision year, which must be 1999.
    const auto station = next();
    EXPECT_EQ(station.size(), 3u);
    EXPECT_EQ(station.at(2), "1999");
    // Counts line, such as "8,6A,2D": the total, then the analog count with an A suffix and the
    // digital count with a D suffix. The total must equal the sum.
    const auto counts = next();
    EXPECT_EQ(counts.size(), 3u);
    long long total = 0, analog = 0, digital = 0;
    EXPECT_TRUE(isInteger(counts.at(0), total));
    EXPECT_TRUE(counts.at(1).back() == 'A' && isInteger(counts.at(1).substr(0, counts.at(1).size() - 1), analog));
    EXPECT_TRUE(counts.at(2).back() == 'D' && isInteger(counts.at(2).substr(0, counts.at(2).size() - 1), digital));
    EXPECT_EQ(total, analog + digital);
    // Per analog channel: the multiplier a, the offset b and the allowed raw range, kept to check
    // and scale the data rows.
    std::vector<double> a, b, minimum, maximum;
    // Analog line of 13 fields. Field 0 is its 1-based index, 1 the id, 4 the unit, 5 and 6 the
    // scale a and b, and 7, 10 and 11 further numbers. Fields 8 and 9 are the integer min and max,
    // and 12 is P or S.
    for (long long i = 1; i <= analog; ++i) {
        const auto f = next();
        EXPECT_EQ(f.size(), 13u) << cfg[line - 1];
        long long n = 0, low = 0, high = 0;
        EXPECT_TRUE(isInteger(f.at(0), n) && n == i) << cfg[line - 1];
        EXPECT_FALSE(f.at(1).empty());
        EXPECT_FALSE(f.at(4).empty());  // unit
        EXPECT_TRUE(isNumber(f.at(5)) && isNumber(f.at(6)) && isNumber(f.at(7)) && isNumber(f.at(10)) &&
                    isNumber(f.at(11)))
            << cfg[line - 1];
        // The raw range must be ordered and lie within plus or minus 99999.
        EXPECT_TRUE(isInteger(f.at(8), low) && isInteger(f.at(9), high) && low < high && low >= -99999 &&
                    high <= 99999);
        EXPECT_TRUE(f.at(12) == "P" || f.at(12) == "S");
        record.analog.push_back({f.at(1), f.at(4), {}});
        a.push_back(std::stod(f.at(5)));
        b.push_back(std::stod(f.at(6)));
        minimum.push_back(static_cast<double>(low));
        maximum.push_back(static_cast<double>(high));
    }
    // Digital line of 5 fields: the 1-based index, the id, and a normal state of 0 or 1 in the
    // last field.
    for (long long i = 1; i <= digital; ++i) {
        const auto f = next();
        EXPECT_EQ(f.size(), 5u) << cfg[line - 1];
        long long n = 0;
        EXPECT_TRUE(isInteger(f.at(0), n) && n == i);
        EXPECT_FALSE(f.at(1).empty());
        EXPECT_TRUE(f.at(4) == "0" || f.at(4) == "1");
        record.digital.push_back({f.at(1), "", {}});
    }
    // After the channels come the line frequency and the number of sampling rates, where only one
    // rate is accepted.
    EXPECT_TRUE(isNumber(next().at(0)));  // line frequency
    EXPECT_EQ(next().at(0), "1");         // one sampling rate
    const auto rate = next();
    long long endSample = 0;
    // The rate line is "samples per second,last sample number", and that last number must equal
    // the number of data rows, which is checked below.
    EXPECT_TRUE(rate.size() == 2 && isNumber(rate.at(0)) && isInteger(rate.at(1), endSample) && endSample > 0);
    record.rate = std::stod(rate.at(0));
    // The time of the first sample comes first, then the trigger time, both as date,time.
    const auto first = next();
    const auto trigger = next();
    EXPECT_TRUE(first.size() == 2 && isComtradeTime(first.at(0), first.at(1))) << cfg[line - 2];
    EXPECT_TRUE(trigger.size() == 2 && isComtradeTime(trigger.at(0), trigger.at(1))) << cfg[line - 1];
    // Then the file type, then the time multiplier, and nothing may follow it.
    EXPECT_EQ(next().at(0), "ASCII");
    const auto multiplier = next();
    EXPECT_TRUE(multiplier.size() == 1 && isNumber(multiplier.at(0)));
    EXPECT_EQ(line, cfg.size()) << "lines after the time multiplier";

    // Each data row is: sample number, time in microseconds, one raw integer per analog channel,
    // then 0 or 1 per digital channel.
    const auto dat = dosLines(datText);
    EXPECT_EQ(static_cast<long long>(dat.size()), endSample);
    long long lastTime = -1;
    for (std::size_t row = 0; row < dat.size(); ++row) {
        const auto f = split(dat[row], ',');
        // With the wrong field count, indexing f below could run past its end, so reading stops
        // here and returns what was read so far.
        if (static_cast<long long>(f.size()) != 2 + analog + digital) {
            ADD_FAILURE() << "fields of " << dat[row];
            return record;
        }
        long long n = 0, time = 0;
        EXPECT_TRUE(isInteger(f[0], n) && n == static_cast<long long>(row) + 1) << dat[row];
        EXPECT_TRUE(isInteger(f[1], time) && time > lastTime) << dat[row];
        // Timestamps must sit on the nominal grid: at 1000 samples per second, row 3 must carry
        // 3000 µs.
        EXPECT_EQ(time, std::llround(static_cast<double>(row) * 1e6 / record.rate)) << dat[row];
        lastTime = time;
        for (long long i = 0; i < analog; ++i) {
            long long x = 0;
            // Each raw value must lie within its channel's min..max. 99999 is refused even where
            // max allows it, since the standard uses it to mark a missing value.
            EXPECT_TRUE(isInteger(f[2 + i], x) && x >= minimum[i] && x <= maximum[i] && x != 99999) << dat[row];
            // Values are stored scaled: with a = 0.5, b = 0 and raw 100, the value kept is 50.
            record.analog[i].values.push_back(a[i] * static_cast<double>(x) + b[i]);
        }
        for (long long i = 0; i < digital; ++i) {
            EXPECT_TRUE(f[2 + analog + i] == "0" || f[2 + analog + i] == "1") << dat[row];
            record.digital[i].values.push_back(f[2 + analog + i] == "1" ? 1 : 0);
        }
    }
    return record;
}

// Binary mode keeps the CR LF pairs, so the bytes compare exactly with those fetched over the file
// services. A file that can't be opened yields an empty string.
std::string contentOf(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Largest absolute value over [from, to), with to clipped to the vector's size. An empty range
// gives 0.
double peak(const std::vector<double>& values, std::size_t from, std::size_t to) {
    double p = 0;
    for (std::size_t i = from; i < to && i < values.size(); ++i) p = std::max(p, std::fabs(values[i]));
    return p;
}

class DemoRecords : public ::testing::Test {
protected:
    // A random folder name keeps runs from sharing records. The same folder is both where the
    // model writes records and what the server serves, so a trip's files show up in the client's
    // directory listing.
    void SetUp() override {
        std::random_device random;
        folder_ =
            fs::temp_directory_path() / ("relvaro-records-" + std::to_string(random()) + std::to_string(random()));
        fs::create_directories(folder_);
        model_ = relvaro::demo::makeDemoIed(1);
        model_->setRecordFolder(folder_);
        relvaro::server::ServerOptions options;
        options.fileFolder = folder_.string();
        server_ = std::make_unique<relvaro::server::MmsServer>(model_, options);
        // A failed ASSERT here stops the test before its body runs.
        ASSERT_TRUE(server_->start());
        connection_ = IedConnection_create();
        IedConnection_connect(connection_, &error_, "127.0.0.1", server_->port());
        ASSERT_EQ(error_, IED_ERROR_OK);
    }
    // The connection is closed before the server stops. The error_code overload of remove_all
    // keeps a failed cleanup from throwing.
    void TearDown() override {
        IedConnection_destroy(connection_);
        server_.reset();
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }

    // Gives -1 when the read returns no value, and error_ holds the result of the read.
    std::int32_t readInt(const char* reference) {
        MmsValue* value = IedConnection_readObject(connection_, &error_, reference, IEC61850_FC_ST);
        const std::int32_t v = value != nullptr ? MmsValue_toInt32(value) : -1;
        MmsValue_delete(value);
        return v;
    }

    // A trip is a write of true to the general trip flag with functional constraint ST. Later
    // checks rely on it succeeding.
    void trip() {
        MmsValue* on = MmsValue_newBoolean(true);
        IedConnection_writeObject(connection_, &error_, "E1Q1PROT/PTRC1.Tr.general", IEC61850_FC_ST, on);
        MmsValue_delete(on);
        ASSERT_EQ(error_, IED_ERROR_OK);
    }

    // The listed file names of the "COMTRADE" directory, in the server's order. Iteration starts
    // at the element after the list head, and the whole list is freed afterwards.
    std::vector<std::string> records() {
        std::vector<std::string> names;
        LinkedList list = IedConnection_getFileDirectory(connection_, &error_, "COMTRADE");
        for (LinkedList e = LinkedList_getNext(list); e != nullptr; e = LinkedList_getNext(e))
            names.push_back(FileDirectoryEntry_getFileName(static_cast<FileDirectoryEntry>(LinkedList_getData(e))));
        LinkedList_destroy(list);
        return names;
    }

    // The callback appends each chunk to content, and returning true asks for the transfer to go
    // on. error_ tells whether the fetch succeeded.
    std::string fetch(const std::string& name) {
        std::string content;
        IedConnection_getFile(
            connection_, &error_, name.c_str(),
            [](void* parameter, std::uint8_t* buffer, std::uint32_t bytes) {
                static_cast<std::string*>(parameter)->append(reinterpret_cast<const char*>(buffer), bytes);
                return true;
            },
            &content);
        return content;
    }

    fs::path folder_;
    std::shared_ptr<relvaro::demo::DemoIed> model_;
    std::unique_ptr<relvaro::server::MmsServer> server_;
    IedConnection connection_ = nullptr;
    // Shared by every helper, so it holds the result of whichever client call ran last.
    IedClientError error_ = IED_ERROR_UNKNOWN;
};

TEST_F(DemoRecords, ATripLeavesAComtradeRecordOfTheFault) {
    // The fault count is read first, so the check compares to it and does not assume a starting
    // value.
    const std::int32_t faults = readInt("E1Q1PROT/RDRE1.FltNum.stVal");
    trip();
    EXPECT_EQ(readInt("E1Q1PROT/RDRE1.FltNum.stVal"), faults + 1);
    MmsValue* made = IedConnection_readObject(connection_, &error_, "E1Q1PROT/RDRE1.RcdMade.stVal", IEC61850_FC_ST);
    EXPECT_TRUE(made != nullptr && MmsValue_getBoolean(made));
    MmsValue_delete(made);

    const auto names = records();
    ASSERT_EQ(error_, IED_ERROR_OK);
    ASSERT_EQ(names.size(), 2u);
    // Both names share a base, so four characters are stripped from the first: "x.cfg" gives "x".
    // The next check also requires the .cfg to be listed before the .dat.
    const std::string base = names[0].substr(0, names[0].size() - 4);
    EXPECT_EQ(names, (std::vector<std::string>{base + ".cfg", base + ".dat"}));
    const std::string cfg = fetch(base + ".cfg");
    const std::string dat = fetch(base + ".dat");
    // What came over the network must be byte for byte what lies in the folder.
    EXPECT_EQ(cfg, contentOf(folder_ / (base + ".cfg")));
    EXPECT_EQ(dat, contentOf(folder_ / (base + ".dat")));

    const Record record = readComtrade(cfg, dat);
    ASSERT_EQ(record.analog.size(), 6u);
    ASSERT_EQ(record.digital.size(), 2u);
    EXPECT_EQ(record.analog[0].id, "IA");
    EXPECT_EQ(record.analog[0].unit, "A");
    EXPECT_EQ(record.analog[3].unit, "kV");
    // 100 ms before the trip, 200 ms after it: the fault from 60 ms, the breaker open at 160 ms.
    const auto at = [&](double seconds) { return static_cast<std::size_t>(seconds * record.rate); };
    const double load = peak(record.analog[0].values, 0, at(0.06));
    // A 412 A RMS load has a peak of about 582.6 A, and the pre-fault window must come within 10%
    // of that.
    const double nominal = 412.0 * std::sqrt(2.0);
    EXPECT_NEAR(load, nominal, nominal * 0.1);
    // The faulted first phase reaches about eight times its load peak, within 20%.
    EXPECT_NEAR(peak(record.analog[0].values, at(0.06), at(0.16)), 8 * load, load * 0.2);
    EXPECT_NEAR(peak(record.analog[1].values, at(0.06), at(0.16)), load, load * 0.2);  // the sound phases carry load
    // From 10 ms after the breaker opens, the current must be below 1% of the load peak.
    EXPECT_LT(peak(record.analog[0].values, at(0.17), record.analog[0].values.size()), load * 0.01);
    // The voltage on channel 3 sags during the fault to 30% of its pre-fault peak, within 2 of its
    // unit.
    EXPECT_NEAR(peak(record.analog[3].values, at(0.06), at(0.16)), 0.3 * peak(record.analog[3].values, 0, at(0.06)),
                2.0);
    // Digital 0 is the trip flag and digital 1 is breaker closed. at(0.099) and at(0.101) bracket
    // the trip at 100 ms.
    const auto& tripped = record.digital[0].values;
    const auto& closed = record.digital[1].values;
    EXPECT_EQ(tripped[at(0.099)], 0);
    EXPECT_EQ(tripped[at(0.101)], 1);
    EXPECT_EQ(closed[at(0.15)], 1);
    EXPECT_EQ(closed.back(), 0);
}

TEST_F(DemoRecords, EveryTripIsARecordOfItsOwnAndRecordsCanBeDeleted) {
    trip();
    trip();
    auto names = records();
    // Two trips give two records of two files each.
    ASSERT_EQ(names.size(), 4u);
    for (const auto& name : names) {
        // Each file is removed through the file services, not from disk, so the listing shows what
        // the server reports after deletion.
        IedConnection_deleteFile(connection_, &error_, name.c_str());
        EXPECT_EQ(error_, IED_ERROR_OK) << name;
    }
    EXPECT_TRUE(records().empty());
    // Writing false resets the trip and records nothing; a model without a folder counts only.
    MmsValue* off = MmsValue_newBoolean(false);
    IedConnection_writeObject(connection_, &error_, "E1Q1PROT/PTRC1.Tr.general", IEC61850_FC_ST, off);
    MmsValue_delete(off);
    EXPECT_TRUE(records().empty());
    relvaro::demo::DemoIed countingOnly(1);
    EXPECT_EQ(countingOnly.recordDisturbance(1), "");
}

}  // namespace
