// SCL files served on loopback and walked by the client: devices and nodes by their SCL names,
// the MMS types the templates give (widths, bounds, arrays, nested structures), the values the
// templates and the DOI / SDI / DAI set, data sets, report control blocks that report, and a
// CSWI whose control model the file sets.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "iec61850/mms/type_specification.h"
#include "iec61850/model/control_blocks.h"
#include "iec61850/scl/scl_reader.h"
#include "iec61850/server/mms_server.h"
#include "iec61850_client.h"
#include "tests/scl/scl_text.h"
#include "tests/support/linked_list_names.h"

namespace relvaro {
namespace {

using namespace std::chrono_literals;
using test::namesOf;
using test::textOf;

// Data files are found under the directory given by the RELVARO_SCL_DATA_DIR macro.
std::string dataFile(const std::string& name) { return std::string(RELVARO_SCL_DATA_DIR) + "/" + name; }

// Each test calls serve() once, or again after TearDown(). serve loads the file, builds the server
// model from it, starts an MMS server on loopback and connects the client created with the
// fixture. TearDown destroys the connection before stopping the server.
class ServedScl : public ::testing::Test {
protected:
    void serve(const std::string& file, const std::string& ied = {}) {
        // An empty ied leaves the IED choice to the loader.
        scl::SclModel loaded = scl::loadScl(dataFile(file), ied);
        ASSERT_TRUE(loaded.model) << loaded.error->text();
        // The fixture keeps model_ so tests can change served values directly, as the report test
        // does with setValue.
        model_ = std::make_shared<server::IedModel>(*loaded.model, server::kSwitchgearControls);
        server_ = std::make_unique<server::MmsServer>(model_);
        // Port 0 leaves the choice of port to the server; port() supplies the one the client then
        // connects to.
        ASSERT_TRUE(server_->start("127.0.0.1", 0));
        IedConnection_connect(connection_, &error_, "127.0.0.1", server_->port());
        ASSERT_EQ(error_, IED_ERROR_OK);
    }

    void TearDown() override {
        IedConnection_destroy(connection_);
        // server_ is null when serve never ran or failed before it was created.
        if (server_) server_->stop();
    }

    // Returns the value in textOf's short form, or "client error N", so a failed read shows up as
    // a readable mismatch in EXPECT_EQ.
    std::string read(const std::string& reference, FunctionalConstraint fc) {
        IedClientError error = IED_ERROR_OK;
        // MmsValuePtr takes ownership of the value the client allocated.
        const mms::MmsValuePtr value(IedConnection_readObject(connection_, &error, reference.c_str(), fc));
        return error == IED_ERROR_OK ? textOf(value.get()) : "client error " + std::to_string(error);
    }

    std::string typeOf(const std::string& reference, FunctionalConstraint fc) {
        IedClientError error = IED_ERROR_OK;
        MmsVariableSpecification* spec =
            IedConnection_getVariableSpecification(connection_, &error, reference.c_str(), fc);
        // The text is taken before the specification is destroyed.
        const std::string text = spec != nullptr ? textOf(*spec) : "client error " + std::to_string(error);
        MmsVariableSpecification_destroy(spec);
        return text;
    }

