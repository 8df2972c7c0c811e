// A test IED served in-process on 127.0.0.1 (a free port) for the manager's tests: one IED
// model holding every value type the browser reads and writes, plus crafted directories, and
// counters of what reached the server.
#pragma once

#include <atomic>
#include <cfloat>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "iec61850/server/mms_server.h"
#include "iec61850/server/served_model.h"
#include "server/IEC61850Mgr.h"
#include "tests/support/platform_support.h"

namespace relvaro::test {

using server::IedModel;
using server::MmsValuePtr;
using server::NameListModel;
using server::ServedModel;

inline MmsValuePtr V(MmsValue* value) { return MmsValuePtr(value); }

inline MmsValuePtr BitString(int size, std::vector<int> setBits) {
    MmsValuePtr value(MmsValue_newBitString(size));
    for (int bit : setBits) MmsValue_setBitStringBit(value.get(), bit, true);
    return value;
}

inline MmsValuePtr IntArray(std::vector<int32_t> items) {
    MmsValuePtr value(MmsValue_createEmptyArray(static_cast<int>(items.size())));
    for (size_t i = 0; i < items.size(); ++i)
        MmsValue_setElement(value.get(), static_cast<int>(i), MmsValue_newIntegerFromInt32(items[i]));
    return value;
}

inline std::string Repeat(const std::string& part, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += part;
    return out;
}

// 2021-03-15 14:07:09.500 UTC
constexpr uint64_t kMarch2021Ms = 1615817229500ULL;

const std::string kLongAscii = Repeat("0123456789", 30);  // 300 bytes
const std::string kLongChinese = Repeat("变电站", 50);    // 450 bytes of UTF-8
const std::string kZhCp936 = "\xB1\xE4\xB5\xE7\xD5\xBE";  // 变电站 in code page 936

// What a text is on this platform: as given, or on Windows, where the manager's 8-bit text is
// the ANSI code page (936, simplified Chinese, in the test run), the code page's version.
inline std::string Cp936OnWindows(const std::string& text, const std::string& windows) {
#ifdef _WIN32
    (void)text;
    return windows;
#else
    (void)windows;
    return text;
#endif
}

// A locale whose decimal separator is a comma (scripts/setup-deps.sh makes it on Linux).
#ifdef _WIN32
constexpr const char* kDecimalCommaLocale = "German_Germany.1252";
#else
constexpr const char* kDecimalCommaLocale = "de_DE.UTF-8";
#endif

#ifdef _WIN32
// Every test of the manager expects code page 936 on Windows.
class AnsiCodePage936 : public ::testing::Environment {
public:
    void SetUp() override {
        ASSERT_EQ(ansiCodePage(), 936u) << "run under code page 936 (scripts/test-windows.sh does)";
    }
};
inline const auto* const kAnsiCodePage936 = ::testing::AddGlobalTestEnvironment(new AnsiCodePage936);
#endif

// Device RELTEST, node GGIO1: one attribute of every type; RELPROT/XCBR1: a small breaker.
inline std::shared_ptr<IedModel> BuildIedModel() {
    auto model = std::make_shared<IedModel>();
    IedModel::Node& ggio = model->logicalNode(model->logicalDevice("RELTEST"), "GGIO1");

    IedModel::Node& b = ggio.dataObject("Bool");
    b.attribute("t", IEC61850_FC_ST, V(MmsValue_newBoolean(true)));
    b.attribute("f", IEC61850_FC_ST, V(MmsValue_newBoolean(false)));
    b.attribute("w", IEC61850_FC_SP, V(MmsValue_newBoolean(false)));

    IedModel::Node& bits = ggio.dataObject("Bits");
    bits.attribute("b2first", IEC61850_FC_ST, BitString(2, {0}));
    bits.attribute("b2second", IEC61850_FC_ST, BitString(2, {1}));
    bits.attribute("b13", IEC61850_FC_ST, BitString(13, {0, 12}));
    std::vector<int> all;
    for (int i = 0; i < 32; ++i) all.push_back(i);
    bits.attribute("b32", IEC61850_FC_ST, BitString(32, all));

    IedModel::Node& i = ggio.dataObject("Int");
    i.attribute("i8", IEC61850_FC_SP, V(MmsValue_newIntegerFromInt32(-5)));
    i.attribute("i16", IEC61850_FC_SP, V(MmsValue_newIntegerFromInt32(-30000)));
    i.attribute("i32", IEC61850_FC_SP, V(MmsValue_newIntegerFromInt32(INT32_MIN)));
    i.attribute("i64", IEC61850_FC_SP, V(MmsValue_newIntegerFromInt64(5000000000LL)));
    i.attribute("i64small", IEC61850_FC_SP, V(MmsValue_newIntegerFromInt64(-7)));

    IedModel::Node& u = ggio.dataObject("Uns");
    u.attribute("u8", IEC61850_FC_SP, V(MmsValue_newUnsignedFromUint32(255)));
    u.attribute("u16", IEC61850_FC_SP, V(MmsValue_newUnsignedFromUint32(65535)));
    u.attribute("u32", IEC61850_FC_SP, V(MmsValue_newUnsignedFromUint32(4294967295u)));

    IedModel::Node& f = ggio.dataObject("Flt");
    f.attribute("f32", IEC61850_FC_SP, V(MmsValue_newFloat(1.5f)));
    f.attribute("f64", IEC61850_FC_SP, V(MmsValue_newDouble(123456789.0)));
    f.attribute("fmax", IEC61850_FC_SP, V(MmsValue_newFloat(FLT_MAX)));
    f.attribute("fneg", IEC61850_FC_SP, V(MmsValue_newDouble(-0.25)));

    IedModel::Node& s = ggio.dataObject("Str");
    s.attribute("vis", IEC61850_FC_SP, V(MmsValue_newVisibleString("Hello, IED")));
    s.attribute("mms", IEC61850_FC_SP, V(MmsValue_newMmsString("Bay 1")));
    s.attribute("zh", IEC61850_FC_SP, V(MmsValue_newMmsString("变电站")));
    s.attribute("bad", IEC61850_FC_SP,
                V(MmsValue_newMmsString("ab\xFF"
                                        "c")));
    s.attribute("long", IEC61850_FC_SP, V(MmsValue_newVisibleString(kLongAscii.c_str())));
    s.attribute("longzh", IEC61850_FC_SP, V(MmsValue_newMmsString(kLongChinese.c_str())));

    IedModel::Node& t = ggio.dataObject("Time");
    t.attribute("t0", IEC61850_FC_ST, V(MmsValue_newUtcTime(0)));
    t.attribute("t2021", IEC61850_FC_ST, V(MmsValue_newUtcTimeByMsTime(kMarch2021Ms)));

    IedModel::Node& o = ggio.dataObject("Other");
    o.attribute("oct", IEC61850_FC_SP, V(MmsValue_newOctetString(4, 4)));
    o.attribute("bin", IEC61850_FC_SP, V(MmsValue_newBinaryTime(false)));
    o.attribute("arr", IEC61850_FC_SP, IntArray({1, 2, 3}));
    IedModel::Node& st = o.attribute("st", IEC61850_FC_SP);
    st.attribute("a", IEC61850_FC_SP, V(MmsValue_newIntegerFromInt32(1)));
    st.attribute("b", IEC61850_FC_SP, V(MmsValue_newBoolean(true)));

    ggio.dataObject("Ro").attribute("val", IEC61850_FC_SP, V(MmsValue_newIntegerFromInt32(1)), false);

    IedModel::Node& device = model->logicalDevice("RELPROT");
    model->logicalNode(device, "LLN0")
        .dataObject("Mod")
        .attribute("stVal", IEC61850_FC_ST, V(MmsValue_newIntegerFromInt32(1)));
    IedModel::Node& pos = model->logicalNode(device, "XCBR1").dataObject("Pos");
    pos.attribute("stVal", IEC61850_FC_ST, V(MmsValue_newBoolean(true)));
    pos.attribute("q", IEC61850_FC_ST, BitString(13, {}));
    pos.attribute("ctlModel", IEC61850_FC_CF, V(MmsValue_newIntegerFromInt32(1)));
    return model;
}

// Names of the crafted directory.
const std::string kLongDevice(100, 'D');  // with a node of 28 characters: a 129-character reference
const std::string kNode28(28, 'N');
const std::string kNode29(29, 'N');
const std::string kItem62 = "GGIO1$SP$" + std::string(53, 'x');  // 62 characters after the slash
const std::string kItem63 = "GGIO1$SP$" + std::string(54, 'x');

// EMPTYLD: a device without nodes. CRAFT: one attribute under two constraints, and items of
// 62 and 63 characters. The long device: references at the library's length limit.
inline std::shared_ptr<NameListModel> BuildCraftedModel() {
    auto model = std::make_shared<NameListModel>();
    model->addDomain("EMPTYLD", {});
    model->addDomain("CRAFT", {"GGIO1", "GGIO1$CF", "GGIO1$CF$Dual", "GGIO1$CF$Dual$v", "GGIO1$SP", "GGIO1$SP$Dual",
                               "GGIO1$SP$Dual$v", kItem62, kItem63});
    model->setValue("CRAFT", "GGIO1$CF$Dual$v", V(MmsValue_newIntegerFromInt32(10)));
    model->setValue("CRAFT", "GGIO1$SP$Dual$v", V(MmsValue_newIntegerFromInt32(20)));
    model->setValue("CRAFT", kItem62, V(MmsValue_newIntegerFromInt32(62)));
    model->setValue("CRAFT", kItem63, V(MmsValue_newIntegerFromInt32(63)));
    model->addDomain(kLongDevice,
                     {kNode28, kNode28 + "$ST", kNode28 + "$ST$Pos", kNode29, kNode29 + "$ST", kNode29 + "$ST$Pos"});
    return model;
}

// Serves several models side by side (each device from the model that holds it) and counts
// the requests that reach the server.
class CountingModel : public ServedModel {
public:
    explicit CountingModel(std::vector<std::shared_ptr<ServedModel>> models) : models_(std::move(models)) {}

