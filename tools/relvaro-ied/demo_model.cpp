/*
 * Builds the demonstration server model and simulates its behaviour. For each bay, buildDemoModel
 * adds three logical devices named "<bayName>CTRL", "<bayName>PROT" and "<bayName>MEAS", each with
 * an LLN0 whose report and log control blocks point at that device's "Events" data set. DemoIed
 * holds the built model. tick() moves the measurement values along one step under tickMutex_.
 * operate() drives CSWI positions through the intermediate state, and write() watches the trip
 * attribute. When the breaker opens or a trip is written, recordDisturbance takes a pre-fault
 * snapshot, counts the fault and may write COMTRADE files into the folder given to
 * setRecordFolder, under recorderMutex_.
 */
#include "tools/relvaro-ied/demo_model.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <system_error>
#include <utility>

#include "iec61850/common/functional_constraints.h"
#include "iec61850/model/control_blocks.h"
#include "iec61850/model/data_classes.h"
#include "tools/relvaro-ied/disturbance_recorder.h"

namespace relvaro::demo {

namespace {

using server::IedModel;
using server::MmsValuePtr;
using Node = model::IedModel::Node;
using namespace relvaro::model;  // the values and data-class builders

using namespace common::fc;

// Passed as the last argument of attribute(). The calls that omit it (LPHD1 location, Tag's dU)
// use that argument's default.
constexpr bool kReadOnly = false;

constexpr const char* kVendor = "Relvaro";
constexpr const char* kSwRev = "2.4.1";

// LPL: logical node name plate.
void lpl(Node& ln, const char* d, const char* dU, bool lln0) {
    Node& x = ln.dataObject("NamPlt");
    x.attribute("vendor", DC, visibleString(kVendor), kReadOnly);
    x.attribute("swRev", DC, visibleString(kSwRev), kReadOnly);
    addDescription(x, d, dU);
    if (lln0) {
        x.attribute("configRev", DC, visibleString("2024-05-13 r17"), kReadOnly);
        x.attribute("ldNs", EX, visibleString("IEC 61850-7-4:2007B"), kReadOnly);
    }
}

// Beh, Health, NamPlt (and Mod) that every logical node carries.
void common(Node& ln, const char* d, const char* dU, bool withMod = false) {
    // Mod is added only when asked for. lln0 builds its own Mod instead, with true as the flag.
    if (withMod) addEnc(ln, "Mod", false);
    addIns(ln, "Beh", 1);
    addIns(ln, "Health", 1);
    lpl(ln, d, dU, false);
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
    // Each of mag and ang is a structure holding the single float "f". This matches the values
    // that buildMeasurement builds element by element for HA.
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

// An unbuffered or buffered report control block (hidden by the browser's node directory).
void reportControl(Node& lln0, const std::string& name, FunctionalConstraint fc, const std::string& rptId,
                   const std::string& dataSet) {
    ReportControlSettings settings;
    settings.rptId = rptId;
    settings.dataSet = dataSet;
    // seqNum, timeStamp, dataSet and configRef are the option bits; trigger bits are dchg, qchg
    // and gi.
    settings.bufTime = 100;
    settings.optFlds = {1, 2, 4, 8};  // seqNum, timeStamp, dataSet, configRef
    settings.trgOps = {1, 2, 5};      // dchg, qchg, gi
    // The same settings serve both kinds of block; only fc == BR makes the block buffered.
    addReportControlBlock(lln0, name, fc == BR, settings);
}

// A log control block: its entry times are binary times, its entry ids octet strings.
void logControl(Node& lln0, const std::string& name, const std::string& dataSet) {
    LogControlSettings settings;
    // Keeps the device part of the data set reference: "E1Q1CTRL/LLN0$Events" gives
    // "E1Q1CTRL/LLN0$EventLog". Without a '/', find returns npos and the whole string is kept.
    settings.logRef = dataSet.substr(0, dataSet.find('/')) + "/LLN0$EventLog";
    settings.dataSet = dataSet;
    settings.trgOps = {1, 2};  // dchg, qchg
    addLogControlBlock(lln0, name, settings);
}

// A data set of LLN0: members given as "LN$FC$DO[$DA]" of the same device.
void dataSet(model::IedModel& model, const Node& ld, const std::string& name, const std::vector<std::string>& members) {
    std::vector<relvaro::mms::ObjectName> names;
    for (const auto& member : members) names.push_back({ld.name(), member});
    // Every member gets the device's own domain, and the set is named "LLN0$<name>", for example
    // "LLN0$Events".
    model.addDataSet(ld.name(), "LLN0$" + name, std::move(names));
}

// LLN0 of a logical device.
void lln0(model::IedModel& model, Node& ld, const char* d, const char* dU) {
    Node& ln = model.logicalNode(ld, "LLN0");
    addEnc(ln, "Mod", true);
    addIns(ln, "Beh", 1);
    addIns(ln, "Health", 1);
    lpl(ln, d, dU, true);
    addSps(ln, "Loc", false, "Local control behaviour", nullptr);
    // All three control blocks use "<ld>/LLN0$Events". Each build function therefore defines a
    // data set called "Events" for its device after calling lln0.
    const std::string dataSet = ld.name() + "/LLN0$Events";
    reportControl(ln, "urcbEvents01", RP, ld.name() + "/LLN0$RP$urcbEvents01", dataSet);
    reportControl(ln, "brcbEvents01", BR, ld.name() + "/LLN0$BR$brcbEvents01", dataSet);
    logControl(ln, "EventLog", dataSet);
}

// LPHD1: the physical device.
void lphd(model::IedModel& model, Node& ld, int bay) {
    Node& ln = model.logicalNode(ld, "LPHD1");
    Node& phyNam = ln.dataObject("PhyNam");
    phyNam.attribute("vendor", DC, visibleString(kVendor), kReadOnly);
    phyNam.attribute("hwRev", DC, visibleString("C"), kReadOnly);
    phyNam.attribute("swRev", DC, visibleString(kSwRev), kReadOnly);
    // Unique per bay: bay 2 gives "RV240513002".
    phyNam.attribute("serNum", DC, visibleString("RV" + std::to_string(240513000 + bay)), kReadOnly);
    phyNam.attribute("model", DC, visibleString("RV-BCU 670 demo"), kReadOnly);
    phyNam.attribute("location", DC, visibleString("Substation demo, bay " + DemoIed::bayName(bay)));
    addIns(ln, "PhyHealth", 1);
    addSps(ln, "Proxy", false);
    addIns(ln, "NumPwrUp", 3);
    addIns(ln, "WrmStr", 0);
    addIns(ln, "WacTrg", 0);
    addSps(ln, "PwrUp", false);
    addSps(ln, "PwrDn", false);
    addSps(ln, "PwrSupAlm", false);
}

// These nominals seed both the built values and the values tick() produces.
constexpr float kNominalCurrent = 412.0f;      // A
constexpr float kNominalVoltage = 63.5f;       // kV, phase to ground
constexpr float kNominalLineVoltage = 110.0f;  // kV

// SI units used below.
constexpr int kAmpere = 5, kVolt = 29, kWatt = 62, kVar = 63, kVA = 61, kHertz = 33, kDegC = 23, kNone = 1;
constexpr int kDegree = 9, kMetre = 2;

// The switches table pairs CSWIn with its switchgear by position: CSWI1 with XCBR1 through CSWI4
// with XSWI3. operateSwitch's kSwitchgear and interlocked's CILOn lookup rely on the same order.
void buildControl(model::IedModel& model, int bay) {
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
        addSps(cswi, "Loc", false);
        addDpc(cswi, "Pos", s.pos, s.ctlModel, s.d, s.dU);
        addAct(cswi, "OpOpn", false);
        addAct(cswi, "OpCls", false);
    }
    for (const Switch& s : switches) {
        Node& x = model.logicalNode(ld, s.x);
        // Decided by the X node's prefix, so only XCBR1 gets the breaker attributes and the higher
        // operation count.
        const bool breaker = std::strncmp(s.x, "XCBR", 4) == 0;
        common(x, breaker ? "Circuit breaker" : "Disconnector", nullptr);
        addSps(x, "Loc", false, "Local operation", "就地操作");
        addSps(x, "EEHealth", false);
        addIns(x, "OpCnt", breaker ? 1287 : 214);
        addDpc(x, "Pos", s.pos, 0, s.d, s.dU);  // status only: operated through its CSWI
        addSpc(x, "BlkOpn", false, 1, "Block opening");
        addSpc(x, "BlkCls", false, 1, "Block closing");
        if (breaker) {
            addIns(x, "CBOpCap", 3);  // open-close-open
            addMv(x, "SumSwARs", 18.7f, kAmpere, 3, "Summed switched current");
            addSps(x, "SPresAlm", false, "SF6 pressure alarm", "SF6 压力告警");
        } else {
            addIns(x, "SwTyp", 2);  // disconnector
        }
    }
    // CILO4 alone starts with closing disabled. interlocked() therefore refuses a close command to
    // CSWI4, the earthing switch, which starts Off.
    for (int i = 1; i <= 4; ++i) {
        Node& cilo = model.logicalNode(ld, "CILO" + std::to_string(i));
        common(cilo, "Interlocking", nullptr);
        addSps(cilo, "EnaOpn", true, "Opening enabled", "允许分闸");
        addSps(cilo, "EnaCls", i != 4, "Closing enabled", "允许合闸");
    }
    Node& ggio = model.logicalNode(ld, "GGIO1");
    common(ggio, "Binary inputs and outputs", "开入开出", true);
    const char* inputs[] = {
        "Spring charged", "Trip circuit supervision", "Door open",     "DC supply fail", "Gas density low",
        "Heater on",      "MCB voltage ok",           "Remote enabled"};
    // Ind1, Ind7 and Ind8 start true; the other inputs start false.
    for (int i = 0; i < 8; ++i)
        addSps(ggio, "Ind" + std::to_string(i + 1), i == 0 || i == 6 || i == 7, inputs[i], nullptr);
    // Generic outputs in the four control models, SPCSOn in model n.
    for (int i = 1; i <= 4; ++i) addSpc(ggio, "SPCSO" + std::to_string(i), false, i, "Generic output");

    // Switch positions, as the report control blocks send them.
    dataSet(model, ld, "Events",
            {"CSWI1$ST$Pos", "CSWI2$ST$Pos", "CSWI3$ST$Pos", "CSWI4$ST$Pos", "XCBR1$ST$Pos$stVal", "XCBR1$ST$Pos$q",
             "XSWI1$ST$Pos$stVal", "XSWI2$ST$Pos$stVal", "XSWI3$ST$Pos$stVal", "GGIO1$ST$Ind1$stVal",
             "GGIO1$ST$Ind3$stVal", "GGIO1$ST$Ind4$stVal"});
    dataSet(model, ld, "Interlocking",
            {"CILO1$ST$EnaOpn$stVal", "CILO1$ST$EnaCls$stVal", "CILO2$ST$EnaOpn$stVal", "CILO2$ST$EnaCls$stVal",
             "CILO3$ST$EnaOpn$stVal", "CILO3$ST$EnaCls$stVal", "CILO4$ST$EnaOpn$stVal", "CILO4$ST$EnaCls$stVal"});
}

void buildProtection(model::IedModel& model, int bay) {
    const std::string ldName = DemoIed::bayName(bay) + "PROT";
    Node& ld = model.logicalDevice(ldName);
    lln0(model, ld, "Line protection", "线路保护");
    lphd(model, ld, bay);

    const char* stages[] = {"Phase overcurrent I>", "Phase overcurrent I>>", "Earth fault IN>", "Earth fault IN>>"};
    for (int i = 1; i <= 4; ++i) {
        Node& ptoc = model.logicalNode(ld, "PTOC" + std::to_string(i));
        common(ptoc, stages[i - 1], nullptr, true);
        addAcd(ptoc, "Str");
        addAct(ptoc, "Op");
        // Odd stages (PTOC1, PTOC3) use curve 1 and even stages use 0.
        addEng(ptoc, "TmACrv", i % 2 == 1 ? 1 : 0, "Operating curve type");  // IEC normal inverse / definite
        // Stages 1 and 2 start at 1.2 and 2.4; stages 3 and 4 start at 0.2 and 0.4. OpDlTmms gives
        // 300, 600, 900 and 1200.
        addAsg(ptoc, "StrVal", i <= 2 ? 1.2f * i : 0.2f * (i - 2), 0.05f, 40.0f, 0.01f, kAmpere, "Start value");
        addIng(ptoc, "OpDlTmms", 300 * i, 0, 60000, "Operate delay");
        addIng(ptoc, "RsDlTmms", 40, 0, 60000, "Reset delay");
        addEng(ptoc, "DirMod", 1, "Directional mode");  // forward
        addSpg(ptoc, "OpEna", true, "Stage enabled");
    }
    for (int zone = 1; zone <= 5; ++zone) {
        Node& pdis = model.logicalNode(ld, "PDIS" + std::to_string(zone));
        common(pdis, "Distance zone", "距离保护", true);
        addAcd(pdis, "Str");
        addAct(pdis, "Op");
        addAsg(pdis, "PoRch", 6.5f * zone, 0.05f, 3000.0f, 0.01f, 30, "Positive sequence reach");  // ohm
        addAsg(pdis, "PhStr", 0.25f, 0.1f, 20.0f, 0.01f, kAmpere, "Phase start value");
        addAsg(pdis, "GndStr", 0.2f, 0.1f, 20.0f, 0.01f, kAmpere, "Ground start value");
        addAsg(pdis, "LinAng", 78.0f, 10.0f, 90.0f, 1.0f, kDegree, "Line angle");
        // Zone 1 trips without delay; zone n after 400 × (n − 1), so zone 3 waits 800.
        addIng(pdis, "PhDlTmms", zone == 1 ? 0 : 400 * (zone - 1), 0, 60000, "Phase operate delay");
        addIng(pdis, "GndDlTmms", zone == 1 ? 0 : 400 * (zone - 1), 0, 60000, "Ground operate delay");
        // Zone 5 gets directional mode 2 and is the only zone with OpEna false.
        addEng(pdis, "DirMod", zone == 5 ? 2 : 1, "Directional mode");
        addSpg(pdis, "OpEna", zone <= 4, "Zone enabled");
    }
    Node& ptrc = model.logicalNode(ld, "PTRC1");
    common(ptrc, "Trip conditioning", "跳闸逻辑", true);
    // Writing true to Tr.general is what DemoIed::write reacts to, by stamping Tr.t and recording
    // a disturbance.
    addAct(ptrc, "Tr", true, true);  // a written trip: the disturbance recorder records
    addAct(ptrc, "Op");
    addAcd(ptrc, "Str");
    addIng(ptrc, "TrPlsTmms", 150, 0, 60000, "Trip pulse length");

    Node& rrec = model.logicalNode(ld, "RREC1");
    common(rrec, "Auto reclosing", "重合闸", true);
    addAct(rrec, "Op", false);
    addIns(rrec, "AutoRecSt", 1);  // ready
    addSps(rrec, "Rdy", true, "Ready", "重合闸就绪");
    addIng(rrec, "Rec1Tmms", 800, 0, 300000, "First dead time");
    addIng(rrec, "RclTmms", 30000, 0, 300000, "Reclaim time");
    addSpg(rrec, "BlkRec", false, "Block reclosing");

    Node& rbrf = model.logicalNode(ld, "RBRF1");
    common(rbrf, "Breaker failure", "断路器失灵", true);
    addAct(rbrf, "OpEx", false);
    addAct(rbrf, "OpIn", false);
    addAsg(rbrf, "DetValA", 0.1f, 0.05f, 2.0f, 0.01f, kAmpere, "Current detection");
    addIng(rbrf, "FailTmms", 150, 0, 60000, "Breaker failure time");

    Node& rdre = model.logicalNode(ld, "RDRE1");
    common(rdre, "Disturbance recorder", "故障录波", false);
    addSps(rdre, "RcdMade", true, "Recording made", nullptr);
    // The counter that recordDisturbance reads and increments: the first recording after start is
    // fault 43.
    addIns(rdre, "FltNum", 42);
    addIns(rdre, "MemUsed", 17);
    addSps(rdre, "RcdStr", false);
    addMv(rdre, "FltDiskm", 12.4f, kMetre, 3, "Fault distance");

    // Starts and trips of every function; the trips alone for fast supervision.
    dataSet(model, ld, "Events",
            {"PTOC1$ST$Str", "PTOC1$ST$Op", "PTOC2$ST$Op", "PTOC3$ST$Op", "PTOC4$ST$Op", "PDIS1$ST$Op", "PDIS2$ST$Op",
             "PDIS3$ST$Op", "PTRC1$ST$Tr", "PTRC1$ST$Str", "RREC1$ST$Op", "RBRF1$ST$OpEx", "RDRE1$ST$RcdMade"});
    dataSet(model, ld, "Trips",
            {"PTRC1$ST$Tr$general", "PTRC1$ST$Op$general", "RBRF1$ST$OpEx$general", "RBRF1$ST$OpIn$general"});
}

void buildMeasurement(model::IedModel& model, int bay) {
    const std::string ldName = DemoIed::bayName(bay) + "MEAS";
    Node& ld = model.logicalDevice(ldName);
    lln0(model, ld, "Measurements", "测量");
    lphd(model, ld, bay);

    // MMXU1 and MMXU2 differ only in their descriptions here, and tick() gives both the same
    // simulated values.
    for (int n = 1; n <= 2; ++n) {
        Node& mmxu = model.logicalNode(ld, "MMXU" + std::to_string(n));
        common(mmxu, n == 1 ? "Line measurement" : "Busbar side measurement", n == 1 ? "线路测量" : "母线侧测量");
        addMv(mmxu, "TotW", 45.3f, kWatt, 6, "Total active power");
        addMv(mmxu, "TotVAr", 12.1f, kVar, 6, "Total reactive power");
        addMv(mmxu, "TotVA", 46.9f, kVA, 6, "Total apparent power");
        addMv(mmxu, "TotPF", 0.966f, kNone, 0, "Average power factor");
        addMv(mmxu, "Hz", 50.0f, kHertz, 0, "Frequency");
        addDel(mmxu, "PPV", kNominalLineVoltage, kVolt, 3, "Phase to phase voltages");
        addWye(mmxu, "PhV", kNominalVoltage, kVolt, 3, "Phase to ground voltages");
        addWye(mmxu, "A", kNominalCurrent, kAmpere, 0, "Phase currents");
        addWye(mmxu, "W", 15.1f, kWatt, 6, "Phase active power", false);
        addWye(mmxu, "VAr", 4.0f, kVar, 6, "Phase reactive power", false);
        addWye(mmxu, "VA", 15.6f, kVA, 6, "Phase apparent power", false);
        addWye(mmxu, "PF", 0.966f, kNone, 0, "Phase power factor", false);
        addWye(mmxu, "Z", 154.0f, 30, 0, "Phase impedance", false);
    }

    Node& msqi = model.logicalNode(ld, "MSQI1");
    common(msqi, "Sequence components", nullptr);
    for (const char* seq : {"SeqA", "SeqV"}) {
        Node& x = msqi.dataObject(seq);
        // The fourth character tells "SeqA" (current) from "SeqV" (voltage).
        const bool current = seq[3] == 'A';
        const float mag = current ? kNominalCurrent : kNominalVoltage;
        addCmv(x, "c1", mag, 0.0f, current ? kAmpere : kVolt, current ? 0 : 3);
        addCmv(x, "c2", mag * 0.01f, 12.0f, current ? kAmpere : kVolt, current ? 0 : 3);
        addCmv(x, "c3", mag * 0.004f, -40.0f, current ? kAmpere : kVolt, current ? 0 : 3);
        x.attribute("seqT", MX, integerValue(0), kReadOnly);  // positive, negative, zero
    }

    Node& mmtr = model.logicalNode(ld, "MMTR1");
    common(mmtr, "Metering", "电能计量");
    addBcr(mmtr, "SupWh", 0, "Supplied active energy");
    addBcr(mmtr, "SupVArh", 0, "Supplied reactive energy");
    addBcr(mmtr, "DmdWh", 0, "Demanded active energy");
    addBcr(mmtr, "DmdVArh", 0, "Demanded reactive energy");

    Node& mhai = model.logicalNode(ld, "MHAI1");
    common(mhai, "Harmonics", "谐波");
    Node& ha = mhai.dataObject("HA");
    for (const char* phase : {"phsAHar", "phsBHar", "phsCHar"}) {
        // Harmonics 1 to 13 of the phase current, as an array of complex values.
        constexpr int kOrders = 13;
        // Each element is built in the shape harmonicsType declares: a two-part structure of mag
        // and ang, each a one-element structure holding a float. The fundamental is 100 and order
        // n ≥ 2 is 8 / n, so order 4 gives 2.0.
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
        // The value alone carries no component names. The declared type lets clients show mag and
        // ang.
        ha.attribute(phase, MX, std::move(arr), kReadOnly).declareType(harmonicsType(kOrders));
    }
    addQuality(ha, MX);
    ha.attribute("t", MX, timestampNow(), kReadOnly);
    ha.attribute("numHar", CF, unsignedValue(13), kReadOnly);
    ha.attribute("numCyc", CF, unsignedValue(10), kReadOnly);
    ha.attribute("evalTm", CF, unsignedValue(200), kReadOnly);
    ha.attribute("frequency", CF, float32Value(50.0f), kReadOnly);
    addDescription(ha, "Phase current harmonics", "相电流谐波");
    Node& thd = mhai.dataObject("ThdA");
    addCmv(thd, "phsA", 2.1f, 0.0f, kNone, 0);
    addCmv(thd, "phsB", 2.3f, 0.0f, kNone, 0);
    addCmv(thd, "phsC", 1.9f, 0.0f, kNone, 0);

    Node& ggio = model.logicalNode(ld, "GGIO1");
    common(ggio, "Transducer inputs", "变送器输入", true);
    addMv(ggio, "AnIn1", 31.5f, kDegC, 0, "Cabinet temperature");
    addMv(ggio, "AnIn2", 86.0f, kNone, 0, "Humidity %");
    // The energy meter's reading in kWh needs the precision of a 64-bit float.
    Node& energy = ggio.dataObject("AnIn3");
    // Nests "f" inside "mag", giving the item "AnIn3$mag$f" that tick() updates with energyWh_ /
    // 1000.
    energy.attribute("mag", MX).attribute("f", MX, float64Value(0.0), kReadOnly);
    addQuality(energy, MX);
    energy.attribute("t", MX, timestampNow(), kReadOnly);
    addUnits(energy, 72, 3);  // kWh
    addDescription(energy, "Energy meter kWh", "电度表读数");
    Node& tag = ggio.dataObject("Tag");
    tag.attribute("stVal", ST, unicodeString("一号主变 110kV 侧 — Relvaro 演示"), kReadOnly);
    addQuality(tag, ST);
    tag.attribute("t", ST, timestampNow(), kReadOnly);
    tag.attribute("dU", DC, unicodeString("运行人员备注"));
    addSps(ggio, "Ind1", true, "Transducer ok", nullptr);

    // Measurements with their quality; the events of the device are its alarms.
    std::vector<std::string> measurements;
    // Four totals with value and quality give 8 members. Three phases of A and PhV give 6 more, so
    // the set has 14 members.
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

model::IedModel buildDemoModel(int bays) {
    model::IedModel model;
    // A bay count below 1 still builds one bay. Each bay adds its devices in the order CTRL, PROT,
    // MEAS.
    for (int bay = 1; bay <= std::max(bays, 1); ++bay) {
        buildControl(model, bay);
        buildProtection(model, bay);
        buildMeasurement(model, bay);
    }
    return model;
}

// bays_ is clamped the same way, so tick() and the bay lookups visit exactly the devices that were
// built.
DemoIed::DemoIed(int bays) : IedModel(buildDemoModel(bays)), bays_(bays < 1 ? 1 : bays) {
    energyWh_ = 1.2345e9;  // 1 234 500 kWh
}

std::string DemoIed::bayName(int bay) { return "E1Q" + std::to_string(bay); }

std::size_t DemoIed::variableNameCount() {
    std::size_t count = 0;
    // Sums the variable names of every domain the model reports.
    for (const std::string& domain : domainNames()) count += variableNames(domain).size();
    return count;
}

namespace {

void setFloat(IedModel& model, const std::string& domain, const std::string& item, float value) {
    model.setValue(domain, item, float32Value(value));
}

// A slowly wandering value: a few percent around its nominal.
float wander(double nominal, double phase, std::uint64_t step, double percent) {
    const double s = static_cast<double>(step);
    return static_cast<float>(
        nominal * (1.0 + percent / 100.0 * (0.7 * std::sin(0.21 * s + phase) + 0.3 * std::sin(1.7 * s + 2.0 * phase))));
}

}  // namespace

// Each call is one step. The energy increment treats a step as one second. All bays share the
// step, and the phase offset bay × 0.37 keeps their values apart.
void DemoIed::tick() {
    std::lock_guard<std::mutex> lock(tickMutex_);
    ++step_;
    const std::uint64_t s = step_;
    // 45.3e6 / 3600 adds about 12 583 Wh per call.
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
                // Amperes times kilovolts gives kW, and dividing by 1000 gives MW. At nominal, 412
                // × 63.5 × 0.966 / 1000 ≈ 25.27 MW per phase.
                const float w = current[p] * voltage[p] * 0.966f / 1000.0f;  // MW
                totalW += w;
                setFloat(*this, meas, ln + "A$" + phases[p] + "$cVal$mag$f", current[p]);
                setValue(meas, ln + "A$" + phases[p] + "$t", timestampNow());
                setFloat(*this, meas, ln + "PhV$" + phases[p] + "$cVal$mag$f", voltage[p]);
                setValue(meas, ln + "PhV$" + phases[p] + "$t", timestampNow());
                // Phase-to-phase voltage from the phase voltage: 63.5 × √3 ≈ 110.
                setFloat(*this, meas, ln + "PPV$" + pairs[p] + "$cVal$mag$f", voltage[p] * std::sqrt(3.0f));
                setFloat(*this, meas, ln + "W$" + phases[p] + "$cVal$mag$f", w);
            }
            setFloat(*this, meas, ln + "A$neut$cVal$mag$f", wander(3.0, b, s, 30));
            setFloat(*this, meas, ln + "TotW$mag$f", totalW);
            setValue(meas, ln + "TotW$t", timestampNow());
            // Reactive and apparent power follow from the total active power at a fixed power
            // factor of 0.966.
            setFloat(*this, meas, ln + "TotVAr$mag$f", totalW * 0.267f);
            setFloat(*this, meas, ln + "TotVA$mag$f", totalW / 0.966f);
            setFloat(*this, meas, ln + "Hz$mag$f", wander(50.0, b, s, 0.04));
            setValue(meas, ln + "Hz$t", timestampNow());
        }
        // s / 10 makes the temperature move ten times slower than the other values.
        setFloat(*this, meas, "GGIO1$MX$AnIn1$mag$f", wander(31.5, b, s / 10, 3));
        setValue(meas, "GGIO1$MX$AnIn1$t", timestampNow());
        setValue(meas, "GGIO1$MX$AnIn3$mag$f", float64Value(energyWh_ / 1000.0));
        setValue(meas, "GGIO1$MX$AnIn3$t", timestampNow());
        // The counter value wraps every 2 000 000 000 Wh. The starting 1.2345e9 Wh is shown as 1
        // 234 500 000.
        setValue(meas, "MMTR1$ST$SupWh$actVal", integerValue(static_cast<std::int64_t>(energyWh_) % 2000000000));
        setValue(meas, "MMTR1$ST$SupWh$t", timestampNow());
    }
}

