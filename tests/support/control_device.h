// The reference control device: GGIO1.SPCSO1..4 in the four control models, SPCSO9 direct
// with enhanced security whose operation always fails; sboTimeout 2 s. The CO structures are those the
// recorded server described; interlocking blocks every operation while `blocked` is set.
#pragma once

#include <atomic>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "iec61850/server/controls.h"
#include "tests/support/recorded_types_model.h"

namespace relvaro::test {

class ControlDevice : public server::IedModel {
public:
    ControlDevice() {
        Node& ggio = logicalNode(logicalDevice(kRecordedDomain), "GGIO1");
        const std::map<int, std::pair<int, int>> outputs{
            {1, {1, 13}}, {2, {2, 21}}, {3, {3, 29}}, {4, {4, 39}}, {9, {3, 49}}};
        for (const auto& [number, modelAndFrame] : outputs) {
            Node& output = ggio.dataObject("SPCSO" + std::to_string(number));
            output.attribute("stVal", IEC61850_FC_ST, mms::MmsValuePtr(MmsValue_newBoolean(false)));
            for (const auto& service : recordedType("controls-mms", modelAndFrame.second).elements)
                addAttribute(output, service, IEC61850_FC_CO);
            output.attribute("ctlModel", IEC61850_FC_CF,
                             mms::MmsValuePtr(MmsValue_newIntegerFromInt32(modelAndFrame.first)));
            output.attribute("sboTimeout", IEC61850_FC_CF, mms::MmsValuePtr(MmsValue_newUnsignedFromUint32(2000)));
        }
    }

    std::optional<server::AddCause> operate(const std::string& domain, const std::string& object,
                                            const MmsValue& ctlVal, bool test) override {
        if (object == "GGIO1$SPCSO9") return ADD_CAUSE_UNKNOWN;
        return IedModel::operate(domain, object, ctlVal, test);
    }
    bool interlocked(const std::string&, const std::string&, const MmsValue&) override { return blocked; }

    std::atomic<bool> blocked{false};  // set by tests while the server runs
};

}  // namespace relvaro::test
