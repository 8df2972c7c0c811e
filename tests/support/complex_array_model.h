// The model of the recorded alternate-access session: testComplexArray/MHAI1.HA.phsAHar[MX],
// an array of 16 CMV holding the values of the recorded whole-array answer (frame 11).
#pragma once

#include <stdexcept>
#include <utility>
#include <vector>

#include "iec61850/mms/mms_pdu.h"
#include "iec61850/mms/type_specification.h"
#include "iec61850/server/served_model.h"
#include "tests/support/test_support.h"

namespace relvaro::test {

// The item joins node, constraint, data object and attribute with $, the same path that
// addComplexArray builds.
inline constexpr const char* kComplexArrayDomain = "testComplexArray";
inline constexpr const char* kComplexArrayItem = "MHAI1$MX$HA$phsAHar";

// The declared type has 16 elements. Each is an unnamed CMV structure: cVal holding mag and ang,
// each with one 32-bit float f, then quality q and time t.
inline mms::TypeSpecification harmonicsType() {
    // Leaves size and exponent width at their defaults; f and q set them afterwards.
    const auto named = [](MmsType type, const char* name, std::vector<mms::TypeSpecification> elements = {}) {
        mms::TypeSpecification spec;
        spec.type = type;
        spec.name = name;
        spec.elements = std::move(elements);
        return spec;
    };
    mms::TypeSpecification f = named(MMS_FLOAT, "f");
    f.size = 32;
    f.exponentWidth = 8;
    mms::TypeSpecification q = named(MMS_BIT_STRING, "q");
    q.size = 13;
    const auto cmv =
        named(MMS_STRUCTURE, "",
              {named(MMS_STRUCTURE, "cVal", {named(MMS_STRUCTURE, "mag", {f}), named(MMS_STRUCTURE, "ang", {f})}), q,
               named(MMS_UTC_TIME, "t")});
    mms::TypeSpecification harmonics = named(MMS_ARRAY, "phsAHar", {cmv});
    harmonics.size = 16;
    return harmonics;
}

// The recorded whole array, as the reference server answered it.
inline mms::MmsValuePtr recordedHarmonics() {
    // Takes the single result of the read answer at frame 11; any other count throws instead of
    // building the model without a value.
    auto whole = mms::decodeReadResponse(mms::decodePdu(recordedFrame("altaccess-mms", 11))->serviceElement);
    if (!whole || whole->size() != 1) throw std::runtime_error("altaccess-mms frame 11 is no single read result");
    return std::move((*whole)[0]);
}

// Adds MHAI1.HA.phsAHar under FC MX with the recorded values, then calls declareType with
// harmonicsType on what attribute returns.
inline void addComplexArray(server::IedModel& model) {
    server::IedModel::Node& device = model.logicalDevice(kComplexArrayDomain);
    model.logicalNode(device, "MHAI1")
        .dataObject("HA")
        .attribute("phsAHar", IEC61850_FC_MX, recordedHarmonics())
        .declareType(harmonicsType());
}

}  // namespace relvaro::test