std::optional<server::AddCause> DemoIed::operate(const std::string& domain, const std::string& object,
                                                 const MmsValue& ctlVal, bool test) {
    // Only CSWI objects whose part from the first '$' on is exactly "$Pos" are handled here; every
    // other control goes to the base model.
    if (object.rfind("CSWI", 0) != 0 || object.substr(object.find('$')) != "$Pos")
        return IedModel::operate(domain, object, ctlVal, test);
    if (MmsValue_getType(&ctlVal) != MMS_BOOLEAN) return ADD_CAUSE_NOT_SUPPORTED;
    // A test command is accepted after the type check without changing any position.
    if (test) return std::nullopt;
    // ctlVal true closes and false opens.
    operateSwitch(domain, object.substr(0, object.find('$')), MmsValue_getBoolean(&ctlVal));
    // The breaker opened: the bay's disturbance recorder keeps the moment.
    if (object == "CSWI1$Pos" && !MmsValue_getBoolean(&ctlVal))
        for (int bay = 1; bay <= bays_; ++bay)
            if (domain == bayName(bay) + "CTRL") recordDisturbance(bay);
    return std::nullopt;
}

mms::WriteResult DemoIed::write(const std::string& domain, const std::string& item, const MmsValue& value) {
    mms::WriteResult result = IedModel::write(domain, item, value);
    // Runs only after the base write succeeds and only when true is written to the trip's general
    // attribute. The bay is found by matching the domain to "<bayName>PROT".
    if (result.success && item == "PTRC1$ST$Tr$general" && MmsValue_getBoolean(&value)) {
        setValue(domain, "PTRC1$ST$Tr$t", timestampNow());
        for (int bay = 1; bay <= bays_; ++bay)
            if (domain == bayName(bay) + "PROT") recordDisturbance(bay);
    }
    return result;
}

