// An IedModel with the logical nodes of the recorded type-discovery session: GGIO1 and LLN0 of
// the reference server's sample device, built from the types it described (whole-node answers,
// frames 15 and 17), every leaf with a zero value and the recorded type declared.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>

#include "iec61850/common/functional_constraints.h"
#include "iec61850/mms/mms_pdu.h"
#include "iec61850/mms/type_specification.h"
#include "iec61850/server/served_model.h"
#include "tests/support/test_support.h"

namespace relvaro::test {

// Both recordedTypesModel and ControlDevice place their logical nodes under this domain.
inline constexpr const char* kRecordedDomain = "simpleIOGenericIO";

inline mms::MmsValuePtr zeroValueOf(const mms::TypeSpecification& type) {
    // A negative size counts by its absolute value, so sizes -8 and 8 both give a bound of 8 for
    // bit and octet strings.
    const int bound = type.size < 0 ? -type.size : type.size;
    switch (type.type) {
        case MMS_BOOLEAN: return mms::MmsValuePtr(MmsValue_newBoolean(false));
        case MMS_BIT_STRING: return mms::MmsValuePtr(MmsValue_newBitString(bound));
        case MMS_INTEGER: return mms::MmsValuePtr(MmsValue_newIntegerFromInt32(0));
        case MMS_UNSIGNED: return mms::MmsValuePtr(MmsValue_newUnsignedFromUint32(0));
        // An exponent width of 8 makes a single-precision float; any other width makes a double.
        case MMS_FLOAT: return mms::MmsValuePtr(type.exponentWidth == 8 ? MmsValue_newFloat(0) : MmsValue_newDouble(0));
        // The octet string starts with size octets when size is positive and with none otherwise,
        // and has room for up to bound octets.
        case MMS_OCTET_STRING: return mms::MmsValuePtr(MmsValue_newOctetString(type.size > 0 ? type.size : 0, bound));
        case MMS_VISIBLE_STRING: return mms::MmsValuePtr(MmsValue_newVisibleString(""));
        case MMS_STRING: return mms::MmsValuePtr(MmsValue_newMmsString(""));
        case MMS_UTC_TIME: return mms::MmsValuePtr(MmsValue_newUtcTime(0));
        // Size 4 selects the four-octet time-of-day form; any other size selects the form that
        // includes the date.
        case MMS_BINARY_TIME: return mms::MmsValuePtr(MmsValue_newBinaryTime(type.size == 4));
        // Any other type, such as an array, has no zero value, and the throw aborts building the
        // model.
        default: throw std::invalid_argument("no zero value for this type");
    }
}

// A structure becomes an inner node without a value, and its members get the same FC. A leaf gets
// a zero value and its recorded type declared, so the served type matches the recording.
inline void addAttribute(server::IedModel::Node& parent, const mms::TypeSpecification& type, FunctionalConstraint fc) {
    if (type.type == MMS_STRUCTURE) {
        server::IedModel::Node& node = parent.attribute(type.name, fc);
        for (const auto& member : type.elements) addAttribute(node, member, fc);
        return;
    }
    parent.attribute(type.name, fc, zeroValueOf(type)).declareType(type);
}

// The whole-node type of a recorded answer: one component per FC, each a structure of data objects.
inline void addLogicalNode(server::IedModel::Node& device, const std::string& name,
                           const mms::TypeSpecification& type) {
    server::IedModel::Node& ln = device.logicalNode(name);
    for (const auto& constraint : type.elements) {
        // Each component of the node type is named after an FC; a name fcFromName cannot resolve
        // throws.
        const auto fc = common::fcFromName(constraint.name);
        if (!fc) throw std::invalid_argument("no FC " + constraint.name);
        for (const auto& dataObject : constraint.elements) {
            server::IedModel::Node& object = ln.dataObject(dataObject.name);
            for (const auto& attribute : dataObject.elements) addAttribute(object, attribute, *fc);
        }
    }
}

inline mms::TypeSpecification recordedType(const std::string& file, int frame) {
    // recordedFrame throws for an absent frame. A frame that does not decode as a
    // getVariableAccessAttributes response throws here.
    const auto pdu = recordedFrame(file, frame);
    const auto decoded = mms::decodePdu(pdu);
    const auto attributes =
        decoded ? mms::decodeGetVariableAccessAttributesResponse(decoded->serviceElement) : std::nullopt;
    if (!attributes) throw std::runtime_error("no type in " + file + " " + std::to_string(frame));
    return attributes->type;
}

inline std::shared_ptr<server::IedModel> recordedTypesModel() {
    auto model = std::make_shared<server::IedModel>();
    server::IedModel::Node& device = model->logicalDevice(kRecordedDomain);
    // Each call builds a new model: LLN0 from frame 17 and GGIO1 from frame 15.
    addLogicalNode(device, "LLN0", recordedType("typedisc-mms", 17));
    addLogicalNode(device, "GGIO1", recordedType("typedisc-mms", 15));
    return model;
}

}  // namespace relvaro::test
