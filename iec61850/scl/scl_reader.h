// Reading SCL files (ICD, CID, IID, SCD, SED; editions 1 and 2) into the model the server
// serves: one IED's access point, with its logical devices and nodes instantiated from the
// DataTypeTemplates, initial values from DOI / SDI / DAI Val, data sets, report control blocks
// and control models.
//
// What cannot be served is refused with one line: FILE:LINE: reason. Reading never crashes,
// whatever the file holds.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "iec61850/model/ied_model.h"

namespace relvaro::scl {

struct SclError {
    std::string file;
    int line = 0;  // 0: no place in the file (e.g. it cannot be read)
    std::string reason;

    std::string text() const;  // "FILE:LINE: reason" ("FILE: reason" without a line)
};

struct SclAccessPoint {
    std::string name;
    std::string ipAddress;  // from Communication (ConnectedAP / Address / P type="IP"); "" when none
};

struct SclIed {
    std::string name;
    std::vector<SclAccessPoint> accessPoints;  // those that serve (Server or ServerAt)
};

struct SclIedList {
    std::vector<SclIed> ieds;
    std::optional<SclError> error;
};

struct SclModel {
    std::shared_ptr<model::IedModel> model;  // null on error
    std::string iedName, apName;             // what was loaded
    std::optional<SclError> error;
};

// The IEDs of a file, in file order.
SclIedList listIeds(const std::filesystem::path& file);
SclIedList listIedsText(std::string_view text, const std::string& fileName);

// The model of one IED's access point. No IED name: the file's only IED (several are refused,
// naming them); no access point name: the IED's first that serves.
SclModel loadScl(const std::filesystem::path& file, const std::string& iedName = {}, const std::string& apName = {});
// The same from text in memory; fileName names it in errors.
SclModel loadSclText(std::string_view text, const std::string& fileName, const std::string& iedName = {},
                     const std::string& apName = {});

}  // namespace relvaro::scl