    std::shared_ptr<server::IedModel> model_;
    std::unique_ptr<server::MmsServer> server_;
    // Created with the fixture, so a connection exists before serve() connects it and after
    // OtherFilesAndIeds calls TearDown by hand.
    IedConnection connection_ = IedConnection_create();
    // Starts as an error, so the check after connecting passes only if the connect call writes OK.
    IedClientError error_ = IED_ERROR_UNKNOWN;
};

TEST_F(ServedScl, DevicesAndNodesAsNamed) {
    serve("bay_ed2.icd");
    // Devices with no ldName are named IED name + inst, matching the existing comment.
    EXPECT_EQ(namesOf(IedConnection_getLogicalDeviceList(connection_, &error_)),
              (std::vector<std::string>{"SclBayCTRL", "BayMeasure"}));  // IED name + inst, or ldName
    EXPECT_EQ(namesOf(IedConnection_getLogicalDeviceDirectory(connection_, &error_, "SclBayCTRL")),
              (std::vector<std::string>{"LLN0", "CSWI1", "XCBR1", "OutGGIO1"}));
    // Each functional constraint is listed with its data objects and attributes depth-first, a
    // parent before its children. So "MX$PhV$phsA$cVal$mag$f" follows "MX$PhV$phsA$cVal$mag".
    EXPECT_EQ(namesOf(IedConnection_getLogicalNodeVariables(connection_, &error_, "BayMeasure/MMXU1")),
              (std::vector<std::string>{"CF",
                                        "CF$TotW",
                                        "CF$TotW$units",
                                        "CF$TotW$units$SIUnit",
                                        "CF$TotW$units$multiplier",
                                        "CF$TotW$db",
                                        "DC",
                                        "DC$TotW",
                                        "DC$TotW$d",
                                        "DC$PhV",
                                        "DC$PhV$d",
                                        "MX",
                                        "MX$TotW",
                                        "MX$TotW$mag",
                                        "MX$TotW$mag$f",
                                        "MX$TotW$q",
                                        "MX$TotW$t",
                                        "MX$PhV",
                                        "MX$PhV$phsA",
                                        "MX$PhV$phsA$cVal",
                                        "MX$PhV$phsA$cVal$mag",
                                        "MX$PhV$phsA$cVal$mag$f",
                                        "MX$PhV$phsA$cVal$ang",
                                        "MX$PhV$phsA$cVal$ang$f",
                                        "MX$PhV$phsA$q",
                                        "MX$PhV$phsA$t",
                                        "MX$PhV$phsB",
                                        "MX$PhV$phsB$cVal",
                                        "MX$PhV$phsB$cVal$mag",
                                        "MX$PhV$phsB$cVal$mag$f",
                                        "MX$PhV$phsB$cVal$ang",
                                        "MX$PhV$phsB$cVal$ang$f",
                                        "MX$PhV$phsB$q",
                                        "MX$PhV$phsB$t",
                                        "MX$PhV$phsC",
                                        "MX$PhV$phsC$cVal",
                                        "MX$PhV$phsC$cVal$mag",
                                        "MX$PhV$phsC$cVal$mag$f",
                                        "MX$PhV$phsC$cVal$ang",
                                        "MX$PhV$phsC$cVal$ang$f",
                                        "MX$PhV$phsC$q",
                                        "MX$PhV$phsC$t",
                                        "ST",
                                        "ST$Beh",
                                        "ST$Beh$stVal",
                                        "ST$Beh$q",
                                        "ST$Beh$t"}));
}

TEST_F(ServedScl, TypesFromTheTemplates) {
    serve("bay_ed2.icd");
    const struct {
        const char* reference;
        FunctionalConstraint fc;
        const char* type;
    } cases[] = {
        {"SclBayCTRL/LLN0.Mod.stVal", IEC61850_FC_ST, "int8"},  // an enumeration
        {"SclBayCTRL/CSWI1.Pos.stVal", IEC61850_FC_ST, "bits2"},
        {"SclBayCTRL/CSWI1.Pos.q", IEC61850_FC_ST, "bits13"},
        {"SclBayCTRL/CSWI1.Pos.t", IEC61850_FC_ST, "utc"},
        {"SclBayCTRL/CSWI1.Pos.ctlNum", IEC61850_FC_ST, "uint8"},
        {"SclBayCTRL/CSWI1.Pos.sboTimeout", IEC61850_FC_CF, "uint32"},
        {"SclBayCTRL/CSWI1.Pos.Oper", IEC61850_FC_CO,
         "{ctlVal:bool,origin:{orCat:int8,orIdent:ostring64},ctlNum:uint8,T:utc,Test:bool,Check:bits2}"},
        {"SclBayCTRL/LLN0.NamPlt.vendor", IEC61850_FC_DC, "vstring255"},
        {"SclBayCTRL/OutGGIO1.Cnt.hist", IEC61850_FC_ST, "array4 of int16"},
        {"SclBayCTRL/OutGGIO1.Harm.phsAHar", IEC61850_FC_MX, "array5 of {mag:{f:float32},ang:{f:float32}}"},
        {"SclBayCTRL/OutGGIO1.Harm.numHar", IEC61850_FC_CF, "uint16"},
        {"BayMeasure/MMXU1.PhV.phsA", IEC61850_FC_MX, "{cVal:{mag:{f:float32},ang:{f:float32}},q:bits13,t:utc}"},
    };
    // A failed lookup prints as "client error N" and so fails the comparison.
    for (const auto& c : cases) EXPECT_EQ(typeOf(c.reference, c.fc), c.type) << c.reference;
}

TEST_F(ServedScl, ValuesFromTemplatesAndInstances) {
    serve("bay_ed2.icd");
    const struct {
        const char* reference;
        FunctionalConstraint fc;
        const char* value;
    } cases[] = {
        {"SclBayCTRL/LLN0.Mod.stVal", IEC61850_FC_ST, "1"},     // template Val "on"
        {"SclBayCTRL/LLN0.Mod.ctlModel", IEC61850_FC_CF, "0"},  // DAI status-only
        {"SclBayCTRL/LLN0.NamPlt.ldNs", IEC61850_FC_EX, "\"IEC 61850-7-4:2007B\""},
        {"SclBayCTRL/LLN0.NamPlt.d", IEC61850_FC_DC, "\"\""},   // no Val anywhere
        {"SclBayCTRL/CSWI1.Pos.stVal", IEC61850_FC_ST, "b01"},  // DAI off
        {"SclBayCTRL/CSWI1.Pos.ctlModel", IEC61850_FC_CF, "1"},
        {"SclBayCTRL/CSWI1.Pos.sboTimeout", IEC61850_FC_CF, "u30000"},
        {"SclBayCTRL/XCBR1.Pos.stVal", IEC61850_FC_ST, "b10"},  // DAI on
        {"SclBayCTRL/XCBR1.OpCnt.stVal", IEC61850_FC_ST, "1287"},
        {"SclBayCTRL/OutGGIO1.Cnt.hist", IEC61850_FC_ST, "[0,0,7,0]"},  // DAI ix="2"
        {"SclBayCTRL/OutGGIO1.Harm.phsAHar", IEC61850_FC_MX, "[{{0},{0}},{{0},{0}},{{0},{0}},{{0},{0}},{{0},{0}}]"},
        {"BayMeasure/MMXU1.TotW.mag.f", IEC61850_FC_MX, "45.5"},    // SDI / DAI
        {"BayMeasure/MMXU1.TotW.units", IEC61850_FC_CF, "{62,3}"},  // BDA Val W, DAI k over the BDA's M
        {"BayMeasure/MMXU1.TotW.d", IEC61850_FC_DC, "\"Total active power\""},
        {"BayMeasure/MMXU1.PhV.phsA.cVal.mag.f", IEC61850_FC_MX, "63.5"},  // SDI three levels down
        {"BayMeasure/MMXU1.PhV.phsB.cVal.mag.f", IEC61850_FC_MX, "0"},
    };
    for (const auto& c : cases) EXPECT_EQ(read(c.reference, c.fc), c.value) << c.reference;
}

TEST_F(ServedScl, DataSetsWithTheirMembers) {
    serve("bay_ed2.icd");
    // A member may be a whole data object under an FC, like CSWI1.Pos[ST], or a single leaf.
    // Members may also come from another logical device, like BayMeasure's MMXU1 in a SclBayCTRL
    // data set.
    EXPECT_EQ(namesOf(IedConnection_getDataSetDirectory(connection_, &error_, "SclBayCTRL/LLN0.Positions", nullptr)),
              (std::vector<std::string>{"SclBayCTRL/CSWI1.Pos[ST]", "SclBayCTRL/XCBR1.Pos.stVal[ST]",
                                        "BayMeasure/MMXU1.TotW.mag.f[MX]"}));
    EXPECT_EQ(namesOf(IedConnection_getDataSetDirectory(connection_, &error_, "BayMeasure/LLN0.Measures", nullptr)),
              (std::vector<std::string>{"BayMeasure/MMXU1.TotW[MX]", "BayMeasure/MMXU1.PhV.phsA.cVal.mag.f[MX]"}));
    ClientDataSet values = IedConnection_readDataSetValues(connection_, &error_, "SclBayCTRL/LLN0.Positions", nullptr);
    ASSERT_EQ(error_, IED_ERROR_OK);
    // The first member is the whole ST part of CSWI1.Pos, a structure. Its stVal b01 matches what
    // ValuesFromTemplatesAndInstances reads. It is followed by XCBR1's stVal b10 and TotW's 45.5.
    EXPECT_EQ(textOf(ClientDataSet_getValues(values)), "[{{0,o0},u0,b01,b0000000000000,t0,false},b10,45.5]");
    ClientDataSet_destroy(values);
}

// Collects each report's data-set values as text. handler may run on a thread other than the
// test's, so the mutex guards values.
struct Inbox {
    static void handler(void* parameter, ClientReport report) {
        auto* inbox = static_cast<Inbox*>(parameter);
        std::lock_guard lock(inbox->mutex);
        inbox->values.push_back(textOf(ClientReport_getDataSetValues(report)));
    }
    std::vector<std::string> waitFor(std::size_t n) {
        // Polls up to 2000 × 5 ms, about 10 s. It returns as soon as n reports are in, otherwise
        // it returns whatever arrived so the caller's size check fails.
        for (int i = 0; i < 2000; ++i) {
            {
                std::lock_guard lock(mutex);
                if (values.size() >= n) return values;
            }
            std::this_thread::sleep_for(5ms);
        }
        std::lock_guard lock(mutex);
        return values;
    }
    std::mutex mutex;
    std::vector<std::string> values;
};

TEST_F(ServedScl, ReportControlBlocksAsConfiguredAndReporting) {
    serve("bay_ed2.icd");
    const struct {
        const char* reference;
        const char* rptId;
        std::uint32_t confRev, bufTm, intgPd;
        int trgOps, optFlds;
    } blocks[] = {
        {"SclBayCTRL/LLN0.RP.urcbPos01", "BayPositions", 3, 50, 0,
         TRG_OPT_DATA_CHANGED | TRG_OPT_QUALITY_CHANGED | TRG_OPT_GI,
         RPT_OPT_SEQ_NUM | RPT_OPT_REASON_FOR_INCLUSION | RPT_OPT_DATA_SET},
        {"SclBayCTRL/LLN0.RP.urcbPos02", "BayPositions", 3, 50, 0,
         TRG_OPT_DATA_CHANGED | TRG_OPT_QUALITY_CHANGED | TRG_OPT_GI,
         RPT_OPT_SEQ_NUM | RPT_OPT_REASON_FOR_INCLUSION | RPT_OPT_DATA_SET},
        {"SclBayCTRL/LLN0.BR.brcbPos", "SclBayCTRL/LLN0$BR$brcbPos", 1, 0, 1000,
         TRG_OPT_DATA_CHANGED | TRG_OPT_INTEGRITY, RPT_OPT_SEQ_NUM | RPT_OPT_ENTRY_ID},
    };
    for (const auto& b : blocks) {
        // Reads every attribute of the block in one request; the block is destroyed at the end of
        // each pass.
        ClientReportControlBlock rcb = IedConnection_getRCBValues(connection_, &error_, b.reference, nullptr);
        ASSERT_EQ(error_, IED_ERROR_OK) << b.reference;
        EXPECT_STREQ(ClientReportControlBlock_getRptId(rcb), b.rptId);
        EXPECT_STREQ(ClientReportControlBlock_getDataSetReference(rcb), "SclBayCTRL/LLN0$Positions");
        EXPECT_EQ(ClientReportControlBlock_getConfRev(rcb), b.confRev);
        EXPECT_EQ(ClientReportControlBlock_getBufTm(rcb), b.bufTm);
        EXPECT_EQ(ClientReportControlBlock_getIntgPd(rcb), b.intgPd);
        EXPECT_EQ(ClientReportControlBlock_getTrgOps(rcb), b.trgOps) << b.reference;
        EXPECT_EQ(ClientReportControlBlock_getOptFlds(rcb), b.optFlds) << b.reference;
        ClientReportControlBlock_destroy(rcb);
    }

    Inbox inbox;
    ClientReportControlBlock rcb =
        IedConnection_getRCBValues(connection_, &error_, "SclBayCTRL/LLN0.RP.urcbPos01", nullptr);
    // The handler is installed before enabling so that no report arriving right after RptEna is
    // missed. The rptId must match the block's RptID, "BayPositions".
    IedConnection_installReportHandler(connection_, "SclBayCTRL/LLN0.RP.urcbPos01", "BayPositions", &Inbox::handler,
                                       &inbox);
    ClientReportControlBlock_setRptEna(rcb, true);
    // Writes only RptEna.
    IedConnection_setRCBValues(connection_, &error_, rcb, RCB_ELEMENT_RPT_ENA, true);
    ASSERT_EQ(error_, IED_ERROR_OK);
    // A 2-bit string with bit 1 set prints as "b01" in textOf, the off position, where XCBR1 was
    // b10.
    mms::MmsValuePtr off(MmsValue_newBitString(2));
    MmsValue_setBitStringBit(off.get(), 1, true);
    // The path runs LN$FC$DO$DA under the device name. Changing a member of the Positions data set
    // is the data change the block's trigger options include.
    model_->setValue("SclBayCTRL", "XCBR1$ST$Pos$stVal", std::move(off));
    const auto reports = inbox.waitFor(1);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].find(",b01,"), std::string::npos) << reports[0];  // XCBR1 Pos now off
    ClientReportControlBlock_destroy(rcb);
}

