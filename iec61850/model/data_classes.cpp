// The common data classes as the demo IED and the tests build them: each adds a data object
// (or a group of attributes) with its standard attributes in their usual order.
#include "iec61850/model/data_classes.h"

#include <chrono>
#include <vector>

#include "iec61850/common/functional_constraints.h"

namespace relvaro::model {

namespace {

using Node = IedModel::Node;

using namespace common::fc;

constexpr bool kReadOnly = false;

}  // namespace

std::uint64_t nowMs() {
    using namespace std::chrono;
    return static_cast<std::uint64_t>(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

MmsValuePtr booleanValue(bool v) { return MmsValuePtr(MmsValue_newBoolean(v)); }
MmsValuePtr integerValue(std::int64_t v) { return MmsValuePtr(MmsValue_newIntegerFromInt64(v)); }
MmsValuePtr unsignedValue(std::uint32_t v) { return MmsValuePtr(MmsValue_newUnsignedFromUint32(v)); }
MmsValuePtr float32Value(float v) { return MmsValuePtr(MmsValue_newFloat(v)); }
MmsValuePtr float64Value(double v) { return MmsValuePtr(MmsValue_newDouble(v)); }
MmsValuePtr visibleString(const std::string& s) { return MmsValuePtr(MmsValue_newVisibleString(s.c_str())); }
MmsValuePtr unicodeString(const char* utf8) { return MmsValuePtr(MmsValue_newMmsString(utf8)); }
MmsValuePtr timestampNow() { return MmsValuePtr(MmsValue_newUtcTimeByMsTime(nowMs())); }
MmsValuePtr goodQuality() { return MmsValuePtr(MmsValue_newBitString(13)); }  // all clear: good

Node& addQuality(Node& parent, FunctionalConstraint fc) {
    mms::TypeSpecification type;  // variable length, as peers describe it
    type.type = MMS_BIT_STRING;
    type.size = -13;
    return parent.attribute("q", fc, goodQuality(), kReadOnly).declareType(std::move(type));
}

MmsValuePtr bitString(int size, std::initializer_list<int> set) {
    MmsValuePtr v(MmsValue_newBitString(size));
    for (int bit : set) MmsValue_setBitStringBit(v.get(), bit, true);
    return v;
}

MmsValuePtr dbposValue(Dbpos pos) {
    MmsValuePtr v(MmsValue_newBitString(2));
    const int p = static_cast<int>(pos);
    MmsValue_setBitStringBit(v.get(), 0, (p & 2) != 0);
    MmsValue_setBitStringBit(v.get(), 1, (p & 1) != 0);
    return v;
}

MmsValuePtr octetString(std::initializer_list<std::uint8_t> bytes, int maxSize) {
    MmsValuePtr v(MmsValue_newOctetString(0, maxSize));
    const std::vector<std::uint8_t> buf(bytes);
    MmsValue_setOctetString(v.get(), buf.data(), static_cast<int>(buf.size()));
    return v;
}

// --- attributes shared by many common data classes ------------------------------------

void addStatus(Node& d, MmsValuePtr stVal, FunctionalConstraint fc) {
    d.attribute("stVal", fc, std::move(stVal), kReadOnly);
    addQuality(d, fc);
    d.attribute("t", fc, timestampNow(), kReadOnly);
}

void addUnits(Node& d, int siUnit, int multiplier) {
    Node& u = d.attribute("units", CF);
    u.attribute("SIUnit", CF, integerValue(siUnit), kReadOnly);
    u.attribute("multiplier", CF, integerValue(multiplier), kReadOnly);
}

void addDescription(Node& d, const char* text, const char* unicodeText) {
    d.attribute("d", DC, visibleString(text));
    if (unicodeText != nullptr) d.attribute("dU", DC, unicodeString(unicodeText));
}

// Origin of the last control: category and identification of the client.
void addOrigin(Node& parent, FunctionalConstraint fc, bool writable) {
    Node& o = parent.attribute("origin", fc);
    o.attribute("orCat", fc, integerValue(2), writable);  // station control
    o.attribute("orIdent", fc, octetString({'H', 'M', 'I', '1'}, 64), writable);
}

// The control services of a controllable object, as its control model has them: SBO (select
// before operate, normal security), SBOw (enhanced security), Oper, and Cancel for both SBO
// models and enhanced security. SBOw and Oper share one layout; Cancel has no Check.
void addControlServices(Node& d, const MmsValue& ctlVal, int ctlModel) {
    const auto service = [&](const char* name, bool withCheck) {
        Node& op = d.attribute(name, CO);
        op.attribute("ctlVal", CO, MmsValuePtr(MmsValue_clone(&ctlVal)));
        addOrigin(op, CO, true);
        op.attribute("ctlNum", CO, unsignedValue(0));
        op.attribute("T", CO, timestampNow());
        op.attribute("Test", CO, booleanValue(false));
        if (withCheck) {
            mms::TypeSpecification check;  // variable length, as peers describe it
            check.type = MMS_BIT_STRING;
            check.size = -2;
            op.attribute("Check", CO, bitString(2, {})).declareType(std::move(check));
        }
    };
    if (ctlModel == 2) d.attribute("SBO", CO, visibleString(""), kReadOnly);
    if (ctlModel == 4) service("SBOw", true);
    service("Oper", true);
    if (ctlModel >= 2) service("Cancel", false);
}

// --- data objects by common data class --------------------------------------------------

// SPS: single point status.
Node& addSps(Node& ln, const std::string& name, bool value, const char* d, const char* dU) {
    Node& x = ln.dataObject(name);
    addStatus(x, booleanValue(value));
    if (d != nullptr) addDescription(x, d, dU);
    return x;
}

// INS / ENS: integer or enumerated status.
Node& addIns(Node& ln, const std::string& name, std::int64_t value) {
    Node& x = ln.dataObject(name);
    addStatus(x, integerValue(value));
    return x;
}

// ENC: controllable enumerated status (Mod); 1 = on.
void addEnc(Node& ln, const std::string& name, bool withControl) {
    Node& x = ln.dataObject(name);
    addStatus(x, integerValue(1));
    if (withControl) addControlServices(x, *integerValue(1), 1);
    x.attribute("ctlModel", CF, integerValue(withControl ? 1 : 0), kReadOnly);
}

// SPC: controllable single point.
Node& addSpc(Node& ln, const std::string& name, bool value, int ctlModel, const char* d) {
    Node& x = ln.dataObject(name);
    addOrigin(x, ST, kReadOnly);
    x.attribute("ctlNum", ST, unsignedValue(0), kReadOnly);
    addStatus(x, booleanValue(value));
    if (ctlModel != 0) addControlServices(x, *booleanValue(value), ctlModel);
    x.attribute("ctlModel", CF, integerValue(ctlModel), kReadOnly);
    if (d != nullptr) addDescription(x, d, nullptr);
    return x;
}

// DPC: controllable double point (switch position).
Node& addDpc(Node& ln, const std::string& name, Dbpos pos, int ctlModel, const char* d, const char* dU) {
    Node& x = ln.dataObject(name);
    if (ctlModel != 0) {
        addOrigin(x, ST, kReadOnly);
        x.attribute("ctlNum", ST, unsignedValue(0), kReadOnly);
    }
    addStatus(x, dbposValue(pos));
    if (ctlModel != 0) {
        x.attribute("stSeld", ST, booleanValue(false), kReadOnly);
        addControlServices(x, *booleanValue(pos == Dbpos::On), ctlModel);
    }
    x.attribute("ctlModel", CF, integerValue(ctlModel), kReadOnly);
    if (ctlModel != 0) x.attribute("sboTimeout", CF, unsignedValue(30000), kReadOnly);
    addDescription(x, d, dU);
    return x;
}

// DPS: double point status.
Node& addDps(Node& ln, const std::string& name, Dbpos pos, const char* d, const char* dU) {
    Node& x = ln.dataObject(name);
    addStatus(x, dbposValue(pos), ST);
    if (d != nullptr) addDescription(x, d, dU);
    return x;
}

// MV: measured value, magnitude only.
void addMv(Node& ln, const std::string& name, float value, int siUnit, int multiplier, const char* d) {
    Node& x = ln.dataObject(name);
    x.attribute("mag", MX).attribute("f", MX, float32Value(value), kReadOnly);
    addQuality(x, MX);
    x.attribute("t", MX, timestampNow(), kReadOnly);
    addUnits(x, siUnit, multiplier);
    x.attribute("db", CF, unsignedValue(500));  // deadband in 0.001 %, adjustable
    x.attribute("zeroDb", CF, unsignedValue(100));
    if (d != nullptr) addDescription(x, d, nullptr);
}

// CMV below a WYE, DEL or SEQ: complex measured value of one phase.
void addCmv(Node& parent, const std::string& name, float mag, float ang, int siUnit, int multiplier) {
    Node& x = parent.dataObject(name);
    Node& cVal = x.attribute("cVal", MX);
    cVal.attribute("mag", MX).attribute("f", MX, float32Value(mag), kReadOnly);
    cVal.attribute("ang", MX).attribute("f", MX, float32Value(ang), kReadOnly);
    addQuality(x, MX);
    x.attribute("t", MX, timestampNow(), kReadOnly);
    addUnits(x, siUnit, multiplier);
    x.attribute("db", CF, unsignedValue(500));
}

// WYE: phase-to-ground values.
void addWye(Node& ln, const std::string& name, float mag, int siUnit, int multiplier, const char* d, bool neutral) {
    Node& x = ln.dataObject(name);
    addCmv(x, "phsA", mag, 0.0f, siUnit, multiplier);
    addCmv(x, "phsB", mag, -120.0f, siUnit, multiplier);
    addCmv(x, "phsC", mag, 120.0f, siUnit, multiplier);
    if (neutral) addCmv(x, "neut", 0.0f, 0.0f, siUnit, multiplier);
    addDescription(x, d, nullptr);
}

// DEL: phase-to-phase values.
void addDel(Node& ln, const std::string& name, float mag, int siUnit, int multiplier, const char* d) {
    Node& x = ln.dataObject(name);
    addCmv(x, "phsAB", mag, 30.0f, siUnit, multiplier);
    addCmv(x, "phsBC", mag, -90.0f, siUnit, multiplier);
    addCmv(x, "phsCA", mag, 150.0f, siUnit, multiplier);
    addDescription(x, d, nullptr);
}

// ACD: directional protection activation (start).
void addAcd(Node& ln, const std::string& name) {
    Node& x = ln.dataObject(name);
    x.attribute("general", ST, booleanValue(false), kReadOnly);
    x.attribute("dirGeneral", ST, integerValue(0), kReadOnly);  // unknown
    for (const char* phase : {"phsA", "phsB", "phsC", "neut"}) {
        x.attribute(phase, ST, booleanValue(false), kReadOnly);
        x.attribute(std::string("dir") + static_cast<char>(phase[0] - 'a' + 'A') + (phase + 1), ST, integerValue(0),
                    kReadOnly);
    }
    addQuality(x, ST);
    x.attribute("t", ST, timestampNow(), kReadOnly);
}

// ACT: protection activation (operate, trip). A writable general stands for a simulated
// activation.
void addAct(Node& ln, const std::string& name, bool phases, bool writableGeneral) {
    Node& x = ln.dataObject(name);
    x.attribute("general", ST, booleanValue(false), writableGeneral);
    if (phases) {
        for (const char* phase : {"phsA", "phsB", "phsC", "neut"})
            x.attribute(phase, ST, booleanValue(false), kReadOnly);
    }
    addQuality(x, ST);
    x.attribute("t", ST, timestampNow(), kReadOnly);
}

// ASG: analogue setting (writable setMag.f with its limits).
void addAsg(Node& ln, const std::string& name, float value, float min, float max, float step, int siUnit,
            const char* d) {
    Node& x = ln.dataObject(name);
    x.attribute("setMag", SP).attribute("f", SP, float32Value(value));
    addUnits(x, siUnit);
    x.attribute("minVal", CF).attribute("f", CF, float32Value(min), kReadOnly);
    x.attribute("maxVal", CF).attribute("f", CF, float32Value(max), kReadOnly);
    x.attribute("stepSize", CF).attribute("f", CF, float32Value(step), kReadOnly);
    addDescription(x, d, nullptr);
}

// ING: integer setting.
void addIng(Node& ln, const std::string& name, std::int32_t value, std::int32_t min, std::int32_t max, const char* d) {
    Node& x = ln.dataObject(name);
    x.attribute("setVal", SP, integerValue(value));
    x.attribute("minVal", CF, integerValue(min), kReadOnly);
    x.attribute("maxVal", CF, integerValue(max), kReadOnly);
    x.attribute("stepSize", CF, unsignedValue(10), kReadOnly);
    addUnits(x, 4, -3);  // ms
    addDescription(x, d, nullptr);
}

// ENG: enumerated setting (curve type, direction mode, ...).
void addEng(Node& ln, const std::string& name, std::int32_t value, const char* d) {
    Node& x = ln.dataObject(name);
    x.attribute("setVal", SP, integerValue(value));
    addDescription(x, d, nullptr);
}

// SPG: single point setting.
void addSpg(Node& ln, const std::string& name, bool value, const char* d) {
    Node& x = ln.dataObject(name);
    x.attribute("setVal", SP, booleanValue(value));
    addDescription(x, d, nullptr);
}

// BCR: binary counter reading (energy).
void addBcr(Node& ln, const std::string& name, std::int64_t value, const char* d) {
    Node& x = ln.dataObject(name);
    x.attribute("actVal", ST, integerValue(value), kReadOnly);
    addQuality(x, ST);
    x.attribute("t", ST, timestampNow(), kReadOnly);
    addUnits(x, 72, 0);  // Wh
    x.attribute("pulsQty", CF, float32Value(1.0f), kReadOnly);
    addDescription(x, d, nullptr);
}

}  // namespace relvaro::model
