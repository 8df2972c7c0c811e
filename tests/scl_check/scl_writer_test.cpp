// The SCL writer: a well-formed file whose parts name the model's, and types written once
// however many nodes share them.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include <pugixml.hpp>

#include "iec61850/scl/scl_writer.h"
#include "tools/relvaro-ied/demo_model.h"

namespace relvaro::scl {
namespace {

// A parse failure is recorded without stopping the test, and the document is returned anyway.
// Lookups on an empty pugixml document give null nodes, so the checks after it fail instead of
// crashing.
pugi::xml_document parsed(const std::string& text) {
    pugi::xml_document document;
    const pugi::xml_parse_result result = document.load_string(text.c_str());
    EXPECT_TRUE(result) << result.description() << " at " << result.offset;
    return document;
}

TEST(SclWriter, WritesTheDemoWithSharedTypes) {
    SclWriteOptions options;
    // ipAddress must come out as the IP P element under the ConnectedAP of the IED.
    options.ipAddress = "127.0.0.1";
    const auto document = parsed(writeScl(demo::buildDemoModel(), options));
    const pugi::xml_node scl = document.child("SCL");
    EXPECT_STREQ(scl.child("IED").attribute("name").value(), "E1Q1");
    EXPECT_STREQ(scl.select_node("//ConnectedAP[@iedName='E1Q1']/Address/P[@type='IP']").node().text().get(),
                 "127.0.0.1");

    std::set<std::string> devices;
    // A set ignores the order of the devices and any repeats of them.
    for (const auto& device : scl.select_nodes("//LDevice")) devices.insert(device.node().attribute("inst").value());
    EXPECT_EQ(devices, (std::set<std::string>{"CTRL", "PROT", "MEAS"}));

    const pugi::xml_node xcbr = scl.select_node("//LDevice[@inst='CTRL']/LN[@lnClass='XCBR'][@inst='1']").node();
    // XCBR1 is required: without it, the checks below would only compare null nodes.
    ASSERT_TRUE(xcbr);
    // Four interlocking nodes of one type: one LNodeType; every Beh of every node: one DOType.
    EXPECT_EQ(scl.select_nodes("//DataTypeTemplates/LNodeType[@lnClass='CILO']").size(), 1u);
    // Beh types are collected across every LNodeType. One distinct id means every node's Beh
    // shares a single DOType.
    std::set<std::string> behTypes;
    for (const auto& beh : scl.select_nodes("//LNodeType/DO[@name='Beh']"))
        behTypes.insert(beh.node().attribute("type").value());
    EXPECT_EQ(behTypes.size(), 1u);
    // Every type referred to is defined.
    for (const auto& reference :
         scl.select_nodes("//LN/@lnType | //LN0/@lnType | //DO/@type | //SDO/@type | //DA/@type | //BDA/@type"))
        EXPECT_EQ(scl.select_nodes(
                         ("//DataTypeTemplates/*[@id='" + std::string(reference.attribute().value()) + "']").c_str())
                      .size(),
                  1u)
            << reference.attribute().value();

    // The configuration, the data sets and the report control blocks.
    EXPECT_STREQ(
        scl.select_node(
               "//LDevice[@inst='CTRL']/LN[@lnClass='CSWI'][@inst='1']/DOI[@name='Pos']/DAI[@name='ctlModel']/Val")
            .node()
            .text()
            .get(),
        "4");
    const pugi::xml_node member =
        scl.select_node("//LDevice[@inst='MEAS']/LN0/DataSet[@name='Measurements']/FCDA[@doName='A.phsA']").node();
    // The FCDA splits the reference: doName holds the data object with its sub-object, A.phsA, and
    // daName holds the attribute path.
    EXPECT_STREQ(member.attribute("daName").value(), "cVal.mag.f");
    EXPECT_STREQ(member.attribute("fc").value(), "MX");
    const pugi::xml_node rcb = scl.select_node("//LDevice[@inst='CTRL']/LN0/ReportControl[@name='brcbEvents']").node();
    EXPECT_STREQ(rcb.attribute("datSet").value(), "Events");
    // No rptID is written because the demo's RptID is the block's own name.
    EXPECT_FALSE(rcb.attribute("rptID"));  // the demo's names the block itself
    EXPECT_TRUE(rcb.attribute("buffered").as_bool());
    EXPECT_EQ(rcb.child("RptEnabled").attribute("max").as_int(), 1);
    EXPECT_TRUE(rcb.child("TrgOps").attribute("dchg").as_bool());
    EXPECT_FALSE(rcb.child("TrgOps").attribute("dupd").as_bool());
    EXPECT_TRUE(rcb.child("OptFields").attribute("configRef").as_bool());
}

// With iedName IEDx, the device "IEDxLD0" is written with inst LD0. "Q0XCBR12" splits into prefix
// Q0, lnClass XCBR and inst 12, and MMXU1 gets no prefix attribute.
TEST(SclWriter, SplitsLogicalNodeNames) {
    model::IedModel model;
    auto& ld = model.logicalDevice("IEDxLD0");
    ld.logicalNode("LLN0");
    ld.logicalNode("Q0XCBR12");
    ld.logicalNode("MMXU1");
    SclWriteOptions options;
    options.iedName = "IEDx";
    const auto document = parsed(writeScl(model, options));
    const pugi::xml_node device = document.select_node("//LDevice").node();
    EXPECT_STREQ(device.attribute("inst").value(), "LD0");
    EXPECT_STREQ(device.child("LN0").attribute("lnClass").value(), "LLN0");
    const pugi::xml_node xcbr = device.find_child_by_attribute("LN", "lnClass", "XCBR");
    EXPECT_STREQ(xcbr.attribute("prefix").value(), "Q0");
    EXPECT_STREQ(xcbr.attribute("inst").value(), "12");
    EXPECT_FALSE(device.find_child_by_attribute("LN", "lnClass", "MMXU").attribute("prefix"));
}

}  // namespace
}  // namespace relvaro::scl