TEST_F(ServedScl, ControlsRunTheModelTheFileSets) {
    serve("bay_ed2.icd");
    const struct {
        const char* object;
        const char* status;
        const char* after;
    } controls[] = {
        {"SclBayCTRL/CSWI1.Pos", "SclBayCTRL/CSWI1.Pos.stVal", "b10"},  // a switch closes
        {"SclBayCTRL/OutGGIO1.SPCSO1", "SclBayCTRL/OutGGIO1.SPCSO1.stVal", "true"},
    };
    for (const auto& c : controls) {
        ControlObjectClient control = ControlObjectClient_create(c.object, connection_);
        ASSERT_NE(control, nullptr) << c.object;
        // Both objects are expected as direct control with normal security, as set in the file, so
        // operate alone runs the control with no select first.
        EXPECT_EQ(ControlObjectClient_getControlModel(control), CONTROL_MODEL_DIRECT_NORMAL);
        mms::MmsValuePtr on(MmsValue_newBoolean(true));
        // The second argument, 0, is the operate time.
        EXPECT_TRUE(ControlObjectClient_operate(control, on.get(), 0)) << c.object;
        EXPECT_EQ(read(c.status, IEC61850_FC_ST), c.after);
        ControlObjectClient_destroy(control);
    }
    // XCBR1's position is status only.
    ControlObjectClient status = ControlObjectClient_create("SclBayCTRL/XCBR1.Pos", connection_);
    // When no control object can be made for the status-only position, the model check is skipped.
    if (status != nullptr) {
        EXPECT_EQ(ControlObjectClient_getControlModel(status), CONTROL_MODEL_STATUS_ONLY);
        ControlObjectClient_destroy(status);
    }
}

