// Values and types as relvaro-cli prints them: text as the window shows it (composite values in
// braces), and JSON with the value in its natural JSON form.
#pragma once

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "mms_value.h"
#include "mms_variable_specification.h"

namespace relvaro::cli {

// A value the client library handed over.
using OwnedValue = std::unique_ptr<MmsValue, decltype(&MmsValue_delete)>;

// The window's rendering for what it renders; braces around the elements of a structure or an
// array, hex for an octet string, ISO 8601 UTC for a binary time, "<error: ...>" for an access
// error.
std::string valueText(const MmsValue* value);

// boolean, number, string; a bit string as its bits ("0100"), an octet string as hex, a time as
// ISO 8601 UTC, a structure or array as a JSON array, an access error as {"error": "..."}.
nlohmann::json valueJson(const MmsValue* value);

// "boolean", "bit-string", "integer", "unsigned", "float", "octet-string", "visible-string",
// "mms-string", "utc-time", "binary-time", "structure", "array", "access-error", ...
std::string typeName(MmsType type);

// A type as the server describes it, with its size: "integer(32)", "float(32)",
// "visible-string(255)", "bit-string(13)", "structure", "array[3]".
std::string specificationText(MmsVariableSpecification* type);

// {"type": ..., "value": ..., "text": ...} of one value.
nlohmann::json describedValue(const MmsValue* value);

// Text into `value` (of the attribute's type) as the command line takes it, stricter than the
// window: nothing is sent that the text does not say. A boolean is true/false, on/off or 1/0 in
// any case, a number must be all number (an integer keeps the window's truncation). Throws
// CliError (status 2) for text that is no value of the type; false for a type not given as text.
bool storeCommandLineText(MmsValue* value, const std::string& text);

}  // namespace relvaro::cli
