/*
 * Tests the COMTRADE reader on fixture files of each revision and data type, on a record written
 * by the demo writer, and on hand-edited texts that must be refused. A fixture test reads a .cfg
 * from the data directory and checks header fields, the time axis, analogue values and digital
 * samples against the one record every fixture holds. The demo test writes a record into the test
 * temp directory and reads it back, comparing analogue values within half a quantisation step. The
 * malformed table runs readTexts on edited copies of kCfg and kDat and expects an error whose text
 * starts with the given reason.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>

#include "comtrade/comtrade_reader.h"
#include "tools/relvaro-ied/comtrade.h"

namespace {

namespace ct = relvaro::comtrade;
namespace fs = std::filesystem;

// The macro RELVARO_COMTRADE_DATA_DIR must be defined when this file is compiled; every fixture
// path is joined onto it.
const fs::path kData = RELVARO_COMTRADE_DATA_DIR;

// The one record every fixture holds (see tests/data/comtrade/make-fixtures.py).
struct Fixture {
    const char* name;
    int revision;
    ct::DataType type;
};

// gtest finds PrintTo by argument-dependent lookup, so failure messages show the fixture's name
// rather than its raw bytes.
void PrintTo(const Fixture& fixture, std::ostream* out) { *out << fixture.name; }

class Fixtures : public testing::TestWithParam<Fixture> {};

TEST_P(Fixtures, ReadAsWritten) {
    const Fixture fixture = GetParam();
    const ct::ReadResult result = ct::read(kData / (std::string(fixture.name) + ".cfg"));
    // When read fails the record is empty and the error is set, so the message prints the reason
    // and the ASSERT stops before the record is dereferenced.
    ASSERT_TRUE(result.record) << result.error->text();
    const ct::Record& r = *result.record;
    EXPECT_EQ(r.station, "Relvaro Test");
    EXPECT_EQ(r.device, "DR1");
    EXPECT_EQ(r.revision, fixture.revision);
    EXPECT_EQ(r.dataType, fixture.type);
    EXPECT_EQ(r.lineFrequency, 50);
    ASSERT_EQ(r.analog.size(), 2u);
    ASSERT_EQ(r.digital.size(), 2u);
    ASSERT_EQ(r.sampleCount(), 4u);
    EXPECT_EQ(r.timesUs, (std::vector<double>{0, 1000, 2000, 3000}));
    EXPECT_EQ(ct::formatTime(r.firstSampleUs), "16/12/2026,10:00:00.000000");
    // The trigger lies two samples after the first, which at 1000 µs per sample gives 2000 µs.
    EXPECT_EQ(r.triggerOffsetUs(), 2000);

    const ct::AnalogChannel& ia = r.analog[0];
    EXPECT_EQ(ia.id, "IA");
    EXPECT_EQ(ia.unit, "A");
    EXPECT_EQ(ia.values[0], 6);
    EXPECT_EQ(ia.values[1], -9);
    // NaN never compares equal, so the third IA value is checked with isnan rather than EXPECT_EQ.
    EXPECT_TRUE(std::isnan(ia.values[2]));
    EXPECT_EQ(ia.values[3], 16);
    const ct::AnalogChannel& va = r.analog[1];
    EXPECT_EQ(va.unit, "kV");
    EXPECT_EQ(va.values, (std::vector<double>{200, 0, -200, 100}));
    EXPECT_EQ(va.primaryValues, fixture.revision == 1991);  // the 1991 revision has no flag
    // Primary and secondary ratings are checked only for revisions after 1991.
    if (fixture.revision != 1991) {
        EXPECT_EQ(va.primary, 110);
        EXPECT_EQ(va.secondary, 0.1);
    }

    EXPECT_EQ(r.digital[0].id, "TRIP");
    EXPECT_FALSE(r.digital[0].normalState);
    EXPECT_EQ(r.digital[0].samples, (std::vector<std::uint8_t>{0, 0, 1, 1}));
    EXPECT_TRUE(r.digital[1].normalState);
    EXPECT_EQ(r.digital[1].samples, (std::vector<std::uint8_t>{1, 1, 0, 0}));
}

// The name generator makes test names such as ReadAsWritten/ascii_1991; each fixture name must
// therefore be a valid test name of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(EachRevisionAndType, Fixtures,
                         testing::Values(Fixture{"ascii_1991", 1991, ct::DataType::Ascii},
                                         Fixture{"ascii_1999", 1999, ct::DataType::Ascii},
                                         Fixture{"ascii_2013", 2013, ct::DataType::Ascii},
                                         Fixture{"binary_1999", 1999, ct::DataType::Binary},
                                         Fixture{"binary32_2013", 2013, ct::DataType::Binary32},
                                         Fixture{"float32_2013", 2013, ct::DataType::Float32}),
                         [](const auto& info) { return std::string(info.param.name); });

// Only the 2013 revision carries the time code and local code fields checked here.
TEST(ComtradeReader, TimeCodesOf2013) {
    const ct::ReadResult result = ct::read(kData / "ascii_2013.cfg");
    ASSERT_TRUE(result.record);
    EXPECT_TRUE(result.record->rates.empty());
    EXPECT_EQ(result.record->timeMultiplier, 2);
    EXPECT_EQ(result.record->timeCode, "+1h");
    EXPECT_EQ(result.record->localCode, "+1h");
}

TEST(ComtradeReader, ReadsWhatTheDemoWrites) {
    namespace demo = relvaro::demo::comtrade;
    demo::Record written;
    written.station = "Demo";
    written.device = "RelvaroIED";
    written.sampleRate = 4000;
    written.firstSampleUs = 1'800'000'000'123'456;
    // At 4000 samples per second a sample lasts 250 µs, so the trigger 25 000 µs in falls on
    // sample 100, where TRIP turns on.
    written.triggerUs = written.firstSampleUs + 25'000;
    for (const char* id : {"IA", "IB"}) {
        demo::AnalogChannel channel{id, "A", "Feeder", "A", 600, 1, {}};
        // The phase term id[1] - 'A' is 0 for IA and 1 for IB, so the two channels differ by one
        // radian.
        for (int n = 0; n < 400; ++n) channel.samples.push_back(1000 * std::sin(n * 0.0785 + (id[1] - 'A')));
        written.analog.push_back(channel);
    }
    demo::DigitalChannel trip{"TRIP", "", "Breaker", false, {}};
    for (int n = 0; n < 400; ++n) trip.samples.push_back(n >= 100);
    written.digital.push_back(trip);
    const fs::path base = fs::path(testing::TempDir()) / "demo_record";
    ASSERT_TRUE(demo::write(written, base));

    // Appending with += adds the extension without a separator, giving demo_record.cfg; copying
    // base first leaves base itself unchanged.
    const ct::ReadResult result = ct::read(fs::path(base) += ".cfg");
    ASSERT_TRUE(result.record) << result.error->text();
    const ct::Record& r = *result.record;
    EXPECT_EQ(r.station, "Demo");
    EXPECT_EQ(r.revision, 1999);
    EXPECT_EQ(r.firstSampleUs, written.firstSampleUs);
    EXPECT_EQ(r.triggerUs, written.triggerUs);
    ASSERT_EQ(r.sampleCount(), 400u);
    // 399 samples of 250 µs each put the last sample at 99 750 µs.
    EXPECT_EQ(r.timesUs[399], 399 * 250.0);
    ASSERT_EQ(r.analog.size(), 2u);
    for (std::size_t c = 0; c < 2; ++c) {
        EXPECT_EQ(r.analog[c].id, written.analog[c].id);
        EXPECT_EQ(r.analog[c].primary, 600);
        const double step = r.analog[c].a;  // stored as whole numbers: within half a step
        for (std::size_t n = 0; n < 400; ++n)
            ASSERT_NEAR(r.analog[c].values[n], written.analog[c].samples[n], step / 2 + 1e-9) << c << "/" << n;
    }
    ASSERT_EQ(r.digital.size(), 1u);
    EXPECT_EQ(r.digital[0].id, "TRIP");
    // Digital samples are read back as bytes, so they are turned into bools with != 0 before being
    // compared with what was written.
    for (std::size_t n = 0; n < 400; ++n) ASSERT_EQ(r.digital[0].samples[n] != 0, trip.samples[n]);
}

TEST(ComtradeReader, MissingDataFileIsNamed) {
    const fs::path dir = fs::path(testing::TempDir()) / "comtrade_no_dat";
    fs::create_directories(dir);
    // Only the .cfg is copied into its own directory, so the data file beside it is absent;
    // overwrite_existing lets a rerun reuse the temp directory.
    fs::copy_file(kData / "ascii_1999.cfg", dir / "alone.cfg", fs::copy_options::overwrite_existing);
    const ct::ReadResult result = ct::read(dir / "alone.cfg");
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->text(), (dir / "alone.cfg").string() + ": its data file alone.dat is missing");
}

// A valid record's texts, and each case's change to them.
const std::string kCfg =
    "S,D,1999\n3,2A,1D\n"
    "1,IA,A,,A,0.5,0,0,-32767,32767,1,1,P\n"
    "2,VA,A,,kV,1,0,0,-32767,32767,1,1,P\n"
    "1,TRIP,,,0\n"
    "50\n1\n1000,3\n01/02/2026,00:00:00.000000\n01/02/2026,00:00:00.001000\nASCII\n1\n";
// Each line holds the sample number, the time in µs, IA, VA and TRIP: five fields for the 2A and
// 1D declared in kCfg.
const std::string kDat = "1,0,1,2,0\n2,1000,3,4,1\n3,2000,5,6,0\n";

// Only the first occurrence is replaced, so each pattern must first appear where the case means to
// change it; for example, "1999" first occurs on the station line.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    if (at == std::string::npos) ADD_FAILURE() << "no " << from;
    return text.replace(at, from.size(), to);
}

TEST(ComtradeReader, ValidTextsRead) {
    const ct::ReadResult result = ct::readTexts(kCfg, kDat);
    ASSERT_TRUE(result.record) << result.error->text();
    // With IA's multiplier 0.5 and offset 0, the raw values 1, 3 and 5 become 0.5, 1.5 and 2.5.
    EXPECT_EQ(result.record->analog[0].values, (std::vector<double>{0.5, 1.5, 2.5}));
}

struct Malformed {
    const char* what;
    std::string cfg;
    std::string dat;
    // The expected error is a prefix of the actual text, which may carry more after it.
    const char* error;
};

TEST(ComtradeReader, MalformedRecordsAreRefusedWithTheirReason) {
    // In the 1999 binary layout a sample takes 14 bytes (4 for the number, 4 for the time, 2 for
    // each analogue channel, 2 for the digital word), so the 20 zero bytes used with this
    // configuration hold one whole sample.
    const std::string binaryCfg = replaced(kCfg, "ASCII", "BINARY");
    // Limits are checked before data is read: 50 000 000 samples of 3 channels is 150 000 000
    // values, over the 100 000 000 read, while 3 000 000 samples is 9 000 000 values, which passes
    // the configuration and then fails on the short data file. The huge A and D counts exercise
    // the channel-count check with values near the 64-bit maximum.
    const Malformed cases[] = {
        {"station fields", replaced(kCfg, "S,D,1999", "S,D,1999,x"), kDat,
         "record.cfg:1: the station line: 4 fields, expected 2 to 3"},
        {"revision", replaced(kCfg, "1999", "2001"), kDat, "record.cfg:1: unknown revision year 2001"},
        {"TT = A + D", replaced(kCfg, "3,2A", "4,2A"), kDat,
         "record.cfg:2: 4 channels are not 2 analogue and 1 digital"},
        {"count letter", replaced(kCfg, "2A", "2X"), kDat, "record.cfg:2: the channel count \"2X\" lacks its A"},
        {"analogue fields", replaced(kCfg, ",1,1,P\n2", ",1,P\n2"), kDat,
         "record.cfg:3: an analogue channel line: 12 fields, expected 13"},
        {"non-number", replaced(kCfg, "0.5", "half"), kDat, "record.cfg:3: the multiplier is not a number: \"half\""},
        {"P/S flag", replaced(kCfg, ",1,1,P\n2", ",1,1,Q\n2"), kDat,
         "record.cfg:3: the primary/secondary flag is neither P nor S: \"Q\""},
        {"normal state", replaced(kCfg, "TRIP,,,0", "TRIP,,,2"), kDat,
         "record.cfg:5: the normal state is neither 0 nor 1: \"2\""},
        {"too many channels", replaced(kCfg, "3,2A,1D", "100001,100000A,1D"), kDat,
         "record.cfg:2: 100001 channels, more than the 100000 read"},
        {"counts beyond any sum", replaced(kCfg, "3,2A,1D", "3,9223372036854775807A,9223372036854775807D"), kDat,
         "record.cfg:2: 9223372036854775807 channels, more than the 100000 read"},
        {"channels beyond the lines", replaced(kCfg, "3,2A,1D", "3000,2000A,1000D"), kDat,
         "record.cfg:2: 3000 channels, more than the file has lines"},
        {"absurd samples", replaced(kCfg, "1000,3", "1000,50000000"), kDat,
         "record.cfg:8: 50000000 samples of 3 channels, more than the 100000000 values read"},
        {"rates out of order", replaced(kCfg, "1\n1000,3", "2\n1000,3\n1000,2"), kDat,
         "record.cfg:9: the last sample 2 does not follow 3"},
        {"date", replaced(kCfg, "01/02/2026,00:00:00.000000", "32/02/2026,00:00:00.000000"), kDat,
         "record.cfg:9: the first sample's time has no valid date"},
        {"file type", replaced(kCfg, "ASCII", "EBCDIC"), kDat, "record.cfg:11: unknown data file type \"EBCDIC\""},
        {"ends early", kCfg.substr(0, kCfg.find("50\n")), kDat,
         "record.cfg:6: the file ends before the line frequency"},
        {"ascii non-number", kCfg, replaced(kDat, "3,4,1", "3,x,1"), "record.dat:2: an analogue value is not a number"},
        {"ascii fields", kCfg, replaced(kDat, "3,4,1", "3,4"), "record.dat:2: 4 fields in sample 2, expected 5"},
        {"ascii digital", kCfg, replaced(kDat, "3,4,1", "3,4,7"), "record.dat:2: a digital value is neither 0 nor 1"},
        {"ascii ends", kCfg, kDat.substr(0, kDat.find("3,2000")), "record.dat:3: ends at sample 2 of 3"},
        {"binary short", binaryCfg, std::string(20, '\0'), "record.dat: holds 1 samples, the configuration says 3"},
        {"ascii far too short", replaced(kCfg, "1000,3", "1000,3000000"), kDat,
         "record.dat: too short for 3000000 samples of 3 channels"},
    };
    // An ASSERT failure for a case ends the whole test, while a wrong text only marks that case
    // and the loop goes on.
    for (const Malformed& c : cases) {
        const ct::ReadResult result = ct::readTexts(c.cfg, c.dat);
        ASSERT_TRUE(result.error) << c.what;
        EXPECT_FALSE(result.record) << c.what;
        // rfind with position 0 can only match at the start, so a result of 0 means the text
        // begins with c.error.
        EXPECT_EQ(result.error->text().rfind(c.error, 0), 0u) << c.what << ": " << result.error->text();
    }
}

}  // namespace