// Edition 1, and each IED of a substation file.
TEST_F(ServedScl, OtherFilesAndIeds) {
    const struct {
        const char* file;
        const char* ied;
        const char* devices;
        const char* reference;
        FunctionalConstraint fc;
        const char* value;
    } cases[] = {
        {"feeder_ed1.icd", "", "Feeder1PROT", "Feeder1PROT/PTOC1.StrVal.setMag.f", IEC61850_FC_SP, "1.25"},
        {"feeder_ed1.icd", "Feeder1", "Feeder1PROT", "Feeder1PROT/PTOC1.Str.dirGeneral", IEC61850_FC_ST, "1"},
        {"station.scd", "IED1", "IED1LD0", "IED1LD0/GGIO1.AnIn1.mag.f", IEC61850_FC_MX, "10.5"},
        {"station.scd", "IED3", "IED3LD0", "IED3LD0/GGIO1.AnIn1.mag.f", IEC61850_FC_MX, "30.5"},
    };
    for (const auto& c : cases) {
        // Stops the previous server and destroys the connection, so a fresh one is created before
        // serve() connects again.
        TearDown();
        connection_ = IedConnection_create();
        serve(c.file, c.ied);
        std::string devices;
        // Names are joined with no separator; with one device per case the result equals the
        // device name.
        for (const auto& name : namesOf(IedConnection_getLogicalDeviceList(connection_, &error_))) devices += name;
        EXPECT_EQ(devices, c.devices) << c.file;
        EXPECT_EQ(read(c.reference, c.fc), c.value) << c.file << " " << c.ied;
    }
}

