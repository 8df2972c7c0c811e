// Texts of model parts shared by the SCL writer and the model comparison: values, types and
// references.
#pragma once

#include <string>

#include "iec61850/mms/type_specification.h"
#include "mms_value.h"

namespace relvaro::scl {

// A value as SCL writes it in Val and as reports show it: true / false, decimal integers,
// floats in the shortest text that reads back to the same value, strings as they are, bit
// strings as their bits ("0110"), octet strings in hex, structures {a, b}, arrays [a, b].
std::string valueText(const MmsValue& value);

// A type in short: "BOOLEAN", "INT32", "INT8U", "FLOAT32", "VisString255", "Unicode255",
// "Octet64", "BitString13", "Timestamp", "BinaryTime6", "Struct{mag{f FLOAT32}}", "Array13 of ...".
std::string typeText(const mms::TypeSpecification& type);

// The IEC 61850 reference of an MMS variable: ("LD", "LN$FC$DO$DA") -> "LD/LN.DO.DA[FC]",
// ("LD", "LN") -> "LD/LN".
std::string referenceOf(const std::string& domain, const std::string& item);

}  // namespace relvaro::scl
