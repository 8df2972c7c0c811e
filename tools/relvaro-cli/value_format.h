// Values and types as relvaro-cli prints them: text as the window shows it (composite values in
// braces), and JSON with the value in its natural JSON form.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "iec61850/client/client_connection.h"
#include "iec61850/mms/type_specification.h"
#include "mms_value.h"
#include "mms_variable_specification.h"

namespace relvaro::cli {

// A value the client library handed over.
using OwnedValue = std::unique_ptr<MmsValue, decltype(&MmsValue_delete)>;

// What is known of a value besides itself: its type as the server describes it (component names,
// element types; null when the server did not describe it), and the attribute's name with the
// name above it ("stVal" of "Pos"), which tell a Dbpos, a Quality and the enumerations apart.
struct ValueContext {
    const mms::TypeSpecification* type = nullptr;
    std::string name;
    std::string parent;
};

// What holds the attributes below `name` (itself below `parent`) as far as their names go: the
// data object for a control service's (ctlVal of Mod.Oper is Mod's), else name itself.
std::string holderName(const std::string& name, const std::string& parent);

// The context of the value of "LD/LN.DO.DA" (name "DA", parent "DO") with its type.
ValueContext contextOf(const std::string& reference, const mms::TypeSpecification* type = nullptr);

// The type the server describes for the reference; nullopt when it describes none (its values
// are then shown without names).
std::optional<mms::TypeSpecification> fetchType(client::ClientConnection& connection, const std::string& reference,
                                                FunctionalConstraint fc);

// The window's rendering for what it renders, except where the context names the value: a
// structure as {name: value, ...}, a Dbpos (on, off, intermediate, bad), a Tcmd, a Quality (good,
// or its validity with the detail bits set: "invalid (failure, old-data)"), OptFlds, TrgOps and
// Check by their set bits ("dchg+qchg+gi", "none"), and the enumerations whose attribute tells
// their type (ctlModel, orCat, sboClass, Beh and Mod, Health, dirGeneral, SIUnit, multiplier).
// Braces around the elements of an array or a structure of unknown names, hex for an octet
// string, ISO 8601 UTC for a binary time, "<error: ...>" for an access error.
std::string valueText(const MmsValue* value, const ValueContext& context = {});

// Text that came from the network (names above all), safe to print on a terminal: control
// characters (C0, DEL, C1) and bytes that are no UTF-8 as \xHH, the rest as it came (a path's
// backslashes too). With keepNewlines, '\n' stays (text of several lines).
std::string printableText(std::string_view text, bool keepNewlines = false);

// boolean, number, string; a bit string as its bits ("0100"), an octet string as hex, a time as
// ISO 8601 UTC, an array as a JSON array, a structure as an object keyed by its components'
// names (a JSON array where the type does not name them), an access error as {"error": "..."}.
nlohmann::json valueJson(const MmsValue* value, const mms::TypeSpecification* type = nullptr);

// "boolean", "bit-string", "integer", "unsigned", "float", "octet-string", "visible-string",
// "mms-string", "utc-time", "binary-time", "structure", "array", "access-error", ...
std::string typeName(MmsType type);

// A type as the server describes it, with its size: "integer(32)", "float(32)",
// "visible-string(255)", "bit-string(13)", "structure", "array[3]".
std::string specificationText(MmsVariableSpecification* type);

// {"type": ..., "value": ..., "text": ...} of one value: value as valueJson (raw bits, numbers),
// text as valueText (named).
nlohmann::json describedValue(const MmsValue* value, const ValueContext& context = {});

// Text into `value` (of the attribute's type) as the command line takes it, stricter than the
// window: nothing is sent that the text does not say. A boolean is true/false, on/off or 1/0 in
// any case, a number must be all number (an integer keeps the window's truncation). Throws
// CliError (status 2) for text that is no value of the type; false for a type not given as text.
bool storeCommandLineText(MmsValue* value, const std::string& text);

}  // namespace relvaro::cli
