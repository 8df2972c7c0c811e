/*
 * Turns MMS values and type descriptions into text and JSON, and parses command-line text back
 * into a value. valueText and valueJson walk structures and arrays recursively. They follow a
 * TypeSpecification when it names every component, and valueText passes a ValueContext (type,
 * attribute name, holder name) down so that leaves can be named by the attribute they are, such as
 * enumerations, double positions, quality and option bit strings. contextOf builds that context
 * from a reference, and holderName steps over the control services Oper, SBOw and Cancel.
 * specificationText describes a server-side type, and printableText escapes control bytes and
 * invalid UTF-8 in any text printed.
 */
#include "tools/relvaro-cli/value_format.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <iterator>
#include <vector>

#include "server/ValueText.h"
#include "tools/relvaro-cli/cli_context.h"

namespace relvaro::cli {

namespace {

// Gives two lowercase hex digits per octet, high nibble first: octets 0x0A 0xFF give "0aff", and
// an empty octet string gives "".
std::string hex(const MmsValue* value) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    const std::uint8_t* octets = MmsValue_getOctetStringBuffer(value);
    for (int i = 0; i < MmsValue_getOctetStringSize(value); ++i) {
        text += digits[octets[i] >> 4];
        text += digits[octets[i] & 0xf];
    }
    return text;
}

// Gives one character per bit, in index order: a 3-bit string with only bit 0 set gives "100".
std::string bits(const MmsValue* value) {
    std::string text;
    for (int i = 0; i < MmsValue_getBitStringSize(value); ++i) text += MmsValue_getBitStringBit(value, i) ? '1' : '0';
    return text;
}

// A single-precision number as the shortest decimal that reads back as it (1.2, not
// 1.2000000476837158); a double as it is.
double jsonNumber(const MmsValue* value) {
    const double number = MmsValue_toDouble(value);
    // An exponent width other than 8 is not single precision, so the double is returned unchanged.
    if (MmsValue_getFloatExponentWidth(value) != 8) return number;
    const float single = MmsValue_toFloat(value);
    char text[32];
    // Tries 6, 7, then 8 significant digits and keeps the first that reads back as the same float;
    // 1.2f already round-trips at 6 digits. If none does, the exact double value of the float is
    // returned.
    for (int digits = 6; digits < 9; ++digits) {
        std::snprintf(text, sizeof text, "%.*g", digits, static_cast<double>(single));
        if (std::strtof(text, nullptr) == single) return std::strtod(text, nullptr);
    }
    return number;
}

// --- names of values whose attribute tells their type --------------------------------------

int bitsValue(const MmsValue* value) {  // the first bit the most significant
    // Reads the bits as a binary number with bit 0 highest, so bits 1,0 give 2. Here it is used
    // only on 2-bit strings, so the result is 0..3 and indexes the four-entry tables in namedLeaf.
    int number = 0;
    for (int i = 0; i < MmsValue_getBitStringSize(value); ++i)
        number = number * 2 + (MmsValue_getBitStringBit(value, i) ? 1 : 0);
    return number;
}

// The names of the bits set, joined by '+'; "none" when none is.
std::string setBits(const MmsValue* value, std::initializer_list<const char*> names) {
    // Bits beyond the names list come out as "bitN", and names beyond the string's size are
    // skipped. For example, TrgOps with bits 1 and 5 set gives "dchg+gi".
    std::string text;
    int bit = 0;
    for (const char* name : names) {
        if (bit < MmsValue_getBitStringSize(value) && MmsValue_getBitStringBit(value, bit))
            text += (text.empty() ? "" : "+") + std::string(name);
        ++bit;
    }
    for (; bit < MmsValue_getBitStringSize(value); ++bit)
        if (MmsValue_getBitStringBit(value, bit)) text += (text.empty() ? "bit" : "+bit") + std::to_string(bit);
    return text.empty() ? "none" : text;
}

// Validity, then the detail bits set: "good", "invalid (failure, old-data)", "good (test)".
std::string qualityText(const MmsValue* value) {
    static const char* const kValidity[] = {"good", "invalid", "reserved", "questionable"};
    static const char* const kDetail[] = {"overflow",    "out-of-range", "bad-reference",   "oscillatory",
                                          "failure",     "old-data",     "inconsistent",    "inaccurate",
                                          "substituted", "test",         "operator-blocked"};
    // Bits 0 and 1 form a two-bit index 0..3, so kValidity always has an entry: bit 1 alone gives
    // 1, "invalid".
    const int validity = (MmsValue_getBitStringBit(value, 0) ? 2 : 0) + (MmsValue_getBitStringBit(value, 1) ? 1 : 0);
    std::string details;
    for (int bit = 2; bit < MmsValue_getBitStringSize(value); ++bit) {
        if (!MmsValue_getBitStringBit(value, bit)) continue;
        // Detail bits from 2 upward map to kDetail[bit - 2]: bit 6 gives "failure". Bits past the
        // table print as "bitN", though the 13-bit strings namedLeaf passes have exactly the 11
        // named detail bits.
        const std::size_t index = static_cast<std::size_t>(bit - 2);
        details += (details.empty() ? "" : ", ") +
                   (index < std::size(kDetail) ? std::string(kDetail[index]) : "bit" + std::to_string(bit));
    }
    return kValidity[validity] + (details.empty() ? "" : " (" + details + ")");
}

struct Literal {
    int value;
    const char* name;
};

// An enumeration's literals, by what the attribute is: (name, parent) with "" as any.
struct Enumeration {
    // An empty name stands for the usual value attributes stVal, ctlVal and subVal, and an empty
    // parent matches any parent.
    const char* name;
    const char* parent;
    std::vector<Literal> literals;
};

// Searched in order, and the first entry whose name and parent match decides, even when the number
// has no literal there.
const Enumeration kEnumerations[] = {
    {"ctlModel",
     "",
     {{0, "status-only"},
      {1, "direct-with-normal-security"},
      {2, "sbo-with-normal-security"},
      {3, "direct-with-enhanced-security"},
      {4, "sbo-with-enhanced-security"}}},
    {"sboClass", "", {{0, "operate-once"}, {1, "operate-many"}}},
    {"orCat",
     "",
     {{0, "not-supported"},
      {1, "bay-control"},
      {2, "station-control"},
      {3, "remote-control"},
      {4, "automatic-bay"},
      {5, "automatic-station"},
      {6, "automatic-remote"},
      {7, "maintenance"},
      {8, "process"}}},
    {"", "Beh", {{1, "on"}, {2, "on-blocked"}, {3, "test"}, {4, "test/blocked"}, {5, "off"}}},
    {"", "Mod", {{1, "on"}, {2, "on-blocked"}, {3, "test"}, {4, "test/blocked"}, {5, "off"}}},
    {"stVal", "Health", {{1, "ok"}, {2, "warning"}, {3, "alarm"}}},
    {"dirGeneral", "", {{0, "unknown"}, {1, "forward"}, {2, "backward"}, {3, "both"}}},
    {"dirPhsA", "", {{0, "unknown"}, {1, "forward"}, {2, "backward"}}},
    {"dirPhsB", "", {{0, "unknown"}, {1, "forward"}, {2, "backward"}}},
    {"dirPhsC", "", {{0, "unknown"}, {1, "forward"}, {2, "backward"}}},
    {"dirNeut", "", {{0, "unknown"}, {1, "forward"}, {2, "backward"}}},
    {"multiplier", "", {{-24, "y"}, {-21, "z"}, {-18, "a"}, {-15, "f"},  {-12, "p"}, {-9, "n"}, {-6, "u"},
                        {-3, "m"},  {-2, "c"},  {-1, "d"},  {0, "none"}, {1, "da"},  {2, "h"},  {3, "k"},
                        {6, "M"},   {9, "G"},   {12, "T"},  {15, "P"},   {18, "E"},  {21, "Z"}, {24, "Y"}}},
    {"SIUnit", "", {{1, "none"},      {2, "m"},      {3, "kg"},    {4, "s"},      {5, "A"},     {6, "K"},
                    {7, "mol"},       {8, "cd"},     {9, "deg"},   {10, "rad"},   {11, "sr"},   {21, "Gy"},
                    {22, "Bq"},       {23, "degC"},  {24, "Sv"},   {25, "F"},     {26, "C"},    {27, "S"},
                    {28, "H"},        {29, "V"},     {30, "ohm"},  {31, "J"},     {32, "N"},    {33, "Hz"},
                    {34, "lx"},       {35, "Lm"},    {36, "Wb"},   {37, "T"},     {38, "W"},    {39, "Pa"},
                    {41, "m2"},       {42, "m3"},    {43, "m/s"},  {44, "m/s2"},  {45, "m3/s"}, {46, "m/m3"},
                    {47, "M"},        {48, "kg/m3"}, {49, "m2/s"}, {50, "W/m K"}, {51, "J/K"},  {52, "ppm"},
                    {53, "1/s"},      {54, "rad/s"}, {61, "VA"},   {62, "W"},     {63, "VAr"},  {64, "phi"},
                    {65, "cos(phi)"}, {66, "Vs"},    {67, "V2"},   {68, "As"},    {69, "A2"},   {70, "A2t"},
                    {71, "VAh"},      {72, "Wh"},    {73, "VArh"}, {74, "V/Hz"},  {75, "Hz/s"}}},
};

// A leaf's name where its attribute tells its type; nullopt where it does not.
std::optional<std::string> namedLeaf(const MmsValue* value, const ValueContext& context) {
    const std::string& name = context.name;
    switch (MmsValue_getType(value)) {
        case MMS_BIT_STRING: {
            const int size = MmsValue_getBitStringSize(value);
            // A 2-bit stVal or subVal is read as a double position: bits 1,0 give value 2, "on".
            if (size == 2 && (name == "stVal" || name == "subVal")) {
                static const char* const kDbpos[] = {"intermediate", "off", "on", "bad"};
                return kDbpos[bitsValue(value)];
            }
            if (size == 2 && name == "ctlVal") {
                static const char* const kTcmd[] = {"stop", "lower", "higher", "reserved"};
                return kTcmd[bitsValue(value)];
            }
            // Quality is recognised only at 13 bits, so every detail bit has a name in
            // qualityText.
            if (size == 13 && (name == "q" || name == "subQ")) return qualityText(value);
            if (name == "Check") return setBits(value, {"synchrocheck", "interlock-check"});
            if (name == "TrgOps" || name == "trgOps")
                return setBits(value, {"reserved", "dchg", "qchg", "dupd", "period", "gi"});
            if (name == "OptFlds")
                return setBits(value, {"reserved", "seqNum", "timeStamp", "reasonCode", "dataSet", "dataRef", "bufOvfl",
                                       "entryID", "configRef", "segmentation"});
            return std::nullopt;
        }
        case MMS_INTEGER: {
            const std::int64_t number = MmsValue_toInt64(value);
            // For example, stVal 3 under Mod skips the Beh entry on its parent and gives "test",
            // while stVal 3 under Health passes Beh and Mod and gives "alarm". A matched entry
            // without the number gives nullopt, and no later entries are tried.
            for (const Enumeration& enumeration : kEnumerations) {
                const bool named = *enumeration.name != '\0' ? name == enumeration.name
                                                             : name == "stVal" || name == "ctlVal" || name == "subVal";
                if (!named || (*enumeration.parent != '\0' && context.parent != enumeration.parent)) continue;
                for (const Literal& literal : enumeration.literals)
                    if (literal.value == number) return std::string(literal.name);
                return std::nullopt;
            }
            return std::nullopt;
        }
        default: return std::nullopt;
    }
}

// Whether the type names every component of a structure value.
bool namesComponents(const MmsValue* value, const mms::TypeSpecification* type) {
    // Names are used only when the type is a structure with exactly one named component per value
    // element. A count mismatch or any unnamed component falls back to unnamed output.
    if (type == nullptr || type->type != MMS_STRUCTURE ||
        type->elements.size() != static_cast<std::size_t>(MmsValue_getArraySize(value)))
        return false;
    for (const auto& element : type->elements)
        if (element.name.empty()) return false;
    return true;
}

// The type of an array's elements; null when not known.
const mms::TypeSpecification* elementType(const mms::TypeSpecification* type) {
    // The first element of an array type stands for every element.
    return type != nullptr && type->type == MMS_ARRAY && !type->elements.empty() ? &type->elements.front() : nullptr;
}

}  // namespace