    std::vector<std::string> domainNames() override {
        ++directory;
        std::vector<std::string> names;
        for (const auto& model : models_)
            for (auto& name : model->domainNames()) names.push_back(std::move(name));
        return names;
    }
    std::vector<std::string> variableNames(const std::string& domain) override {
        ++directory;
        return owner(domain).variableNames(domain);
    }
    MmsValuePtr read(const std::string& domain, const std::string& item) override {
        ++reads;
        return owner(domain).read(domain, item);
    }
    mms::WriteResult write(const std::string& domain, const std::string& item, const MmsValue& value) override {
        ++writes;
        return owner(domain).write(domain, item, value);
    }

    int total() const { return directory + reads + writes; }

    std::atomic<int> directory{0};
    std::atomic<int> reads{0};
    std::atomic<int> writes{0};

private:
    ServedModel& owner(const std::string& domain) {
        for (const auto& model : models_)
            for (const auto& name : model->domainNames())
                if (name == domain) return *model;
        return *models_.front();
    }

    std::vector<std::shared_ptr<ServedModel>> models_;
};

// A running server with the test models, and a manager connected to it the way the window
// connects one.
class ServedIedTest : public ::testing::Test {
protected:
    void SetUp() override {
        counter_ = std::make_shared<CountingModel>(
            std::vector<std::shared_ptr<ServedModel>>{BuildIedModel(), BuildCraftedModel()});
        server_ = std::make_unique<server::MmsServer>(counter_);
        ASSERT_TRUE(server_->start("127.0.0.1", 0));
        manager_ = std::make_unique<IEC61850Mgr>("127.0.0.1", server_->port());
        OpenConnection(*manager_);
        ASSERT_EQ(manager_->m_error, IED_ERROR_OK);
    }

    void TearDown() override {
        manager_.reset();
        if (server_) server_->stop();
    }

    // The attribute as the server holds it, read past the manager.
    MmsValuePtr ReadRaw(const std::string& reference, FunctionalConstraint fc) {
        IedClientError error = IED_ERROR_OK;
        MmsValuePtr value(IedConnection_readObject(manager_->m_connection, &error, reference.c_str(), fc));
        EXPECT_EQ(error, IED_ERROR_OK) << reference;
        return value;
    }

    std::shared_ptr<CountingModel> counter_;
    std::unique_ptr<server::MmsServer> server_;
    std::unique_ptr<IEC61850Mgr> manager_;
};

}  // namespace relvaro::test