bool DemoIed::interlocked(const std::string& domain, const std::string& object, const MmsValue& ctlVal) {
    // CSWIn is interlocked by CILOn: closing needs EnaCls, opening EnaOpn.
    if (object.rfind("CSWI", 0) != 0 || MmsValue_getType(&ctlVal) != MMS_BOOLEAN) return false;
    // Takes the digits between "CSWI" and the first '$': "CSWI3$Pos" gives "3", so CILO3 is
    // checked.
    const std::string cilo = "CILO" + object.substr(4, object.find('$') - 4);
    const MmsValuePtr enabled =
        read(domain, cilo + (MmsValue_getBoolean(&ctlVal) ? "$ST$EnaCls$stVal" : "$ST$EnaOpn$stVal"));
    // A command is blocked only when the enable attribute reads as boolean false. An unreadable or
    // non-boolean value lets it through.
    return enabled && MmsValue_getType(enabled.get()) == MMS_BOOLEAN && !MmsValue_getBoolean(enabled.get());
}

// The switch runs through the intermediate position to the new one; its switchgear follows.
void DemoIed::operateSwitch(const std::string& domain, const std::string& cswi, bool close) {
    static const char* const kSwitchgear[] = {"XCBR1", "XSWI1", "XSWI2", "XSWI3"};
    // atoi of the digits after "CSWI": "CSWI2" gives 2, which picks XSWI1. An index outside 1 to 4
    // moves the CSWI alone.
    const int index = std::atoi(cswi.c_str() + 4);
    std::vector<std::string> positions{cswi};
    if (index >= 1 && index <= 4) positions.push_back(kSwitchgear[index - 1]);
    // All listed nodes first go to Intermediate and then to the end position, so each Pos.stVal
    // changes twice and both changes reach reports.
    for (const Dbpos pos : {Dbpos::Intermediate, close ? Dbpos::On : Dbpos::Off})
        for (const auto& ln : positions) {
            setValue(domain, ln + "$ST$Pos$stVal", dbposValue(pos));
            setValue(domain, ln + "$ST$Pos$t", timestampNow());
        }
}