// For a control service the data object holding it is the holder, so the holder of ctlVal under
// Pos.Oper is Pos. Without a parent the service name itself is kept.
std::string holderName(const std::string& name, const std::string& parent) {
    const bool service = name == "Oper" || name == "SBOw" || name == "Cancel";
    return service && !parent.empty() ? parent : name;
}

// Drops the device part before '/', takes the last dot-separated name as the attribute, and uses
// the one or two names before it for the holder. For example, "LD/CSWI1.Pos.Oper.ctlVal" gives the
// name ctlVal, the names Oper then Pos above it, and the parent Pos.
ValueContext contextOf(const std::string& reference, const mms::TypeSpecification* type) {
    ValueContext context{type, {}, {}};
    const auto slash = reference.find('/');
    const std::string path = slash == std::string::npos ? reference : reference.substr(slash + 1);
    const auto last = path.rfind('.');
    // A node alone, or a path starting with '.', leaves name and parent empty.
    if (last == std::string::npos || last == 0) return context;  // a node alone
    context.name = path.substr(last + 1);
    std::vector<std::string> above;  // the names before it, nearest first
    // At most two names are collected: the nearest one, and the one before it that holderName
    // needs when the nearest is a service.
    for (auto end = last; end != std::string::npos && end > 0 && above.size() < 2;) {
        const auto start = path.rfind('.', end - 1);
        above.push_back(path.substr(start == std::string::npos ? 0 : start + 1,
                                    start == std::string::npos ? end : end - start - 1));
        end = start;
    }
    if (!above.empty()) context.parent = holderName(above[0], above.size() > 1 ? above[1] : "");
    return context;
}

