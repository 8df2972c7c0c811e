// Part of a variable, as an alternate access selects it: the steps followed through the
// variable's value, its type naming the components of structures.
#pragma once

#include <vector>

#include "iec61850/mms/mms_pdu.h"
#include "iec61850/mms/type_specification.h"

namespace relvaro::server {

// The part of value that steps select (a copy); null when they lead nowhere (no such component,
// an index beyond the array, a step into a simple value).
mms::MmsValuePtr selectPart(const MmsValue& value, const mms::TypeSpecification& type,
                            const std::vector<mms::AccessStep>& steps);

enum class PartWrite { Done, NoSuchPart, TypeInconsistent };
// Replaces the part of value that steps select with a copy of part, of the same type.
PartWrite replacePart(MmsValue& value, const mms::TypeSpecification& type, const std::vector<mms::AccessStep>& steps,
                      const MmsValue& part);

}  // namespace relvaro::server