// Instances of a ReportControl: as many as RptEnabled max, numbered; without a max one, under
// the block's own name (as peers serve it) unless the file asks for an index.
TEST(SclReportControls, InstancesNamedAsRptEnabledCountsThem) {
    // before and after wrap a single ReportControl inside LN0 of a minimal valid file.
    const std::string before = R"(<SCL xmlns="http://www.iec.ch/61850/2003/SCL"><IED name="R1"><AccessPoint name="S1">
        <Server><LDevice inst="LD0"><LN0 lnClass="LLN0" inst="" lnType="LN0">)";
    const std::string after = R"(</LN0></LDevice></Server></AccessPoint></IED><DataTypeTemplates>
        <LNodeType id="LN0" lnClass="LLN0"><DO name="Beh" type="ENS"/></LNodeType>
        <DOType id="ENS" cdc="ENS"><DA name="stVal" bType="INT8" fc="ST"/></DOType></DataTypeTemplates></SCL>)";
    const struct {
        const char* control;
        const char* names;
    } cases[] = {
        {R"(<ReportControl name="urcb2"/>)", "urcb2"},
        {R"(<ReportControl name="brcb" buffered="true"><RptEnabled/></ReportControl>)", "brcb"},
        {R"(<ReportControl name="urcb"><RptEnabled max="1"/></ReportControl>)", "urcb01"},
        {R"(<ReportControl name="urcb"><RptEnabled max="2"/></ReportControl>)", "urcb01 urcb02"},
        {R"(<ReportControl name="urcb" indexed="false"><RptEnabled max="1"/></ReportControl>)", "urcb"},
        {R"(<ReportControl name="urcb" indexed="true"/>)", "urcb01"},
    };
    for (const auto& c : cases) {
        const scl::SclModel loaded = scl::loadSclText(before + c.control + after, "names.icd");
        ASSERT_TRUE(loaded.model) << c.control << ": " << loaded.error->text();
        std::string names;
        for (const auto& block : model::reportControlBlocks(*loaded.model))
            names += (names.empty() ? "" : " ") + block.name();
        EXPECT_EQ(names, c.names) << c.control;
    }
}

TEST(SclIeds, ListedWithAccessPointsAndAddresses) {
    const scl::SclIedList list = scl::listIeds(dataFile("station.scd"));
    ASSERT_FALSE(list.error) << list.error->text();
    std::string text;
    for (const auto& ied : list.ieds)
        for (const auto& ap : ied.accessPoints) text += ied.name + "/" + ap.name + "@" + ap.ipAddress + " ";
    EXPECT_EQ(text, "IED1/S1@127.0.0.1 IED2/S1@127.0.0.1 IED3/S1@127.0.0.2 ");
}

}  // namespace
}  // namespace relvaro
