#include "tools/relvaro-ied/demo_model.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <system_error>
#include <utility>

#include "iec61850/server/report_control_block.h"
#include "tools/relvaro-ied/disturbance_recorder.h"

namespace relvaro::demo {

namespace {

using server::IedModel;
using server::MmsValuePtr;
using Node = IedModel::Node;

constexpr FunctionalConstraint ST = IEC61850_FC_ST;
constexpr FunctionalConstraint MX = IEC61850_FC_MX;
constexpr FunctionalConstraint SP = IEC61850_FC_SP;
constexpr FunctionalConstraint CF = IEC61850_FC_CF;
constexpr FunctionalConstraint DC = IEC61850_FC_DC;
constexpr FunctionalConstraint EX = IEC61850_FC_EX;
constexpr FunctionalConstraint CO = IEC61850_FC_CO;
constexpr FunctionalConstraint RP = IEC61850_FC_RP;
constexpr FunctionalConstraint BR = IEC61850_FC_BR;
constexpr FunctionalConstraint LG = IEC61850_FC_LG;

constexpr bool kReadOnly = false;

constexpr const char* kVendor = "Relvaro";
constexpr const char* kSwRev = "2.4.1";

// Double-point position (the first bit is the most significant): on 10, off 01.
enum class Dbpos { Intermediate = 0, Off = 1, On = 2, Bad = 3 };

std::uint64_t nowMs() {
    using namespace std::chrono;
    return static_cast<std::uint64_t>(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

MmsValuePtr boolean(bool v) { return MmsValuePtr(MmsValue_newBoolean(v)); }
MmsValuePtr integer(std::int64_t v) { return MmsValuePtr(MmsValue_newIntegerFromInt64(v)); }
MmsValuePtr unsignedValue(std::uint32_t v) { return MmsValuePtr(MmsValue_newUnsignedFromUint32(v)); }
MmsValuePtr float32(float v) { return MmsValuePtr(MmsValue_newFloat(v)); }
MmsValuePtr float64(double v) { return MmsValuePtr(MmsValue_newDouble(v)); }
MmsValuePtr visible(const std::string& s) { return MmsValuePtr(MmsValue_newVisibleString(s.c_str())); }
MmsValuePtr unicode(const char* utf8) { return MmsValuePtr(MmsValue_newMmsString(utf8)); }
MmsValuePtr utcNow() { return MmsValuePtr(MmsValue_newUtcTimeByMsTime(nowMs())); }
MmsValuePtr quality() { return MmsValuePtr(MmsValue_newBitString(13)); }  // all clear: good

MmsValuePtr bits(int size, std::initializer_list<int> set) {
    MmsValuePtr v(MmsValue_newBitString(size));
    for (int bit : set) MmsValue_setBitStringBit(v.get(), bit, true);
    return v;
}

MmsValuePtr dbpos(Dbpos pos) {
    MmsValuePtr v(MmsValue_newBitString(2));
    const int p = static_cast<int>(pos);
    MmsValue_setBitStringBit(v.get(), 0, (p & 2) != 0);
    MmsValue_setBitStringBit(v.get(), 1, (p & 1) != 0);
    return v;
}

MmsValuePtr octets(std::initializer_list<std::uint8_t> bytes, int maxSize) {
    MmsValuePtr v(MmsValue_newOctetString(0, maxSize));
    const std::vector<std::uint8_t> buf(bytes);
    MmsValue_setOctetString(v.get(), buf.data(), static_cast<int>(buf.size()));
    return v;
}

// --- attributes shared by many common data classes ------------------------------------

void stStatus(Node& d, MmsValuePtr stVal, FunctionalConstraint fc = ST) {
    d.attribute("stVal", fc, std::move(stVal), kReadOnly);
    d.attribute("q", fc, quality(), kReadOnly);
    d.attribute("t", fc, utcNow(), kReadOnly);
}

void units(Node& d, int siUnit, int multiplier = 0) {
    Node& u = d.attribute("units", CF);
    u.attribute("SIUnit", CF, integer(siUnit), kReadOnly);
    u.attribute("multiplier", CF, integer(multiplier), kReadOnly);
}

void description(Node& d, const char* text, const char* chinese) {
    d.attribute("d", DC, visible(text));
    if (chinese != nullptr) d.attribute("dU", DC, unicode(chinese));
}

// Origin of the last control: category and identification of the client.
void origin(Node& parent, FunctionalConstraint fc, bool writable) {
    Node& o = parent.attribute("origin", fc);
    o.attribute("orCat", fc, integer(2), writable);  // station control
    o.attribute("orIdent", fc, octets({'H', 'M', 'I', '1'}, 64), writable);
}

// The control services of a controllable object, as its control model has them: SBO (select
// before operate, normal security), SBOw (enhanced security), Oper, and Cancel for both SBO
// models and enhanced security. SBOw and Oper share one layout; Cancel has no Check.
void controls(Node& d, const MmsValue& ctlVal, int ctlModel) {
    const auto service = [&](const char* name, bool withCheck) {
        Node& op = d.attribute(name, CO);
        op.attribute("ctlVal", CO, MmsValuePtr(MmsValue_clone(&ctlVal)));
        origin(op, CO, true);
        op.attribute("ctlNum", CO, unsignedValue(0));
        op.attribute("T", CO, utcNow());
        op.attribute("Test", CO, boolean(false));
        if (withCheck) op.attribute("Check", CO, bits(2, {}));
    };
    if (ctlModel == 2) d.attribute("SBO", CO, visible(""), kReadOnly);
    if (ctlModel == 4) service("SBOw", true);
    service("Oper", true);
    if (ctlModel >= 2) service("Cancel", false);
}

// --- data objects by common data class --------------------------------------------------

// SPS: single point status.
Node& sps(Node& ln, const std::string& name, bool value, const char* d = nullptr, const char* dU = nullptr) {
    Node& x = ln.dataObject(name);
    stStatus(x, boolean(value));
    if (d != nullptr) description(x, d, dU);
    return x;
}

// INS / ENS: integer or enumerated status.
Node& ins(Node& ln, const std::string& name, std::int64_t value) {
    Node& x = ln.dataObject(name);
    stStatus(x, integer(value));
    return x;
}

// ENC: controllable enumerated status (Mod); 1 = on.
void enc(Node& ln, const std::string& name, bool withControl) {
    Node& x = ln.dataObject(name);
    stStatus(x, integer(1));
    if (withControl) controls(x, *integer(1), 1);
    x.attribute("ctlModel", CF, integer(withControl ? 1 : 0), kReadOnly);
}

// LPL: logical node name plate.
void lpl(Node& ln, const char* d, const char* dU, bool lln0) {
    Node& x = ln.dataObject("NamPlt");
    x.attribute("vendor", DC, visible(kVendor), kReadOnly);
    x.attribute("swRev", DC, visible(kSwRev), kReadOnly);
    description(x, d, dU);
    if (lln0) {
        x.attribute("configRev", DC, visible("2024-05-13 r17"), kReadOnly);
        x.attribute("ldNs", EX, visible("IEC 61850-7-4:2007B"), kReadOnly);
    }
}

// Beh, Health, NamPlt (and Mod) that every logical node carries.
void common(Node& ln, const char* d, const char* dU, bool withMod = false) {
    if (withMod) enc(ln, "Mod", false);
    ins(ln, "Beh", 1);
    ins(ln, "Health", 1);
    lpl(ln, d, dU, false);
}

// SPC: controllable single point.
Node& spc(Node& ln, const std::string& name, bool value, int ctlModel, const char* d) {
    Node& x = ln.dataObject(name);
    origin(x, ST, kReadOnly);
    x.attribute("ctlNum", ST, unsignedValue(0), kReadOnly);
    stStatus(x, boolean(value));
    if (ctlModel != 0) controls(x, *boolean(value), ctlModel);
    x.attribute("ctlModel", CF, integer(ctlModel), kReadOnly);
    if (d != nullptr) description(x, d, nullptr);
    return x;
}

// DPC: controllable double point (switch position).
Node& dpc(Node& ln, const std::string& name, Dbpos pos, int ctlModel, const char* d, const char* dU) {
    Node& x = ln.dataObject(name);
    if (ctlModel != 0) {
        origin(x, ST, kReadOnly);
        x.attribute("ctlNum", ST, unsignedValue(0), kReadOnly);
    }
    stStatus(x, dbpos(pos));
    if (ctlModel != 0) {
        x.attribute("stSeld", ST, boolean(false), kReadOnly);
        controls(x, *boolean(pos == Dbpos::On), ctlModel);
    }
    x.attribute("ctlModel", CF, integer(ctlModel), kReadOnly);
    if (ctlModel != 0) x.attribute("sboTimeout", CF, unsignedValue(30000), kReadOnly);
    description(x, d, dU);
    return x;
}

// MV: measured value, magnitude only.
void mv(Node& ln, const std::string& name, float value, int siUnit, int multiplier, const char* d) {
    Node& x = ln.dataObject(name);
    x.attribute("mag", MX).attribute("f", MX, float32(value), kReadOnly);
    x.attribute("q", MX, quality(), kReadOnly);
    x.attribute("t", MX, utcNow(), kReadOnly);
    units(x, siUnit, multiplier);
    x.attribute("db", CF, unsignedValue(500));  // deadband in 0.001 %, adjustable
    x.attribute("zeroDb", CF, unsignedValue(100));
    if (d != nullptr) description(x, d, nullptr);
}

// CMV below a WYE, DEL or SEQ: complex measured value of one phase.
void cmv(Node& parent, const std::string& name, float mag, float ang, int siUnit, int multiplier) {
    Node& x = parent.dataObject(name);
    Node& cVal = x.attribute("cVal", MX);
    cVal.attribute("mag", MX).attribute("f", MX, float32(mag), kReadOnly);
    cVal.attribute("ang", MX).attribute("f", MX, float32(ang), kReadOnly);
    x.attribute("q", MX, quality(), kReadOnly);
    x.attribute("t", MX, utcNow(), kReadOnly);
    units(x, siUnit, multiplier);
    x.attribute("db", CF, unsignedValue(500));
}

// An array of complex values (Vector: mag.f, ang.f); its components are named, as a value alone
// cannot tell.
mms::TypeSpecification harmonicsType(int orders) {
    mms::TypeSpecification f;
    f.type = MMS_FLOAT;
    f.name = "f";
    f.size = 32;
    f.exponentWidth = 8;
    mms::TypeSpecification vector;
    vector.type = MMS_STRUCTURE;
    for (const char* part : {"mag", "ang"}) {
        mms::TypeSpecification component;
        component.type = MMS_STRUCTURE;
        component.name = part;
        component.elements = {f};
        vector.elements.push_back(component);
    }
    mms::TypeSpecification array;
    array.type = MMS_ARRAY;
    array.size = orders;
    array.elements = {vector};
    return array;
}

// WYE: phase-to-ground values.
void wye(Node& ln, const std::string& name, float mag, int siUnit, int multiplier, const char* d, bool neutral = true) {
    Node& x = ln.dataObject(name);
    cmv(x, "phsA", mag, 0.0f, siUnit, multiplier);
    cmv(x, "phsB", mag, -120.0f, siUnit, multiplier);
    cmv(x, "phsC", mag, 120.0f, siUnit, multiplier);
    if (neutral) cmv(x, "neut", 0.0f, 0.0f, siUnit, multiplier);
    description(x, d, nullptr);
}

// DEL: phase-to-phase values.
void del(Node& ln, const std::string& name, float mag, int siUnit, int multiplier, const char* d) {
    Node& x = ln.dataObject(name);
    cmv(x, "phsAB", mag, 30.0f, siUnit, multiplier);
    cmv(x, "phsBC", mag, -90.0f, siUnit, multiplier);
    cmv(x, "phsCA", mag, 150.0f, siUnit, multiplier);
    description(x, d, nullptr);
}

// ACD: directional protection activation (start).
void acd(Node& ln, const std::string& name) {
    Node& x = ln.dataObject(name);
    x.attribute("general", ST, boolean(false), kReadOnly);
    x.attribute("dirGeneral", ST, integer(0), kReadOnly);  // unknown
    for (const char* phase : {"phsA", "phsB", "phsC", "neut"}) {
        x.attribute(phase, ST, boolean(false), kReadOnly);
        x.attribute(std::string("dir") + static_cast<char>(phase[0] - 'a' + 'A') + (phase + 1), ST, integer(0),
                    kReadOnly);
    }
    x.attribute("q", ST, quality(), kReadOnly);
    x.attribute("t", ST, utcNow(), kReadOnly);
}

// ACT: protection activation (operate, trip). A writable general stands for a simulated
// activation.
void act(Node& ln, const std::string& name, bool phases = true, bool writableGeneral = false) {
    Node& x = ln.dataObject(name);
    x.attribute("general", ST, boolean(false), writableGeneral);
    if (phases) {
        for (const char* phase : {"phsA", "phsB", "phsC", "neut"}) x.attribute(phase, ST, boolean(false), kReadOnly);
    }
    x.attribute("q", ST, quality(), kReadOnly);
    x.attribute("t", ST, utcNow(), kReadOnly);
}

// ASG: analogue setting (writable setMag.f with its limits).
void asg(Node& ln, const std::string& name, float value, float min, float max, float step, int siUnit, const char* d) {
    Node& x = ln.dataObject(name);
    x.attribute("setMag", SP).attribute("f", SP, float32(value));
    units(x, siUnit);
    x.attribute("minVal", CF).attribute("f", CF, float32(min), kReadOnly);
    x.attribute("maxVal", CF).attribute("f", CF, float32(max), kReadOnly);
    x.attribute("stepSize", CF).attribute("f", CF, float32(step), kReadOnly);
    description(x, d, nullptr);
}

// ING: integer setting.
void ing(Node& ln, const std::string& name, std::int32_t value, std::int32_t min, std::int32_t max, const char* d) {
    Node& x = ln.dataObject(name);
    x.attribute("setVal", SP, integer(value));
    x.attribute("minVal", CF, integer(min), kReadOnly);
    x.attribute("maxVal", CF, integer(max), kReadOnly);
    x.attribute("stepSize", CF, unsignedValue(10), kReadOnly);
    units(x, 4, -3);  // ms
    description(x, d, nullptr);
}

// ENG: enumerated setting (curve type, direction mode, ...).
void eng(Node& ln, const std::string& name, std::int32_t value, const char* d) {
    Node& x = ln.dataObject(name);
    x.attribute("setVal", SP, integer(value));
    description(x, d, nullptr);
}

// SPG: single point setting.
void spg(Node& ln, const std::string& name, bool value, const char* d) {
    Node& x = ln.dataObject(name);
    x.attribute("setVal", SP, boolean(value));
    description(x, d, nullptr);
}

// BCR: binary counter reading (energy).
void bcr(Node& ln, const std::string& name, std::int64_t value, const char* d) {
    Node& x = ln.dataObject(name);
    x.attribute("actVal", ST, integer(value), kReadOnly);
    x.attribute("q", ST, quality(), kReadOnly);
    x.attribute("t", ST, utcNow(), kReadOnly);
    units(x, 72, 0);  // Wh
    x.attribute("pulsQty", CF, float32(1.0f), kReadOnly);
    description(x, d, nullptr);
}

// An unbuffered or buffered report control block (hidden by the browser's node directory).
void reportControl(Node& lln0, const std::string& name, FunctionalConstraint fc, const std::string& rptId,
                   const std::string& dataSet) {
    server::ReportControlSettings settings;
    settings.rptId = rptId;
    settings.dataSet = dataSet;
    settings.bufTime = 100;
    settings.optFlds = {1, 2, 4, 8};  // seqNum, timeStamp, dataSet, configRef
    settings.trgOps = {1, 2, 5};      // dchg, qchg, gi
    server::addReportControlBlock(lln0, name, fc == BR, settings);
}

// A log control block: its entry times are binary times, its entry ids octet strings.
void logControl(Node& lln0, const std::string& name, const std::string& dataSet) {
    Node& x = lln0.dataObject(name);
    x.attribute("logEna", LG, boolean(true));
    x.attribute("logRef", LG, visible(dataSet.substr(0, dataSet.find('/')) + "/LLN0$EventLog"));
    x.attribute("datSet", LG, visible(dataSet));
    x.attribute("oldEntrTm", LG, MmsValuePtr(MmsValue_newBinaryTime(false)), kReadOnly);
    x.attribute("newEntrTm", LG, MmsValuePtr(MmsValue_newBinaryTime(false)), kReadOnly);
    x.attribute("oldEnt", LG, octets({0, 0, 0, 0, 0, 0, 0, 0}, 8), kReadOnly);
    x.attribute("newEnt", LG, octets({0, 0, 0, 0, 0, 0, 0, 0x2a}, 8), kReadOnly);
    x.attribute("trgOps", LG, bits(6, {1, 2}));
    x.attribute("intgPd", LG, unsignedValue(0));
}

// A data set of LLN0: members given as "LN$FC$DO[$DA]" of the same device.
void dataSet(IedModel& model, const Node& ld, const std::string& name, const std::vector<std::string>& members) {
    std::vector<relvaro::mms::ObjectName> names;
    for (const auto& member : members) names.push_back({ld.name(), member});
    model.dataSets().add(ld.name(), "LLN0$" + name, std::move(names));
}

// LLN0 of a logical device.
void lln0(IedModel& model, Node& ld, const char* d, const char* dU) {
    Node& ln = model.logicalNode(ld, "LLN0");
    enc(ln, "Mod", true);
    ins(ln, "Beh", 1);
    ins(ln, "Health", 1);
    lpl(ln, d, dU, true);
    sps(ln, "Loc", false, "Local control behaviour", nullptr);
    const std::string dataSet = ld.name() + "/LLN0$Events";
    reportControl(ln, "urcbEvents01", RP, ld.name() + "/LLN0$RP$urcbEvents01", dataSet);
    reportControl(ln, "brcbEvents01", BR, ld.name() + "/LLN0$BR$brcbEvents01", dataSet);
    logControl(ln, "EventLog", dataSet);
}

// LPHD1: the physical device.
void lphd(IedModel& model, Node& ld, int bay) {
    Node& ln = model.logicalNode(ld, "LPHD1");
    Node& phyNam = ln.dataObject("PhyNam");
    phyNam.attribute("vendor", DC, visible(kVendor), kReadOnly);
    phyNam.attribute("hwRev", DC, visible("C"), kReadOnly);
    phyNam.attribute("swRev", DC, visible(kSwRev), kReadOnly);
    phyNam.attribute("serNum", DC, visible("RV" + std::to_string(240513000 + bay)), kReadOnly);
    phyNam.attribute("model", DC, visible("RV-BCU 670 demo"), kReadOnly);
    phyNam.attribute("location", DC, visible("Substation demo, bay " + DemoIed::bayName(bay)));
    ins(ln, "PhyHealth", 1);
    sps(ln, "Proxy", false);
    ins(ln, "NumPwrUp", 3);
    ins(ln, "WrmStr", 0);
    ins(ln, "WacTrg", 0);
    sps(ln, "PwrUp", false);
    sps(ln, "PwrDn", false);
    sps(ln, "PwrSupAlm", false);
}

constexpr float kNominalCurrent = 412.0f;      // A
constexpr float kNominalVoltage = 63.5f;       // kV, phase to ground
constexpr float kNominalLineVoltage = 110.0f;  // kV

// SI units used below.
constexpr int kAmpere = 5, kVolt = 29, kWatt = 62, kVar = 63, kVA = 61, kHertz = 33, kDegC = 23, kNone = 1;
constexpr int kDegree = 9, kMetre = 2;

void buildControl(IedModel& model, int bay) {
    const std::string ldName = DemoIed::bayName(bay) + "CTRL";
    Node& ld = model.logicalDevice(ldName);
    lln0(model, ld, "Bay control", "110kV 出线间隔 测控");
    lphd(model, ld, bay);

    struct Switch {
        const char* cswi;
        const char* x;
        const char* d;
        const char* dU;
        Dbpos pos;
        int ctlModel;
    };
    // One control model each: SBO with enhanced security for the breaker, SBO and direct
    // with normal security, direct with enhanced security.
    const Switch switches[] = {
        {"CSWI1", "XCBR1", "Circuit breaker Q0", "断路器 Q0", Dbpos::On, 4},
        {"CSWI2", "XSWI1", "Busbar disconnector Q1", "母线隔离开关 Q1", Dbpos::On, 2},
        {"CSWI3", "XSWI2", "Line disconnector Q9", "线路隔离开关 Q9", Dbpos::On, 3},
        {"CSWI4", "XSWI3", "Earthing switch Q8", "接地开关 Q8", Dbpos::Off, 1},
    };
    for (const Switch& s : switches) {
        Node& cswi = model.logicalNode(ld, s.cswi);
        common(cswi, "Switch controller", nullptr, true);
        sps(cswi, "Loc", false);
        dpc(cswi, "Pos", s.pos, s.ctlModel, s.d, s.dU);
        act(cswi, "OpOpn", false);
        act(cswi, "OpCls", false);
    }
    for (const Switch& s : switches) {
        Node& x = model.logicalNode(ld, s.x);
        const bool breaker = std::strncmp(s.x, "XCBR", 4) == 0;
        common(x, breaker ? "Circuit breaker" : "Disconnector", nullptr);
        sps(x, "Loc", false, "Local operation", "就地操作");
        sps(x, "EEHealth", false);
        ins(x, "OpCnt", breaker ? 1287 : 214);
        dpc(x, "Pos", s.pos, 0, s.d, s.dU);  // status only: operated through its CSWI
        spc(x, "BlkOpn", false, 1, "Block opening");
        spc(x, "BlkCls", false, 1, "Block closing");
        if (breaker) {
            ins(x, "CBOpCap", 3);  // open-close-open
            mv(x, "SumSwARs", 18.7f, kAmpere, 3, "Summed switched current");
            sps(x, "SPresAlm", false, "SF6 pressure alarm", "SF6 压力告警");
        } else {
            ins(x, "SwTyp", 2);  // disconnector
        }
    }
    for (int i = 1; i <= 4; ++i) {
        Node& cilo = model.logicalNode(ld, "CILO" + std::to_string(i));
        common(cilo, "Interlocking", nullptr);
        sps(cilo, "EnaOpn", true, "Opening enabled", "允许分闸");
        sps(cilo, "EnaCls", i != 4, "Closing enabled", "允许合闸");
    }
    Node& ggio = model.logicalNode(ld, "GGIO1");
    common(ggio, "Binary inputs and outputs", "开入开出", true);
    const char* inputs[] = {
        "Spring charged", "Trip circuit supervision", "Door open",     "DC supply fail", "Gas density low",
        "Heater on",      "MCB voltage ok",           "Remote enabled"};
    for (int i = 0; i < 8; ++i)
        sps(ggio, "Ind" + std::to_string(i + 1), i == 0 || i == 6 || i == 7, inputs[i], nullptr);
    // Generic outputs in the four control models, SPCSOn in model n.
    for (int i = 1; i <= 4; ++i) spc(ggio, "SPCSO" + std::to_string(i), false, i, "Generic output");

    // Switch positions, as the report control blocks send them.
    dataSet(model, ld, "Events",
            {"CSWI1$ST$Pos", "CSWI2$ST$Pos", "CSWI3$ST$Pos", "CSWI4$ST$Pos", "XCBR1$ST$Pos$stVal", "XCBR1$ST$Pos$q",
             "XSWI1$ST$Pos$stVal", "XSWI2$ST$Pos$stVal", "XSWI3$ST$Pos$stVal", "GGIO1$ST$Ind1$stVal",
             "GGIO1$ST$Ind3$stVal", "GGIO1$ST$Ind4$stVal"});
    dataSet(model, ld, "Interlocking",
            {"CILO1$ST$EnaOpn$stVal", "CILO1$ST$EnaCls$stVal", "CILO2$ST$EnaOpn$stVal", "CILO2$ST$EnaCls$stVal",
             "CILO3$ST$EnaOpn$stVal", "CILO3$ST$EnaCls$stVal", "CILO4$ST$EnaOpn$stVal", "CILO4$ST$EnaCls$stVal"});
}

void buildProtection(IedModel& model, int bay) {
    const std::string ldName = DemoIed::bayName(bay) + "PROT";
    Node& ld = model.logicalDevice(ldName);
    lln0(model, ld, "Line protection", "线路保护");
    lphd(model, ld, bay);

    const char* stages[] = {"Phase overcurrent I>", "Phase overcurrent I>>", "Earth fault IN>", "Earth fault IN>>"};
    for (int i = 1; i <= 4; ++i) {
        Node& ptoc = model.logicalNode(ld, "PTOC" + std::to_string(i));
        common(ptoc, stages[i - 1], nullptr, true);
        acd(ptoc, "Str");
        act(ptoc, "Op");
        eng(ptoc, "TmACrv", i % 2 == 1 ? 1 : 0, "Operating curve type");  // IEC normal inverse / definite
        asg(ptoc, "StrVal", i <= 2 ? 1.2f * i : 0.2f * (i - 2), 0.05f, 40.0f, 0.01f, kAmpere, "Start value");
        ing(ptoc, "OpDlTmms", 300 * i, 0, 60000, "Operate delay");
        ing(ptoc, "RsDlTmms", 40, 0, 60000, "Reset delay");
        eng(ptoc, "DirMod", 1, "Directional mode");  // forward
        spg(ptoc, "OpEna", true, "Stage enabled");
    }
    for (int zone = 1; zone <= 5; ++zone) {
        Node& pdis = model.logicalNode(ld, "PDIS" + std::to_string(zone));
        common(pdis, "Distance zone", "距离保护", true);
        acd(pdis, "Str");
        act(pdis, "Op");
        asg(pdis, "PoRch", 6.5f * zone, 0.05f, 3000.0f, 0.01f, 30, "Positive sequence reach");  // ohm
        asg(pdis, "PhStr", 0.25f, 0.1f, 20.0f, 0.01f, kAmpere, "Phase start value");
        asg(pdis, "GndStr", 0.2f, 0.1f, 20.0f, 0.01f, kAmpere, "Ground start value");
        asg(pdis, "LinAng", 78.0f, 10.0f, 90.0f, 1.0f, kDegree, "Line angle");
        ing(pdis, "PhDlTmms", zone == 1 ? 0 : 400 * (zone - 1), 0, 60000, "Phase operate delay");
        ing(pdis, "GndDlTmms", zone == 1 ? 0 : 400 * (zone - 1), 0, 60000, "Ground operate delay");
        eng(pdis, "DirMod", zone == 5 ? 2 : 1, "Directional mode");
        spg(pdis, "OpEna", zone <= 4, "Zone enabled");
    }
    Node& ptrc = model.logicalNode(ld, "PTRC1");
    common(ptrc, "Trip conditioning", "跳闸逻辑", true);
    act(ptrc, "Tr", true, true);  // a written trip: the disturbance recorder records
    act(ptrc, "Op");
    acd(ptrc, "Str");
    ing(ptrc, "TrPlsTmms", 150, 0, 60000, "Trip pulse length");

    Node& rrec = model.logicalNode(ld, "RREC1");
    common(rrec, "Auto reclosing", "重合闸", true);
    act(rrec, "Op", false);
    ins(rrec, "AutoRecSt", 1);  // ready
    sps(rrec, "Rdy", true, "Ready", "重合闸就绪");
    ing(rrec, "Rec1Tmms", 800, 0, 300000, "First dead time");
    ing(rrec, "RclTmms", 30000, 0, 300000, "Reclaim time");
    spg(rrec, "BlkRec", false, "Block reclosing");

    Node& rbrf = model.logicalNode(ld, "RBRF1");
    common(rbrf, "Breaker failure", "断路器失灵", true);
    act(rbrf, "OpEx", false);
    act(rbrf, "OpIn", false);
    asg(rbrf, "DetValA", 0.1f, 0.05f, 2.0f, 0.01f, kAmpere, "Current detection");
    ing(rbrf, "FailTmms", 150, 0, 60000, "Breaker failure time");

    Node& rdre = model.logicalNode(ld, "RDRE1");
    common(rdre, "Disturbance recorder", "故障录波", false);
    sps(rdre, "RcdMade", true, "Recording made", nullptr);
    ins(rdre, "FltNum", 42);
    ins(rdre, "MemUsed", 17);
    sps(rdre, "RcdStr", false);
    mv(rdre, "FltDiskm", 12.4f, kMetre, 3, "Fault distance");

    // Starts and trips of every function; the trips alone for fast supervision.
    dataSet(model, ld, "Events",
            {"PTOC1$ST$Str", "PTOC1$ST$Op", "PTOC2$ST$Op", "PTOC3$ST$Op", "PTOC4$ST$Op", "PDIS1$ST$Op", "PDIS2$ST$Op",
             "PDIS3$ST$Op", "PTRC1$ST$Tr", "PTRC1$ST$Str", "RREC1$ST$Op", "RBRF1$ST$OpEx", "RDRE1$ST$RcdMade"});
    dataSet(model, ld, "Trips",
            {"PTRC1$ST$Tr$general", "PTRC1$ST$Op$general", "RBRF1$ST$OpEx$general", "RBRF1$ST$OpIn$general"});
}

void buildMeasurement(IedModel& model, int bay) {
    const std::string ldName = DemoIed::bayName(bay) + "MEAS";
    Node& ld = model.logicalDevice(ldName);
    lln0(model, ld, "Measurements", "测量");
    lphd(model, ld, bay);

    for (int n = 1; n <= 2; ++n) {
        Node& mmxu = model.logicalNode(ld, "MMXU" + std::to_string(n));
        common(mmxu, n == 1 ? "Line measurement" : "Busbar side measurement", n == 1 ? "线路测量" : "母线侧测量");
        mv(mmxu, "TotW", 45.3f, kWatt, 6, "Total active power");
        mv(mmxu, "TotVAr", 12.1f, kVar, 6, "Total reactive power");
        mv(mmxu, "TotVA", 46.9f, kVA, 6, "Total apparent power");
        mv(mmxu, "TotPF", 0.966f, kNone, 0, "Average power factor");
        mv(mmxu, "Hz", 50.0f, kHertz, 0, "Frequency");
        del(mmxu, "PPV", kNominalLineVoltage, kVolt, 3, "Phase to phase voltages");
        wye(mmxu, "PhV", kNominalVoltage, kVolt, 3, "Phase to ground voltages");
        wye(mmxu, "A", kNominalCurrent, kAmpere, 0, "Phase currents");
        wye(mmxu, "W", 15.1f, kWatt, 6, "Phase active power", false);
        wye(mmxu, "VAr", 4.0f, kVar, 6, "Phase reactive power", false);
        wye(mmxu, "VA", 15.6f, kVA, 6, "Phase apparent power", false);
        wye(mmxu, "PF", 0.966f, kNone, 0, "Phase power factor", false);
        wye(mmxu, "Z", 154.0f, 30, 0, "Phase impedance", false);
    }

    Node& msqi = model.logicalNode(ld, "MSQI1");
    common(msqi, "Sequence components", nullptr);
    for (const char* seq : {"SeqA", "SeqV"}) {
        Node& x = msqi.dataObject(seq);
        const bool current = seq[3] == 'A';
        const float mag = current ? kNominalCurrent : kNominalVoltage;
        cmv(x, "c1", mag, 0.0f, current ? kAmpere : kVolt, current ? 0 : 3);
        cmv(x, "c2", mag * 0.01f, 12.0f, current ? kAmpere : kVolt, current ? 0 : 3);
        cmv(x, "c3", mag * 0.004f, -40.0f, current ? kAmpere : kVolt, current ? 0 : 3);
        x.attribute("seqT", MX, integer(0), kReadOnly);  // positive, negative, zero
    }

    Node& mmtr = model.logicalNode(ld, "MMTR1");
    common(mmtr, "Metering", "电能计量");
    bcr(mmtr, "SupWh", 0, "Supplied active energy");
    bcr(mmtr, "SupVArh", 0, "Supplied reactive energy");
    bcr(mmtr, "DmdWh", 0, "Demanded active energy");
    bcr(mmtr, "DmdVArh", 0, "Demanded reactive energy");

    Node& mhai = model.logicalNode(ld, "MHAI1");
    common(mhai, "Harmonics", "谐波");
    Node& ha = mhai.dataObject("HA");
    for (const char* phase : {"phsAHar", "phsBHar", "phsCHar"}) {
        // Harmonics 1 to 13 of the phase current, as an array of complex values.
        constexpr int kOrders = 13;
        MmsValuePtr arr(MmsValue_createEmptyArray(kOrders));
        for (int order = 1; order <= kOrders; ++order) {
            MmsValue* vector = MmsValue_createEmptyStructure(2);
            MmsValue* mag = MmsValue_createEmptyStructure(1);
            MmsValue_setElement(mag, 0, MmsValue_newFloat(order == 1 ? 100.0f : 8.0f / static_cast<float>(order)));
            MmsValue* ang = MmsValue_createEmptyStructure(1);
            MmsValue_setElement(ang, 0, MmsValue_newFloat(0.0f));
            MmsValue_setElement(vector, 0, mag);
            MmsValue_setElement(vector, 1, ang);
            MmsValue_setElement(arr.get(), order - 1, vector);
        }
        ha.attribute(phase, MX, std::move(arr), kReadOnly).declareType(harmonicsType(kOrders));
    }
    ha.attribute("q", MX, quality(), kReadOnly);
    ha.attribute("t", MX, utcNow(), kReadOnly);
    ha.attribute("numHar", CF, unsignedValue(13), kReadOnly);
    ha.attribute("numCyc", CF, unsignedValue(10), kReadOnly);
    ha.attribute("evalTm", CF, unsignedValue(200), kReadOnly);
    ha.attribute("frequency", CF, float32(50.0f), kReadOnly);
    description(ha, "Phase current harmonics", "相电流谐波");
    Node& thd = mhai.dataObject("ThdA");
    cmv(thd, "phsA", 2.1f, 0.0f, kNone, 0);
    cmv(thd, "phsB", 2.3f, 0.0f, kNone, 0);
    cmv(thd, "phsC", 1.9f, 0.0f, kNone, 0);

    Node& ggio = model.logicalNode(ld, "GGIO1");
    common(ggio, "Transducer inputs", "变送器输入", true);
    mv(ggio, "AnIn1", 31.5f, kDegC, 0, "Cabinet temperature");
    mv(ggio, "AnIn2", 86.0f, kNone, 0, "Humidity %");
    // The energy meter's reading in kWh needs the precision of a 64-bit float.
    Node& energy = ggio.dataObject("AnIn3");
    energy.attribute("mag", MX).attribute("f", MX, float64(0.0), kReadOnly);
    energy.attribute("q", MX, quality(), kReadOnly);
    energy.attribute("t", MX, utcNow(), kReadOnly);
    units(energy, 72, 3);  // kWh
    description(energy, "Energy meter kWh", "电度表读数");
    Node& tag = ggio.dataObject("Tag");
    tag.attribute("stVal", ST, unicode("一号主变 110kV 侧 — Relvaro 演示"), kReadOnly);
    tag.attribute("q", ST, quality(), kReadOnly);
    tag.attribute("t", ST, utcNow(), kReadOnly);
    tag.attribute("dU", DC, unicode("运行人员备注"));
    sps(ggio, "Ind1", true, "Transducer ok", nullptr);

    // Measurements with their quality; the events of the device are its alarms.
    std::vector<std::string> measurements;
    for (const char* quantity : {"TotW", "TotVAr", "TotPF", "Hz"})
        for (const char* part : {"$mag$f", "$q"}) measurements.push_back(std::string("MMXU1$MX$") + quantity + part);
    for (const char* phase : {"phsA", "phsB", "phsC"})
        for (const char* quantity : {"A", "PhV"})
            measurements.push_back(std::string("MMXU1$MX$") + quantity + "$" + phase + "$cVal$mag$f");
    dataSet(model, ld, "Measurements", measurements);
    dataSet(model, ld, "Events",
            {"GGIO1$ST$Ind1$stVal", "GGIO1$ST$Ind1$q", "LLN0$ST$Mod$stVal", "LLN0$ST$Health$stVal"});
}

}  // namespace

DemoIed::DemoIed(int bays) : bays_(bays < 1 ? 1 : bays) {
    for (int bay = 1; bay <= bays_; ++bay) buildBay(bay);
    energyWh_ = 1.2345e9;  // 1 234 500 kWh
}

std::string DemoIed::bayName(int bay) { return "E1Q" + std::to_string(bay); }

void DemoIed::buildBay(int bay) {
    buildControl(*this, bay);
    buildProtection(*this, bay);
    buildMeasurement(*this, bay);
}

std::size_t DemoIed::variableNameCount() {
    std::size_t count = 0;
    for (const std::string& domain : domainNames()) count += variableNames(domain).size();
    return count;
}

namespace {

void setFloat(IedModel& model, const std::string& domain, const std::string& item, float value) {
    model.setValue(domain, item, float32(value));
}

// A slowly wandering value: a few percent around its nominal.
float wander(double nominal, double phase, std::uint64_t step, double percent) {
    const double s = static_cast<double>(step);
    return static_cast<float>(
        nominal * (1.0 + percent / 100.0 * (0.7 * std::sin(0.21 * s + phase) + 0.3 * std::sin(1.7 * s + 2.0 * phase))));
}

}  // namespace

void DemoIed::tick() {
    std::lock_guard<std::mutex> lock(tickMutex_);
    ++step_;
    const std::uint64_t s = step_;
    energyWh_ += 45.3e6 / 3600.0;  // one second at 45.3 MW
    for (int bay = 1; bay <= bays_; ++bay) {
        const std::string meas = bayName(bay) + "MEAS";
        const double b = bay * 0.37;
        for (int n = 1; n <= 2; ++n) {
            const std::string ln = "MMXU" + std::to_string(n) + "$MX$";
            const float current[3] = {wander(kNominalCurrent, b, s, 4), wander(kNominalCurrent, b + 1, s, 4),
                                      wander(kNominalCurrent, b + 2, s, 4)};
            const float voltage[3] = {wander(kNominalVoltage, b + 3, s, 0.8), wander(kNominalVoltage, b + 4, s, 0.8),
                                      wander(kNominalVoltage, b + 5, s, 0.8)};
            const char* phases[3] = {"phsA", "phsB", "phsC"};
            const char* pairs[3] = {"phsAB", "phsBC", "phsCA"};
            float totalW = 0;
            for (int p = 0; p < 3; ++p) {
                const float w = current[p] * voltage[p] * 0.966f / 1000.0f;  // MW
                totalW += w;
                setFloat(*this, meas, ln + "A$" + phases[p] + "$cVal$mag$f", current[p]);
                setValue(meas, ln + "A$" + phases[p] + "$t", utcNow());
                setFloat(*this, meas, ln + "PhV$" + phases[p] + "$cVal$mag$f", voltage[p]);
                setValue(meas, ln + "PhV$" + phases[p] + "$t", utcNow());
                setFloat(*this, meas, ln + "PPV$" + pairs[p] + "$cVal$mag$f", voltage[p] * std::sqrt(3.0f));
                setFloat(*this, meas, ln + "W$" + phases[p] + "$cVal$mag$f", w);
            }
            setFloat(*this, meas, ln + "A$neut$cVal$mag$f", wander(3.0, b, s, 30));
            setFloat(*this, meas, ln + "TotW$mag$f", totalW);
            setValue(meas, ln + "TotW$t", utcNow());
            setFloat(*this, meas, ln + "TotVAr$mag$f", totalW * 0.267f);
            setFloat(*this, meas, ln + "TotVA$mag$f", totalW / 0.966f);
            setFloat(*this, meas, ln + "Hz$mag$f", wander(50.0, b, s, 0.04));
            setValue(meas, ln + "Hz$t", utcNow());
        }
        setFloat(*this, meas, "GGIO1$MX$AnIn1$mag$f", wander(31.5, b, s / 10, 3));
        setValue(meas, "GGIO1$MX$AnIn1$t", utcNow());
        setValue(meas, "GGIO1$MX$AnIn3$mag$f", float64(energyWh_ / 1000.0));
        setValue(meas, "GGIO1$MX$AnIn3$t", utcNow());
        setValue(meas, "MMTR1$ST$SupWh$actVal", integer(static_cast<std::int64_t>(energyWh_) % 2000000000));
        setValue(meas, "MMTR1$ST$SupWh$t", utcNow());
    }
}

std::optional<server::AddCause> DemoIed::operate(const std::string& domain, const std::string& object,
                                                 const MmsValue& ctlVal, bool test) {
    if (object.rfind("CSWI", 0) != 0 || object.substr(object.find('$')) != "$Pos")
        return IedModel::operate(domain, object, ctlVal, test);
    if (MmsValue_getType(&ctlVal) != MMS_BOOLEAN) return ADD_CAUSE_NOT_SUPPORTED;
    if (test) return std::nullopt;
    operateSwitch(domain, object.substr(0, object.find('$')), MmsValue_getBoolean(&ctlVal));
    // The breaker opened: the bay's disturbance recorder keeps the moment.
    if (object == "CSWI1$Pos" && !MmsValue_getBoolean(&ctlVal))
        for (int bay = 1; bay <= bays_; ++bay)
            if (domain == bayName(bay) + "CTRL") recordDisturbance(bay);
    return std::nullopt;
}

mms::WriteResult DemoIed::write(const std::string& domain, const std::string& item, const MmsValue& value) {
    mms::WriteResult result = IedModel::write(domain, item, value);
    if (result.success && item == "PTRC1$ST$Tr$general" && MmsValue_getBoolean(&value)) {
        setValue(domain, "PTRC1$ST$Tr$t", utcNow());
        for (int bay = 1; bay <= bays_; ++bay)
            if (domain == bayName(bay) + "PROT") recordDisturbance(bay);
    }
    return result;
}

bool DemoIed::interlocked(const std::string& domain, const std::string& object, const MmsValue& ctlVal) {
    // CSWIn is interlocked by CILOn: closing needs EnaCls, opening EnaOpn.
    if (object.rfind("CSWI", 0) != 0 || MmsValue_getType(&ctlVal) != MMS_BOOLEAN) return false;
    const std::string cilo = "CILO" + object.substr(4, object.find('$') - 4);
    const MmsValuePtr enabled =
        read(domain, cilo + (MmsValue_getBoolean(&ctlVal) ? "$ST$EnaCls$stVal" : "$ST$EnaOpn$stVal"));
    return enabled && MmsValue_getType(enabled.get()) == MMS_BOOLEAN && !MmsValue_getBoolean(enabled.get());
}

// The switch runs through the intermediate position to the new one; its switchgear follows.
void DemoIed::operateSwitch(const std::string& domain, const std::string& cswi, bool close) {
    static const char* const kSwitchgear[] = {"XCBR1", "XSWI1", "XSWI2", "XSWI3"};
    const int index = std::atoi(cswi.c_str() + 4);
    std::vector<std::string> positions{cswi};
    if (index >= 1 && index <= 4) positions.push_back(kSwitchgear[index - 1]);
    for (const Dbpos pos : {Dbpos::Intermediate, close ? Dbpos::On : Dbpos::Off})
        for (const auto& ln : positions) {
            setValue(domain, ln + "$ST$Pos$stVal", dbpos(pos));
            setValue(domain, ln + "$ST$Pos$t", utcNow());
        }
}

void DemoIed::setRecordFolder(const std::filesystem::path& folder) {
    std::lock_guard<std::mutex> lock(recorderMutex_);
    recordFolder_ = folder;
}

namespace {

float floatAt(IedModel& model, const std::string& domain, const std::string& item) {
    const MmsValuePtr value = model.read(domain, item);
    return value && MmsValue_getType(value.get()) == MMS_FLOAT ? MmsValue_toFloat(value.get()) : 0.0f;
}

// Record names sort by time and name the fault: 20261216_105900123_E1Q1PROT_43.
std::string recordName(std::uint64_t ms, const std::string& device, std::int64_t fault) {
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm utc{};
#ifdef _WIN32
    gmtime_s(&utc, &seconds);
#else
    gmtime_r(&seconds, &utc);
#endif
    char text[64];
    std::snprintf(text, sizeof text, "%04d%02d%02d_%02d%02d%02d%03u_", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                  utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<unsigned>(ms % 1000));
    return text + device + "_" + std::to_string(fault);
}

}  // namespace

std::string DemoIed::recordDisturbance(int bay) {
    std::lock_guard<std::mutex> lock(recorderMutex_);
    const std::string prot = bayName(bay) + "PROT";
    const std::string meas = bayName(bay) + "MEAS";
    const std::string ctrl = bayName(bay) + "CTRL";

    PreFaultState before;
    const char* phases[3] = {"phsA", "phsB", "phsC"};
    for (int p = 0; p < 3; ++p) {
        before.currents[p] = floatAt(*this, meas, std::string("MMXU1$MX$A$") + phases[p] + "$cVal$mag$f");
        before.voltages[p] = floatAt(*this, meas, std::string("MMXU1$MX$PhV$") + phases[p] + "$cVal$mag$f");
    }
    const MmsValuePtr position = read(ctrl, "XCBR1$ST$Pos$stVal");
    before.breakerClosed = position && MmsValue_getType(position.get()) == MMS_BIT_STRING &&
                           MmsValue_getBitStringBit(position.get(), 0) && !MmsValue_getBitStringBit(position.get(), 1);

    const MmsValuePtr count = read(prot, "RDRE1$ST$FltNum$stVal");
    const std::int64_t faultNumber =
        (count && MmsValue_getType(count.get()) == MMS_INTEGER ? MmsValue_toInt64(count.get()) : 0) + 1;
    setValue(prot, "RDRE1$ST$FltNum$stVal", integer(faultNumber));
    setValue(prot, "RDRE1$ST$FltNum$t", utcNow());

    std::string written;
    if (!recordFolder_.empty()) {
        const std::uint64_t now = nowMs();
        const std::string name = recordName(now, prot, faultNumber);
        const auto record =
            faultRecord(bayName(bay) + " Relvaro demo", prot + " RDRE1 fault " + std::to_string(faultNumber), before,
                        static_cast<std::int64_t>(now) * 1000);
        std::error_code ec;
        std::filesystem::create_directories(recordFolder_ / "COMTRADE", ec);
        if (!ec && comtrade::write(record, recordFolder_ / "COMTRADE" / name)) written = "COMTRADE/" + name + ".cfg";
    }
    setValue(prot, "RDRE1$ST$RcdMade$stVal", boolean(!written.empty() || recordFolder_.empty()));
    setValue(prot, "RDRE1$ST$RcdMade$t", utcNow());
    return written;
}

std::shared_ptr<DemoIed> makeDemoIed(int bays) { return std::make_shared<DemoIed>(bays); }

}  // namespace relvaro::demo