std::optional<mms::TypeSpecification> fetchType(client::ClientConnection& connection, const std::string& reference,
                                                FunctionalConstraint fc) {
    auto described = connection.variableSpecification(reference, fc);
    // Any failed request gives nullopt; the caller learns no reason.
    if (!described.ok()) return std::nullopt;
    return std::move(described.value);
}

std::string valueText(const MmsValue* value, const ValueContext& context) {
    if (value == nullptr) return "";
    switch (MmsValue_getType(value)) {
        case MMS_STRUCTURE:
        case MMS_ARRAY: {
            // In a named structure each component takes its own type and name, and the holder of
            // this value becomes the component's parent. Otherwise every element keeps this
            // value's name and parent, typed by the array element type, which is null for a
            // structure type.
            const bool named = namesComponents(value, context.type);
            const mms::TypeSpecification* elements = elementType(context.type);
            std::string text = "{";
            for (int i = 0; i < MmsValue_getArraySize(value); ++i) {
                if (i > 0) text += ", ";
                ValueContext inner{elements, context.name, context.parent};  // an array's element
                if (named) {
                    const auto& component = context.type->elements[static_cast<std::size_t>(i)];
                    // For example, an Oper structure under Pos passes the parent Pos to its
                    // ctlVal, so a 2-bit ctlVal is then named as a step command.
                    inner = {&component, component.name, holderName(context.name, context.parent)};
                    text += component.name + ": ";
                }
                text += valueText(MmsValue_getElement(value, i), inner);
            }
            return text + "}";
        }
        case MMS_OCTET_STRING: return hex(value);
        case MMS_BINARY_TIME: return isoUtc(MmsValue_getBinaryTimeAsUtcMs(value));
        case MMS_DATA_ACCESS_ERROR: return "<error: " + accessErrorText(MmsValue_getDataAccessError(value)) + ">";
        default:
            // Leaves whose attribute names nothing are rendered by RenderValue.
            if (auto named = namedLeaf(value, context)) return *named;
            return RenderValue(value);
    }
}