void DemoIed::setRecordFolder(const std::filesystem::path& folder) {
    std::lock_guard<std::mutex> lock(recorderMutex_);
    recordFolder_ = folder;
}

namespace {

float floatAt(IedModel& model, const std::string& domain, const std::string& item) {
    const MmsValuePtr value = model.read(domain, item);
    // A missing or non-float value counts as 0 in the pre-fault state.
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
    // The milliseconds form the three digits after the seconds, the device name follows, and the
    // fault number ends the name.
    return text + device + "_" + std::to_string(fault);
}

}  // namespace

std::string DemoIed::recordDisturbance(int bay) {
    // Shares recorderMutex_ with setRecordFolder, so the folder cannot change while a record is
    // written.
    std::lock_guard<std::mutex> lock(recorderMutex_);
    const std::string prot = bayName(bay) + "PROT";
    const std::string meas = bayName(bay) + "MEAS";
    const std::string ctrl = bayName(bay) + "CTRL";

    // The pre-fault state is read before anything is changed: MMXU1 currents and voltages, and the
    // breaker position.
    PreFaultState before;
    const char* phases[3] = {"phsA", "phsB", "phsC"};
    for (int p = 0; p < 3; ++p) {
        before.currents[p] = floatAt(*this, meas, std::string("MMXU1$MX$A$") + phases[p] + "$cVal$mag$f");
        before.voltages[p] = floatAt(*this, meas, std::string("MMXU1$MX$PhV$") + phases[p] + "$cVal$mag$f");
    }
    const MmsValuePtr position = read(ctrl, "XCBR1$ST$Pos$stVal");
    // The breaker counts as closed only for a bit string with the first bit set and the second
    // clear. Any other pattern or type counts as open.
    before.breakerClosed = position && MmsValue_getType(position.get()) == MMS_BIT_STRING &&
                           MmsValue_getBitStringBit(position.get(), 0) && !MmsValue_getBitStringBit(position.get(), 1);

    const MmsValuePtr count = read(prot, "RDRE1$ST$FltNum$stVal");
    const std::int64_t faultNumber =
        (count && MmsValue_getType(count.get()) == MMS_INTEGER ? MmsValue_toInt64(count.get()) : 0) + 1;
    setValue(prot, "RDRE1$ST$FltNum$stVal", integerValue(faultNumber));
    setValue(prot, "RDRE1$ST$FltNum$t", timestampNow());

    std::string written;
    // Without a record folder only the counter and RcdMade change, and the returned path stays
    // empty.
    if (!recordFolder_.empty()) {
        const std::uint64_t now = nowMs();
        const std::string name = recordName(now, prot, faultNumber);
        const auto record =
            faultRecord(bayName(bay) + " Relvaro demo", prot + " RDRE1 fault " + std::to_string(faultNumber), before,
                        static_cast<std::int64_t>(now) * 1000);
        std::error_code ec;
        std::filesystem::create_directories(recordFolder_ / "COMTRADE", ec);
        // On success, the path of the configuration file relative to the record folder is
        // returned.
        if (!ec && comtrade::write(record, recordFolder_ / "COMTRADE" / name)) written = "COMTRADE/" + name + ".cfg";
    }
    // False only when a folder was set but the directory or the files could not be written.
    setValue(prot, "RDRE1$ST$RcdMade$stVal", booleanValue(!written.empty() || recordFolder_.empty()));
    setValue(prot, "RDRE1$ST$RcdMade$t", timestampNow());
    return written;
}

std::shared_ptr<DemoIed> makeDemoIed(int bays) { return std::make_shared<DemoIed>(bays); }

}  // namespace relvaro::demo
