// The demo IED answers a whole session of the browser: the demo model is served on
// 127.0.0.1 (a free port) and IEC61850Mgr walks it, reads every attribute and writes some.
// The relvaro-ied program itself serves it and stops on SIGTERM.
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>
#ifndef _WIN32
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "iec61850/common/functional_constraints.h"
#include "iec61850/mms/type_specification.h"
#include "iec61850/server/mms_server.h"
#include "server/IEC61850Mgr.h"
#include "tests/support/recorded_types_model.h"
#include "tools/relvaro-ied/demo_model.h"

#ifndef _WIN32
// Passed to posix_spawn so the child program inherits this process's environment.
extern char** environ;
#endif

namespace {

using relvaro::demo::DemoIed;
using relvaro::server::MmsServer;
using relvaro::server::MmsValuePtr;

// Whether type describes value: the same kinds all the way down, structures and arrays of the
// described sizes, bit strings and strings within their sizes, floats of their width.
bool Describes(const relvaro::mms::TypeSpecification& type, const MmsValue* value) {
    // A null value or a different MMS kind fails at once. Negative sizes mean a maximum: with
    // type.size -10, within accepts 0 to 10; with 5 it accepts exactly 5.
    if (value == nullptr || MmsValue_getType(value) != type.type) return false;
    const auto within = [&](int size) { return type.size >= 0 ? size == type.size : size <= -type.size; };
    switch (type.type) {
        case MMS_STRUCTURE:
        case MMS_ARRAY: {
            const int count = MmsValue_getArraySize(value);
            // An array repeats its single element type type.size times; a structure lists one type
            // per component, so both counts must match the value's element count.
            const int described = type.type == MMS_ARRAY ? type.size : static_cast<int>(type.elements.size());
            if (count != described) return false;
            for (int i = 0; i < count; ++i) {
                const auto& element =
                    type.type == MMS_ARRAY ? type.elements.at(0) : type.elements[static_cast<std::size_t>(i)];
                if (!Describes(element, MmsValue_getElement(value, i))) return false;
            }
            return true;
        }
        case MMS_BIT_STRING: return within(MmsValue_getBitStringSize(value));
        case MMS_OCTET_STRING: return within(MmsValue_getOctetStringSize(value));
        case MMS_VISIBLE_STRING:
        // String sizes are measured in bytes of MmsValue_toString text.
        case MMS_STRING: return within(static_cast<int>(std::string(MmsValue_toString(value)).size()));
        // Floats are checked only by exponent width, e.g. 11 for a double.
        case MMS_FLOAT: return MmsValue_getFloatExponentWidth(value) == type.exponentWidth;
        // Other kinds carry no size to check.
        default: return true;
    }
}

bool Contains(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// "stVal[ST]" -> name "stVal", constraint ST.
std::pair<std::string, FunctionalConstraint> SplitTag(const std::string& item) {
    // The tag is the two characters after the last '[', e.g. "Oper[CO]" gives "Oper" and CO; an
    // unknown tag yields IEC61850_FC_NONE after a failed expectation.
    const auto open = item.rfind('[');
    EXPECT_NE(open, std::string::npos) << item;
    const std::string tag = item.substr(open + 1, 2);
    const auto fc = relvaro::common::fcFromName(tag);
    EXPECT_TRUE(fc.has_value()) << item;
    return {item.substr(0, open), fc.value_or(IEC61850_FC_NONE)};
}

class DemoIedSession : public ::testing::Test {
protected:
    // One bay of the demo model; port 0 picks a free port. The manager's connection is created and
    // connected by hand, leaving the result in m_error.
    void SetUp() override {
        model_ = relvaro::demo::makeDemoIed(1);
        server_ = std::make_unique<MmsServer>(model_);
        ASSERT_TRUE(server_->start("127.0.0.1", 0));
        // Connected the way the window connects its manager.
        manager_ = std::make_unique<IEC61850Mgr>("127.0.0.1", server_->port());
        manager_->m_connection = IedConnection_create();
        IedConnection_connect(manager_->m_connection, &manager_->m_error, "127.0.0.1", server_->port());
        ASSERT_EQ(manager_->m_error, IED_ERROR_OK);
    }

    void TearDown() override {
        // The client goes before the server it is connected to.
        manager_.reset();
        server_->stop();
    }

    // Returns the manager's text rendering; on a failed read the expectation fails and the text is
    // returned as ReadValue left it.
    std::string Read(const std::string& reference, FunctionalConstraint fc) {
        std::string text;
        EXPECT_TRUE(manager_->ReadValue(reference, fc, &text)) << reference;
        return text;
    }

    // Reads past the text rendering to check MMS kinds; the value is owned by MmsValuePtr.
    MmsValuePtr ReadRaw(const std::string& reference, FunctionalConstraint fc) {
        IedClientError error = IED_ERROR_OK;
        MmsValuePtr value(IedConnection_readObject(manager_->m_connection, &error, reference.c_str(), fc));
        EXPECT_EQ(error, IED_ERROR_OK) << reference;
        return value;
    }

    // Opens every item below reference as the data tree does, reading each attribute that has
    // no children; returns the number of attributes read.
    int WalkAndRead(const std::string& reference, std::set<MmsType>& types) {
        // The last dot splits the reference into parent and name as GetDataDirectory takes them,
        // e.g. "E1Q1CTRL/CSWI1.Pos" gives "E1Q1CTRL/CSWI1" and "Pos".
        const auto dot = reference.rfind('.');
        NameMap children;
        EXPECT_TRUE(manager_->GetDataDirectory(reference.substr(0, dot), reference.substr(dot + 1), children))
            << reference;
        std::set<std::string> opened;
        int read = 0;
        for (const std::string& item : children[reference]) {
            const auto [name, fc] = SplitTag(item);
            const std::string child = reference + "." + name;
            NameMap grandChildren;
            EXPECT_TRUE(manager_->GetDataDirectory(reference, name, grandChildren)) << child;
            // A non-empty directory means a structured attribute: it is walked rather than read,
            // and opened keeps a name listed under two constraints from being walked twice.
            if (!grandChildren[child].empty()) {
                if (opened.insert(child).second) read += WalkAndRead(child, types);
                continue;
            }
            std::string text;
            // Each leaf is read twice: once as the browser renders it, once raw to check its MMS
            // kind.
            EXPECT_TRUE(manager_->ReadValue(child, fc, &text)) << child << item;
            MmsValuePtr value = ReadRaw(child, fc);
            EXPECT_NE(value, nullptr) << child;
            if (value) {
                EXPECT_NE(MmsValue_getType(value.get()), MMS_DATA_ACCESS_ERROR) << child << item;
                types.insert(MmsValue_getType(value.get()));
                // An exponent width of 11 marks a 64-bit double; at least one must occur somewhere
                // in the model.
                if (MmsValue_getType(value.get()) == MMS_FLOAT && MmsValue_getFloatExponentWidth(value.get()) == 11)
                    sawDouble_ = true;
            }
            ++read;
        }
        return read;
    }

    std::shared_ptr<DemoIed> model_;
    std::unique_ptr<MmsServer> server_;
    std::unique_ptr<IEC61850Mgr> manager_;
    // Set by any WalkAndRead call during a test and checked at its end.
    bool sawDouble_ = false;
};

TEST_F(DemoIedSession, BrowsesEveryLevelAndReadsEveryAttribute) {
    std::vector<std::string> devices;
    ASSERT_TRUE(manager_->GetLogicalDeviceList(devices));
    // Compared as a vector, so the order of the logical devices is checked too.
    EXPECT_EQ(devices, (std::vector<std::string>{"E1Q1CTRL", "E1Q1PROT", "E1Q1MEAS"}));

    std::set<MmsType> types;
    int attributes = 0;
    for (const std::string& device : devices) {
        NameMap nodes;
        ASSERT_TRUE(manager_->GetLogicalDeviceDirectory(device, nodes));
        const std::vector<std::string>& nodeNames = nodes[device];
        EXPECT_TRUE(Contains(nodeNames, "LLN0") && Contains(nodeNames, "LPHD1")) << device;
        EXPECT_GE(nodeNames.size(), 8u) << device;
        for (const std::string& node : nodeNames) {
            NameMap objects;
            ASSERT_TRUE(manager_->GetLogicalNodeDirectory(device, node, objects));
            const std::string nodeReference = device + "/" + node;
            EXPECT_FALSE(objects[nodeReference].empty()) << nodeReference;
            for (const std::string& object : objects[nodeReference])
                attributes += WalkAndRead(nodeReference + "." + object, types);
        }
    }
    EXPECT_GT(attributes, 1500);
    // Each of these kinds must be met at least once among all leaves read.
    for (MmsType type : {MMS_ARRAY, MMS_BOOLEAN, MMS_BIT_STRING, MMS_INTEGER, MMS_UNSIGNED, MMS_FLOAT, MMS_OCTET_STRING,
                         MMS_VISIBLE_STRING, MMS_BINARY_TIME, MMS_STRING, MMS_UTC_TIME})
        EXPECT_EQ(types.count(type), 1u) << "no attribute of MmsType " << type;
    EXPECT_TRUE(sawDouble_);
}

TEST_F(DemoIedSession, ShowsTheUsualDirectoryOfABayController) {
    NameMap nodes;
    ASSERT_TRUE(manager_->GetLogicalDeviceDirectory("E1Q1CTRL", nodes));
    for (const char* node : {"CSWI1", "XCBR1", "XSWI1", "CILO1", "GGIO1"})
        EXPECT_TRUE(Contains(nodes["E1Q1CTRL"], node)) << node;

    NameMap objects;
    ASSERT_TRUE(manager_->GetLogicalNodeDirectory("E1Q1CTRL", "LLN0", objects));
    const auto& lln0 = objects["E1Q1CTRL/LLN0"];
    EXPECT_TRUE(Contains(lln0, "Mod") && Contains(lln0, "NamPlt") && Contains(lln0, "EventLog"));
    // LLN0's directory lists data objects only, so a report control block name must not appear in
    // it.
    EXPECT_FALSE(Contains(lln0, "urcbEvents01")) << "report control blocks are not data objects";

    NameMap attributes;
    ASSERT_TRUE(manager_->GetDataDirectory("E1Q1CTRL/CSWI1", "Pos", attributes));
    const auto& pos = attributes["E1Q1CTRL/CSWI1.Pos"];
    for (const char* item : {"stVal[ST]", "q[ST]", "t[ST]", "Oper[CO]", "ctlModel[CF]", "d[DC]", "dU[DC]"})
        EXPECT_TRUE(Contains(pos, item)) << item;

    NameMap magnitude;
    ASSERT_TRUE(manager_->GetDataDirectory("E1Q1MEAS/MMXU1.TotW", "mag", magnitude));
    // The magnitude of TotW has the float component f and nothing else.
    EXPECT_EQ(magnitude["E1Q1MEAS/MMXU1.TotW.mag"], std::vector<std::string>{"f[MX]"});
}

TEST_F(DemoIedSession, RendersTheValuesOfARealIed) {
    EXPECT_EQ(Read("E1Q1CTRL/LLN0.NamPlt.vendor", IEC61850_FC_DC), "Relvaro");
    EXPECT_EQ(Read("E1Q1CTRL/LLN0.Mod.stVal", IEC61850_FC_ST), "1");
    EXPECT_EQ(Read("E1Q1CTRL/CILO1.EnaOpn.stVal", IEC61850_FC_ST), "1");
    EXPECT_EQ(Read("E1Q1CTRL/XCBR1.Pos.stVal", IEC61850_FC_ST), "1");  // on: first bit set
    EXPECT_EQ(Read("E1Q1CTRL/XSWI3.Pos.stVal", IEC61850_FC_ST), "2");  // off
    EXPECT_EQ(Read("E1Q1CTRL/XCBR1.Pos.q", IEC61850_FC_ST), "0");      // good
    EXPECT_EQ(Read("E1Q1MEAS/MMXU1.TotW.db", IEC61850_FC_CF), "500");
    EXPECT_EQ(Read("E1Q1PROT/PTOC1.StrVal.setMag.f", IEC61850_FC_SP), "1.200000");
    EXPECT_EQ(Read("E1Q1PROT/PTOC1.OpDlTmms.setVal", IEC61850_FC_SP), "300");
    EXPECT_FALSE(Read("E1Q1CTRL/XCBR1.Pos.t", IEC61850_FC_ST).empty());
    // An empty octet string renders as an empty text.
    EXPECT_EQ(Read("E1Q1CTRL/CSWI1.Pos.Oper.origin.orIdent", IEC61850_FC_CO), "");  // octet string

    // Read raw to compare the UTF-8 bytes of the MMS string exactly.
    MmsValuePtr chinese = ReadRaw("E1Q1CTRL/LLN0.NamPlt.dU", IEC61850_FC_DC);
    ASSERT_NE(chinese, nullptr);
    ASSERT_EQ(MmsValue_getType(chinese.get()), MMS_STRING);
    EXPECT_STREQ(MmsValue_toString(chinese.get()), "110kV 出线间隔 测控");

    MmsValuePtr structure = ReadRaw("E1Q1MEAS/MMXU1.A.phsA", IEC61850_FC_MX);
    ASSERT_NE(structure, nullptr);
    EXPECT_EQ(MmsValue_getType(structure.get()), MMS_STRUCTURE);
}

TEST_F(DemoIedSession, MeasuredValuesMoveOn) {
    const std::string current = "E1Q1MEAS/MMXU1.A.phsA.cVal.mag.f";
    const std::string frequency = "E1Q1MEAS/MMXU1.Hz.mag.f";
    const std::string before = Read(current, IEC61850_FC_MX);
    const std::string hzBefore = Read(frequency, IEC61850_FC_MX);
    // tick advances the simulated measurements, so both values must differ afterwards.
    model_->tick();
    EXPECT_NE(Read(current, IEC61850_FC_MX), before);
    EXPECT_NE(Read(frequency, IEC61850_FC_MX), hzBefore);
}

TEST_F(DemoIedSession, WritableAttributesKeepWhatIsWritten) {
    EXPECT_TRUE(manager_->WriteValue("E1Q1PROT/PTOC1.StrVal.setMag.f", IEC61850_FC_SP, "2.5"));
    EXPECT_EQ(Read("E1Q1PROT/PTOC1.StrVal.setMag.f", IEC61850_FC_SP), "2.500000");
    EXPECT_TRUE(manager_->WriteValue("E1Q1PROT/PTOC1.OpDlTmms.setVal", IEC61850_FC_SP, "450"));
    EXPECT_EQ(Read("E1Q1PROT/PTOC1.OpDlTmms.setVal", IEC61850_FC_SP), "450");
    EXPECT_TRUE(manager_->WriteValue("E1Q1PROT/PDIS5.OpEna.setVal", IEC61850_FC_SP, "1"));
    EXPECT_EQ(Read("E1Q1PROT/PDIS5.OpEna.setVal", IEC61850_FC_SP), "1");
    EXPECT_TRUE(manager_->WriteValue("E1Q1MEAS/MMXU1.TotW.db", IEC61850_FC_CF, "1000"));
    EXPECT_EQ(Read("E1Q1MEAS/MMXU1.TotW.db", IEC61850_FC_CF), "1000");
    EXPECT_TRUE(manager_->WriteValue("E1Q1CTRL/LLN0.NamPlt.d", IEC61850_FC_DC, "Feeder 7"));
    EXPECT_EQ(Read("E1Q1CTRL/LLN0.NamPlt.d", IEC61850_FC_DC), "Feeder 7");
    EXPECT_TRUE(manager_->WriteValue("E1Q1MEAS/GGIO1.Tag.dU", IEC61850_FC_DC, "checked"));
    EXPECT_EQ(Read("E1Q1MEAS/GGIO1.Tag.dU", IEC61850_FC_DC), "checked");

    // Read-only like on a real IED: configuration, status and measurements.
    EXPECT_FALSE(manager_->WriteValue("E1Q1CTRL/CSWI1.Pos.ctlModel", IEC61850_FC_CF, "4"));
    EXPECT_EQ(Read("E1Q1CTRL/CSWI1.Pos.ctlModel", IEC61850_FC_CF), "4");
    EXPECT_FALSE(manager_->WriteValue("E1Q1CTRL/LLN0.NamPlt.vendor", IEC61850_FC_DC, "X"));
    EXPECT_FALSE(manager_->WriteValue("E1Q1MEAS/MMXU1.Hz.mag.f", IEC61850_FC_MX, "49"));
}

// Operates a control with its whole Oper (or SBOw) structure, as clients do.
IedClientError control(IedConnection connection, const std::string& object, const char* service, bool ctlVal,
                       bool interlockCheck = false) {
    // Reads the current Oper or SBOw structure from the server, sets element 0 to ctlVal and bit 1
    // of element 5 to interlockCheck, and writes the whole structure back; a read error is
    // returned without writing.
    IedClientError error = IED_ERROR_UNKNOWN;
    const std::string reference = object + "." + service;
    MmsValuePtr oper(IedConnection_readObject(connection, &error, reference.c_str(), IEC61850_FC_CO));
    if (error != IED_ERROR_OK) return error;
    MmsValue_setBoolean(MmsValue_getElement(oper.get(), 0), ctlVal);
    MmsValue_setBitStringBit(MmsValue_getElement(oper.get(), 5), 1, interlockCheck);
    IedConnection_writeObject(connection, &error, reference.c_str(), IEC61850_FC_CO, oper.get());
    return error;
}

TEST_F(DemoIedSession, OperatingASwitchMovesItsPosition) {
    IedConnection connection = manager_->m_connection;
    // A lone ctlVal is refused, as real IEDs refuse it.
    // (Positions read as the window shows them: on "1", off "2".)
    EXPECT_FALSE(manager_->WriteValue("E1Q1CTRL/CSWI4.Pos.Oper.ctlVal", IEC61850_FC_CO, "1"));
    EXPECT_EQ(Read("E1Q1CTRL/XSWI3.Pos.stVal", IEC61850_FC_ST), "2");

    // The breaker: select with SBOw, then operate; the others stay.
    EXPECT_EQ(Read("E1Q1CTRL/XCBR1.Pos.stVal", IEC61850_FC_ST), "1");
    // Operating a select-before-operate control that has not been selected is denied.
    EXPECT_EQ(control(connection, "E1Q1CTRL/CSWI1.Pos", "Oper", false), IED_ERROR_ACCESS_DENIED);  // not selected
    ASSERT_EQ(control(connection, "E1Q1CTRL/CSWI1.Pos", "SBOw", false), IED_ERROR_OK);
    ASSERT_EQ(control(connection, "E1Q1CTRL/CSWI1.Pos", "Oper", false), IED_ERROR_OK);
    EXPECT_EQ(Read("E1Q1CTRL/XCBR1.Pos.stVal", IEC61850_FC_ST), "2");
    EXPECT_EQ(Read("E1Q1CTRL/CSWI1.Pos.stVal", IEC61850_FC_ST), "2");
    // The other switch keeps its position.
    EXPECT_EQ(Read("E1Q1CTRL/XSWI1.Pos.stVal", IEC61850_FC_ST), "1");

    // The earthing switch may not close (CILO4.EnaCls is off) when the client asks for the
    // interlocking check; it opens and closes directly otherwise.
    EXPECT_EQ(control(connection, "E1Q1CTRL/CSWI4.Pos", "Oper", true, true), IED_ERROR_ACCESS_DENIED);
    EXPECT_EQ(Read("E1Q1CTRL/XSWI3.Pos.stVal", IEC61850_FC_ST), "2");
    ASSERT_EQ(control(connection, "E1Q1CTRL/CSWI4.Pos", "Oper", true), IED_ERROR_OK);
    EXPECT_EQ(Read("E1Q1CTRL/XSWI3.Pos.stVal", IEC61850_FC_ST), "1");
}

// Every device has the data set its report and log control blocks name, and every member of
// every data set reads without an error.
TEST_F(DemoIedSession, DataSetsOfEveryDeviceReadWhole) {
    IedConnection connection = manager_->m_connection;
    IedClientError error = IED_ERROR_UNKNOWN;
    std::size_t sets = 0;
    for (const std::string& device : model_->domainNames()) {
        // Data set names come as a list whose head holds no data, so iteration starts at
        // LinkedList_getNext(names).
        LinkedList names = IedConnection_getLogicalDeviceDataSets(connection, &error, device.c_str());
        ASSERT_EQ(error, IED_ERROR_OK) << device;
        bool events = false;
        for (LinkedList e = LinkedList_getNext(names); e != nullptr; e = LinkedList_getNext(e)) {
            std::string name = static_cast<const char*>(LinkedList_getData(e));
            events = events || name == "LLN0$Events";
            // Names come in MMS form such as "LLN0$Events"; the first '$' becomes '.' to give the
            // reference "device/LLN0.Events".
            name[name.find('$')] = '.';
            const std::string reference = device + "/" + name;
            ClientDataSet set = IedConnection_readDataSetValues(connection, &error, reference.c_str(), nullptr);
            ASSERT_EQ(error, IED_ERROR_OK) << reference;
            for (int i = 0; i < ClientDataSet_getDataSetSize(set); ++i)
                EXPECT_NE(MmsValue_getType(MmsValue_getElement(ClientDataSet_getValues(set), i)), MMS_DATA_ACCESS_ERROR)
                    << reference << " member " << i;
            // Each data set read is destroyed before the next one is read.
            ClientDataSet_destroy(set);
            ++sets;
        }
        LinkedList_destroy(names);
        EXPECT_TRUE(events) << device;
    }
    // Six data sets in total over the three devices of one bay.
    EXPECT_EQ(sets, 6u);
}

// Every named variable has a type, and it describes the value a read gives; over the network
// a whole node's type is the model's.
TEST_F(DemoIedSession, TypesDescribeWhatIsRead) {
    std::size_t described = 0;
    for (const std::string& device : model_->domainNames()) {
        for (const std::string& item : model_->variableNames(device)) {
            const auto type = model_->typeOf(device, item);
            ASSERT_TRUE(type) << device << "/" << item;
            EXPECT_TRUE(Describes(*type, model_->read(device, item).get())) << device << "/" << item;
            ++described;
        }
    }
    // Every variable name is visited once, so the count must equal the model's own total.
    EXPECT_EQ(described, model_->variableNameCount());

    for (const std::string node : {"E1Q1CTRL/LLN0", "E1Q1CTRL/XCBR1", "E1Q1MEAS/MMXU1"}) {
        IedClientError error = IED_ERROR_UNKNOWN;
        MmsVariableSpecification* type =
            IedConnection_getVariableSpecification(manager_->m_connection, &error, node.c_str(), IEC61850_FC_NONE);
        ASSERT_EQ(error, IED_ERROR_OK) << node;
        const auto slash = node.find('/');
        // Over the network a whole node's type must equal the model's typeOf for the same node.
        EXPECT_EQ(*type, *model_->typeOf(node.substr(0, slash), node.substr(slash + 1))) << node;
        MmsVariableSpecification_destroy(type);
    }
}

// Strict clients compare the types of control blocks, quality and Check with what the reference
// peers describe: the demo's must be the recorded ones, component for component.
TEST_F(DemoIedSession, ControlBlocksAndQualityTypedAsPeersDescribeThem) {
    using relvaro::test::recordedType;
    // Follows nested components by name, throwing out_of_range on a missing name, and returns a
    // copy with its name cleared so it compares as a type of its own rather than as a named
    // component.
    const auto component = [](const relvaro::mms::TypeSpecification& type, std::initializer_list<const char*> path) {
        const relvaro::mms::TypeSpecification* found = &type;
        for (const char* name : path) {
            const auto& elements = found->elements;
            const auto next =
                std::find_if(elements.begin(), elements.end(), [&](const auto& e) { return e.name == name; });
            if (next == elements.end()) throw std::out_of_range(name);
            found = &*next;
        }
        relvaro::mms::TypeSpecification copy = *found;
        copy.name.clear();
        return copy;
    };
    const auto lln0 = recordedType("typedisc-mms", 17);
    const auto ggio1 = recordedType("typedisc-mms", 15);
    const struct {
        const char* reference;
        FunctionalConstraint fc;
        relvaro::mms::TypeSpecification recorded;
    } cases[] = {
        {"E1Q1CTRL/LLN0.urcbEvents01", IEC61850_FC_RP, component(lln0, {"RP", "EventsRCB01"})},
        {"E1Q1CTRL/LLN0.brcbEvents01", IEC61850_FC_BR, recordedType("typedisc-mms", 23)},
        {"E1Q1CTRL/XCBR1.Pos.q", IEC61850_FC_ST, recordedType("typedisc-mms", 27)},
        {"E1Q1MEAS/MMXU1.TotW.q", IEC61850_FC_MX, component(ggio1, {"MX", "AnIn1", "q"})},
        {"E1Q1CTRL/CSWI1.Pos.Oper.Check", IEC61850_FC_CO, component(ggio1, {"CO", "SPCSO1", "Oper", "Check"})},
    };
    for (const auto& c : cases) {
        IedClientError error = IED_ERROR_UNKNOWN;
        MmsVariableSpecification* type =
            IedConnection_getVariableSpecification(manager_->m_connection, &error, c.reference, c.fc);
        ASSERT_EQ(error, IED_ERROR_OK) << c.reference;
        relvaro::ber::Writer served, recorded;
        // Both types are BER-encoded and compared byte for byte, so component names, order and
        // sizes must all agree.
        relvaro::mms::encodeTypeSpecification(served, *type);
        relvaro::mms::encodeTypeSpecification(recorded, c.recorded);
        EXPECT_EQ(served.bytes(), recorded.bytes()) << c.reference;
        MmsVariableSpecification_destroy(type);
    }
}

// Twenty bays give 60 domains (three per bay, the last being E1Q20MEAS) and exactly twenty times
// the variables of one bay.
TEST(DemoIedModel, ScaleMultipliesTheBayForLargeIedTrials) {
    DemoIed one(1);
    DemoIed twenty(20);
    EXPECT_EQ(twenty.domainNames().size(), 60u);
    EXPECT_EQ(twenty.domainNames().back(), "E1Q20MEAS");
    EXPECT_EQ(twenty.variableNameCount(), 20 * one.variableNameCount());
    EXPECT_GE(twenty.variableNameCount(), 50000u);
}

#ifndef _WIN32
// The program: prints the address it serves, answers a client (its identity, and a trip's
// COMTRADE record in the folder given), stops cleanly on SIGTERM.
TEST(DemoIedProgram, ServesOnLoopbackAndStopsOnSigterm) {
    // mkdtemp replaces the XXXXXX and creates a new folder for the program's records.
    char folderTemplate[] = "/tmp/relvaro-ied-test-XXXXXX";
    ASSERT_NE(mkdtemp(folderTemplate), nullptr);
    const std::string folder = folderTemplate;
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's stdout goes to the pipe's write end and it closes the read end it does not use.
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string program = RELVARO_IED_PROGRAM;
    std::vector<char*> argv = {program.data(),
                               const_cast<char*>("--port"),
                               const_cast<char*>("0"),
                               const_cast<char*>("--files"),
                               const_cast<char*>(folder.c_str()),
                               nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes its copy of the write end so fgets sees end of file once the child exits.
    close(out[1]);

    std::FILE* output = fdopen(out[0], "r");
    ASSERT_NE(output, nullptr);
    char line[512];
    int port = 0;
    std::string printed;
    // Reads until a line parses; sscanf leaves port at 0 for lines of another form.
    while (port == 0 && std::fgets(line, sizeof line, output) != nullptr) {
        printed += line;
        std::sscanf(line, "relvaro-ied: serving on 127.0.0.1:%d", &port);
    }
    ASSERT_GT(port, 0) << printed;

    IEC61850Mgr manager("127.0.0.1", port);
    manager.m_connection = IedConnection_create();
    IedConnection_connect(manager.m_connection, &manager.m_error, "127.0.0.1", port);
    ASSERT_EQ(manager.m_error, IED_ERROR_OK);
    std::vector<std::string> devices;
    ASSERT_TRUE(manager.GetLogicalDeviceList(devices));
    EXPECT_EQ(devices.size(), 3u);
    MmsServerIdentity* identity = IedConnection_getServerIdentity(manager.m_connection, &manager.m_error);
    ASSERT_NE(identity, nullptr);
    EXPECT_STREQ(identity->vendorName, "Relvaro");
    EXPECT_STREQ(identity->modelName, "relvaro-ied");
    MmsServerIdentity_destroy(identity);
    // Setting the trip makes the program write a COMTRADE record, listed as two files.
    EXPECT_TRUE(manager.WriteValue("E1Q1PROT/PTRC1.Tr.general", IEC61850_FC_ST, "1"));
    LinkedList records = IedConnection_getFileDirectory(manager.m_connection, &manager.m_error, "COMTRADE");
    EXPECT_EQ(manager.m_error, IED_ERROR_OK);
    EXPECT_EQ(LinkedList_size(records), 2);  // .cfg and .dat
    LinkedList_destroy(records);

    // SIGTERM must end the program with exit status 0.
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    while (std::fgets(line, sizeof line, output) != nullptr) printed += line;
    std::fclose(output);
    EXPECT_NE(printed.find("relvaro-ied: stopped"), std::string::npos) << printed;
    EXPECT_NE(printed.find("COMTRADE records in " + folder), std::string::npos) << printed;
    std::error_code ignored;
    // The error_code overload keeps a failed cleanup from throwing.
    std::filesystem::remove_all(folder, ignored);
}
#endif

}  // namespace