// Unlike valueText, this never names leaves by their attribute; only structure components get
// their names, as object keys.
nlohmann::json valueJson(const MmsValue* value, const mms::TypeSpecification* type) {
    if (value == nullptr) return nullptr;
    switch (MmsValue_getType(value)) {
        case MMS_STRUCTURE:
            if (namesComponents(value, type)) {
                auto components = nlohmann::json::object();
                for (int i = 0; i < MmsValue_getArraySize(value); ++i) {
                    const auto& component = type->elements[static_cast<std::size_t>(i)];
                    components[component.name] = valueJson(MmsValue_getElement(value, i), &component);
                }
                return components;
            }
            // A structure whose type does not name every component is output as an array of its
            // elements.
            [[fallthrough]];
        case MMS_ARRAY: {
            const mms::TypeSpecification* elements = elementType(type);
            auto array = nlohmann::json::array();
            for (int i = 0; i < MmsValue_getArraySize(value); ++i)
                array.push_back(valueJson(MmsValue_getElement(value, i), elements));
            return array;
        }
        case MMS_BOOLEAN: return MmsValue_getBoolean(value);
        case MMS_BIT_STRING: return bits(value);
        case MMS_INTEGER: return MmsValue_toInt64(value);
        case MMS_UNSIGNED: return MmsValue_toUint32(value);
        case MMS_FLOAT: return jsonNumber(value);
        case MMS_OCTET_STRING: return hex(value);
        case MMS_VISIBLE_STRING:
        case MMS_STRING: {
            const char* text = MmsValue_toString(value);
            // A null string from the library becomes "".
            return text != nullptr ? text : "";
        }
        case MMS_UTC_TIME: return isoUtc(MmsValue_getUtcTimeInMs(value));
        case MMS_BINARY_TIME: return isoUtc(MmsValue_getBinaryTimeAsUtcMs(value));
        case MMS_DATA_ACCESS_ERROR: return {{"error", accessErrorText(MmsValue_getDataAccessError(value))}};
        default: return nullptr;
    }
}

