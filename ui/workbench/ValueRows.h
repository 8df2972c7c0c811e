// A logical node's values as table rows: the node's type (one structure per functional
// constraint) walked together with the values read for it, one row per attribute, each showing
// the quality and time stamp of its data object.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QString>

#include "iec61850/mms/mms_pdu.h"
#include "iec61850/mms/type_specification.h"
#include "iec61850_common.h"

namespace workbench {

struct AttributeRow {
    QString reference;  // "LD/LN.DO.DA"
    FunctionalConstraint fc = IEC61850_FC_NONE;
    QString type;
    QString value;
    QString quality;                // of the data object (its q under the same FC); empty without one
    QString time;                   // of the data object (its t), local time
    std::optional<double> number;   // numeric attributes: their value, for trends
    relvaro::mms::MmsValuePtr raw;  // the value as read (a template for writes); null when not read
};

// Rows of every attribute of one FC structure of node "LD/LN"; values may be null (not read).
// At most maxRows rows are added.
void appendRows(const std::string& nodeReference, FunctionalConstraint fc, const relvaro::mms::TypeSpecification& type,
                const MmsValue* values, std::vector<AttributeRow>& rows, std::size_t maxRows);

// Whether an FC holds control blocks (RP, BR, LG, GO, GS, MS, US) rather than data attributes.
bool IsControlBlockFc(const std::string& fc);

// The type's name as engineers know it: BOOLEAN, INT32, FLOAT32, Quality, Timestamp, VisString255...
QString TypeText(const relvaro::mms::TypeSpecification& type);
// The value in words: booleans true/false, quality decoded, times in local time, a server's
// data-access error named; other types as the write dialog shows them.
QString ValueText(const MmsValue* value, const std::string& attributeName = {});
// The value as a number for a trend, when it is one (booleans 0 and 1).
std::optional<double> NumberOf(const MmsValue* value);
// Local time with milliseconds, from ms since 1970 UTC.
QString LocalTimeText(qint64 msSinceEpoch);

}  // namespace workbench

namespace workbench {

// A whole value in one line: a structure's leaves as "name=value" (names from type when it
// matches, positions otherwise), an array's elements in brackets. reference: the value's object
// reference, whose last name tells a quality ("….q") when no type does.
QString CompactText(const MmsValue* value, const relvaro::mms::TypeSpecification* type, const QString& reference = {});
// "LD/LN.DO.DA[FC]" split into the reference and the FC's name (empty without one).
std::pair<QString, QString> SplitFcReference(const QString& member);
// The first numeric leaf of a value (stVal, mag.f, ...), for a trend.
std::optional<double> FirstNumber(const MmsValue* value);

}  // namespace workbench
