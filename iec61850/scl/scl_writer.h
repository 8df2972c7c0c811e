// An IedModel written as an SCL file (IEC 61850-6, edition 2): Header, Communication (when an
// address is given), one IED with one access point and server, its logical devices and nodes,
// data sets, report control blocks, the configuration values (CF, DC, SP, SG, SE, EX) as DAI
// Val, and DataTypeTemplates built from the served types, each type written once however many
// nodes share it.
//
// What an online IED does not tell is chosen so that the file serves the same MMS names and
// types again: integers as INTn / INTnU of their width (no enumerations: their texts are not
// known), the common data class guessed from the attributes.
#pragma once

#include <string>

#include "iec61850/model/ied_model.h"

namespace relvaro::scl {

struct SclWriteOptions {
    // Empty: the longest prefix the device names share that leaves each a name of its own.
    std::string iedName;
    std::string accessPoint = "AP1";
    // IP address of the access point; empty: no Communication section.
    std::string ipAddress;
    std::string subNetwork = "SubNetwork1";
};

// The IED name writeScl takes when none is given.
std::string defaultIedName(const model::IedModel& model);

// The file's text (UTF-8). Read the model only while it is not being served.
std::string writeScl(const model::IedModel& model, const SclWriteOptions& options = {});

// Writes writeScl's text to path; false with the reason in error when the file cannot be written.
bool writeSclFile(const model::IedModel& model, const std::string& path, const SclWriteOptions& options,
                  std::string& error);

}  // namespace relvaro::scl