std::string typeName(MmsType type) {
    switch (type) {
        case MMS_ARRAY: return "array";
        case MMS_STRUCTURE: return "structure";
        case MMS_BOOLEAN: return "boolean";
        case MMS_BIT_STRING: return "bit-string";
        case MMS_INTEGER: return "integer";
        case MMS_UNSIGNED: return "unsigned";
        case MMS_FLOAT: return "float";
        case MMS_OCTET_STRING: return "octet-string";
        case MMS_VISIBLE_STRING: return "visible-string";
        case MMS_GENERALIZED_TIME: return "generalized-time";
        case MMS_BINARY_TIME: return "binary-time";
        case MMS_BCD: return "bcd";
        case MMS_OBJ_ID: return "object-id";
        case MMS_STRING: return "mms-string";
        case MMS_UTC_TIME: return "utc-time";
        case MMS_DATA_ACCESS_ERROR: return "access-error";
    }
    // Any type value not listed above reads as "unknown".
    return "unknown";
}

namespace {

// A structure's components with their types, "{mag: structure{f: float(32)}, ...}"; "" for any
// other type.
std::string componentsText(MmsVariableSpecification* type) {
    // Components with a null specification are left out. A separator is added only once the text
    // holds more than the opening brace, so a structure with no components gives "{}".
    if (MmsVariableSpecification_getType(type) != MMS_STRUCTURE) return "";
    std::string text = "{";
    for (int i = 0; i < MmsVariableSpecification_getSize(type); ++i) {
        MmsVariableSpecification* component = MmsVariableSpecification_getChildSpecificationByIndex(type, i);
        if (component == nullptr) continue;
        if (text.size() > 1) text += ", ";
        const char* name = MmsVariableSpecification_getName(component);
        text +=
            std::string(name != nullptr ? name : "") + ": " + specificationText(component) + componentsText(component);
    }
    return text + "}";
}

}  // namespace

std::string specificationText(MmsVariableSpecification* type) {
    const MmsType kind = MmsVariableSpecification_getType(type);
    const int size = MmsVariableSpecification_getSize(type);
    switch (kind) {
        case MMS_ARRAY: {
            // The elements are no nodes of the tree: their type goes with the array's.
            MmsVariableSpecification* element = MmsVariableSpecification_getArrayElementSpecification(type);
            // For example, "array[4] of structure{mag: structure{f: float(32)}}".
            return "array[" + std::to_string(size) + "]" +
                   (element != nullptr ? " of " + specificationText(element) + componentsText(element) : "");
        }
        case MMS_BIT_STRING:
        case MMS_INTEGER:
        case MMS_UNSIGNED:
        case MMS_FLOAT:
        case MMS_OCTET_STRING:
        case MMS_VISIBLE_STRING:
        // The size is printed without its sign, as in "float(32)" or "visible-string(64)".
        case MMS_STRING: return typeName(kind) + "(" + std::to_string(size < 0 ? -size : size) + ")";
        default: return typeName(kind);
    }
}

// The type name comes from the value itself, not from the context's type.
nlohmann::json describedValue(const MmsValue* value, const ValueContext& context) {
    return {{"type", typeName(MmsValue_getType(value))},
            {"value", valueJson(value, context.type)},
            {"text", valueText(value, context)}};
}

// Booleans are parsed here, case-insensitively; any text other than true/false, on/off or 1/0 ends
// the command with exit code 2. Types other than numbers and strings return false and leave the
// value untouched.
bool storeCommandLineText(MmsValue* value, const std::string& text) {
    const MmsType type = MmsValue_getType(value);
    if (type == MMS_BOOLEAN) {
        std::string lower = text;
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        for (const char* on : {"true", "on", "1"})
            if (lower == on) {
                MmsValue_setBoolean(value, true);
                return true;
            }
        for (const char* off : {"false", "off", "0"})
            if (lower == off) {
                MmsValue_setBoolean(value, false);
                return true;
            }
        throw CliError("'" + text + "' is not a boolean (true/false, on/off, 1/0)", 2);
    }
    if (type == MMS_INTEGER || type == MMS_UNSIGNED || type == MMS_FLOAT) {
        char* end = nullptr;
        errno = 0;
        // strtod rejects empty text, trailing characters and out-of-range numbers with exit code 2
        // before the text reaches StoreValueText. This only proves the text reads as a double; it
        // does not check the target type's range.
        std::strtod(text.c_str(), &end);
        if (text.empty() || *end != '\0' || errno == ERANGE) throw CliError("'" + text + "' is not a number", 2);
    }
    if (type != MMS_INTEGER && type != MMS_UNSIGNED && type != MMS_FLOAT && type != MMS_VISIBLE_STRING &&
        type != MMS_STRING)
        return false;
    return StoreValueText(value, text);
}

namespace {

// The length of the UTF-8 sequence at text[i] (1 to 4), or 0 when none starts there.
std::size_t utf8Length(std::string_view text, std::size_t i) {
    const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
    const unsigned char lead = byte(i);
    std::size_t length = 0;
    // ASCII is always a single byte.
    if (lead < 0x80) return 1;
    // Lead bytes C0, C1 and F5..FF start no sequence. A truncated sequence, or a following byte
    // outside the 10xxxxxx pattern, also gives 0.
    if (lead >= 0xC2 && lead <= 0xDF)
        length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF)
        length = 3;
    else if (lead >= 0xF0 && lead <= 0xF4)
        length = 4;
    else
        return 0;
    if (i + length > text.size()) return 0;
    for (std::size_t k = 1; k < length; ++k)
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
    return length;
}

}  // namespace

std::string printableText(std::string_view text, bool keepNewlines) {
    std::string out;
    out.reserve(text.size());
    const auto escape = [&](unsigned char c) {
        static constexpr char kHex[] = "0123456789abcdef";
        out += "\\x";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    };
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        const std::size_t length = utf8Length(text, i);
        // text[i + 1] is read only when length is 2, so the read stays inside the text.
        const bool c1 = length == 2 && c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0;
        if (c == '\n' && keepNewlines) {
            out += '\n';
        } else if (length == 0 || c < 0x20 || c == 0x7F) {
            escape(c);
        } else if (c1) {
            escape(c);
            escape(static_cast<unsigned char>(text[i + 1]));
        } else {
            out.append(text.substr(i, length));
        }
        // An invalid byte advances by one, so the byte after it is checked on its own.
        i += length == 0 ? 1 : length;
    }
    return out;
}

}  // namespace relvaro::cli
