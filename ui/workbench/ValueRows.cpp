/*
 * Turns a logical node's type specification and the values read for it into table rows and
 * one-line texts. appendRows takes each data object of one FC structure, records its q and t into
 * the shared Walk state, then walks down through structures and arrays until each leaf becomes one
 * AttributeRow with type text, value text, number and a cloned raw value. Type and value are
 * walked side by side by index, so a value that is missing or shaped differently gives rows with
 * empty value columns instead of ending the walk. The other helpers render types, values and local
 * times, split "[FC]" references and find numbers for trends.
 */
#include "ui/workbench/ValueRows.h"

#include <QDateTime>

#include "iec61850/common/functional_constraints.h"
#include "mms_value.h"
#include "server/ValueText.h"
#include "ui/workbench/WorkbenchTexts.h"

namespace workbench {

using relvaro::mms::TypeSpecification;

namespace {

// Passes the length explicitly, so the conversion does not depend on a terminating zero.
QString FromLocal8Bit(const std::string& text) {
    return QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size()));
}

// Returns an element only when the value exists, has the expected container type and the index is
// below its element count; otherwise null, which callers treat as not read. E.g. a structure of 3
// elements with index 3 gives null.
const MmsValue* ElementOf(const MmsValue* value, std::size_t index, MmsType expected) {
    if (!value || MmsValue_getType(value) != expected) return nullptr;
    if (index >= static_cast<std::size_t>(MmsValue_getArraySize(value))) return nullptr;
    return MmsValue_getElement(value, static_cast<int>(index));
}

// Recursion state for one data object: fc, quality and time are stamped onto every row. rows is
// the caller's vector, appended in place, and maxRows limits its total size over every call.
struct Walk {
    FunctionalConstraint fc;
    QString quality;
    QString time;
    std::vector<AttributeRow>& rows;
    std::size_t maxRows;

    void leaf(const QString& reference, const TypeSpecification& type, const MmsValue* value) {
        // The limit counts rows already in the vector, including those from earlier FC structures,
        // so it bounds the whole node and not one structure.
        if (rows.size() >= maxRows) return;
        AttributeRow row;
        row.reference = reference;
        row.fc = fc;
        row.type = TypeText(type);
        row.quality = quality;
        row.time = time;
        // A null value leaves value, number and raw empty; otherwise the row owns a clone, so it
        // outlives the read answer.
        if (value) {
            row.value = ValueText(value, type.name);
            row.number = NumberOf(value);
            row.raw.reset(MmsValue_clone(value));
        }
        rows.push_back(std::move(row));
    }

    // Structures recurse into each component with ".name" appended. Arrays recurse type.size times
    // with the single element type and "(i)" appended. Anything else, including an array type with
    // no element type, becomes one leaf. E.g. LD/LN.DO with an array of size 3 gives LD/LN.DO(0),
    // (1) and (2).
    void walk(const QString& reference, const TypeSpecification& type, const MmsValue* value) {
        if (rows.size() >= maxRows) return;
        if (type.type == MMS_STRUCTURE) {
            for (std::size_t i = 0; i < type.elements.size(); ++i) {
                const TypeSpecification& component = type.elements[i];
                // The value element is taken at the same index as the type component, so both must
                // list components in the same order.
                walk(reference + QLatin1Char('.') + QString::fromStdString(component.name), component,
                     ElementOf(value, i, MMS_STRUCTURE));
            }
        } else if (type.type == MMS_ARRAY && !type.elements.empty()) {
            // The count comes from the type's declared size and not from the value's length;
            // indices past the value's end give null elements and rows without values.
            for (int i = 0; i < type.size; ++i) {
                walk(reference + QStringLiteral("(%1)").arg(i), type.elements.front(),
                     ElementOf(value, static_cast<std::size_t>(i), MMS_ARRAY));
            }
        } else {
            leaf(reference, type, value);
        }
    }
};

// The data object's q and t under this FC, when it has them.
void ObjectQualityAndTime(const TypeSpecification& object, const MmsValue* value, QString& quality, QString& time) {
    // Cleared first, so an object without q or t does not inherit the previous object's stamps.
    quality.clear();
    time.clear();
    if (object.type != MMS_STRUCTURE) return;
    for (std::size_t i = 0; i < object.elements.size(); ++i) {
        const MmsValue* element = ElementOf(value, i, MMS_STRUCTURE);
        if (!element) continue;
        const TypeSpecification& component = object.elements[i];
        // Only a bit-string component named exactly "q", or a UTC-time component named exactly
        // "t", counts. If its value is missing the text stays empty.
        if (component.name == "q" && component.type == MMS_BIT_STRING) quality = ValueText(element, "q");
        if (component.name == "t" && component.type == MMS_UTC_TIME) time = ValueText(element, "t");
    }
}

}  // namespace

// Each element of the FC structure is one data object. Its q and t are set in the Walk before
// walking it, so every leaf under it carries them. A type that is not a structure adds no rows.
void appendRows(const std::string& nodeReference, FunctionalConstraint fc, const TypeSpecification& type,
                const MmsValue* values, std::vector<AttributeRow>& rows, std::size_t maxRows) {
    Walk walk{fc, {}, {}, rows, maxRows};
    const QString node = QString::fromStdString(nodeReference);
    if (type.type != MMS_STRUCTURE) return;
    for (std::size_t i = 0; i < type.elements.size(); ++i) {
        const TypeSpecification& object = type.elements[i];
        const MmsValue* value = ElementOf(values, i, MMS_STRUCTURE);
        ObjectQualityAndTime(object, value, walk.quality, walk.time);
        walk.walk(node + QLatin1Char('.') + QString::fromStdString(object.name), object, value);
    }
}

bool IsControlBlockFc(const std::string& fc) {
    return fc == "RP" || fc == "BR" || fc == "LG" || fc == "GO" || fc == "GS" || fc == "MS" || fc == "US";
}

// Sizes are shown by magnitude, e.g. an integer of size 32 gives INT32, and an unsigned one
// INT32U.
QString TypeText(const TypeSpecification& type) {
    const int size = type.size < 0 ? -type.size : type.size;
    switch (type.type) {
        case MMS_BOOLEAN: return QStringLiteral("BOOLEAN");
        case MMS_INTEGER: return QStringLiteral("INT%1").arg(size);
        case MMS_UNSIGNED: return QStringLiteral("INT%1U").arg(size);
        case MMS_FLOAT: return QStringLiteral("FLOAT%1").arg(size);
        case MMS_BIT_STRING:
            // A 13-bit string named "q" is called Quality, the same rule ValueText uses to decode
            // it.
            if (type.name == "q" && size == 13) return QStringLiteral("Quality");
            return QStringLiteral("BitString%1").arg(size);
        case MMS_UTC_TIME: return QStringLiteral("Timestamp");
        // Uses the signed size here: exactly 6 gives EntryTime, any other size TimeOfDay.
        case MMS_BINARY_TIME: return type.size == 6 ? QStringLiteral("EntryTime") : QStringLiteral("TimeOfDay");
        case MMS_VISIBLE_STRING: return QStringLiteral("VisString%1").arg(size);
        case MMS_STRING: return QStringLiteral("Unicode%1").arg(size);
        case MMS_OCTET_STRING: return QStringLiteral("Octet%1").arg(size);
        case MMS_ARRAY: return QStringLiteral("ARRAY[%1]").arg(size);
        case MMS_STRUCTURE: return QStringLiteral("STRUCT");
        default: return QStringLiteral("?");
    }
}

// fromMSecsSinceEpoch defaults to the local time zone, so the text is local time.
QString LocalTimeText(qint64 msSinceEpoch) {
    return QDateTime::fromMSecsSinceEpoch(msSinceEpoch).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
}

// Types with their own rendering return from the switch. Bit strings that are not a 13-bit "q",
// and every type not listed, fall through to RenderValue, read as local 8-bit text.
QString ValueText(const MmsValue* value, const std::string& attributeName) {
    if (!value) return {};
    switch (MmsValue_getType(value)) {
        case MMS_BOOLEAN: return MmsValue_getBoolean(value) ? QStringLiteral("true") : QStringLiteral("false");
        case MMS_BIT_STRING:
            if (attributeName == "q" && MmsValue_getBitStringSize(value) == 13)
                return QualityText(MmsValue_getBitStringAsInteger(value));
            break;
        case MMS_UTC_TIME: return LocalTimeText(static_cast<qint64>(MmsValue_getUtcTimeInMs(value)));
        case MMS_BINARY_TIME: return LocalTimeText(static_cast<qint64>(MmsValue_getBinaryTimeAsUtcMs(value)));
        case MMS_DATA_ACCESS_ERROR: return AccessErrorText(MmsValue_getDataAccessError(value));
        case MMS_OCTET_STRING: {
            const QByteArray bytes(reinterpret_cast<const char*>(MmsValue_getOctetStringBuffer(value)),
                                   MmsValue_getOctetStringSize(value));
            // Octet strings become space-separated lowercase hex pairs, e.g. bytes 0x01 0xAB give
            // "01 ab".
            return QString::fromLatin1(bytes.toHex(' '));
        }
        case MMS_STRUCTURE:
        // Containers show only their element count, e.g. "{3}", because appendRows gives their
        // leaves rows of their own.
        case MMS_ARRAY: return QStringLiteral("{%1}").arg(MmsValue_getArraySize(value));
        default: break;
    }
    return FromLocal8Bit(RenderValue(value));
}

// Integers are read as 64-bit values and unsigned ones as 32-bit values. Every other type,
// including strings and times, gives no number and so cannot be trended.
std::optional<double> NumberOf(const MmsValue* value) {
    if (!value) return std::nullopt;
    switch (MmsValue_getType(value)) {
        case MMS_BOOLEAN: return MmsValue_getBoolean(value) ? 1.0 : 0.0;
        case MMS_INTEGER: return static_cast<double>(MmsValue_toInt64(value));
        case MMS_UNSIGNED: return static_cast<double>(MmsValue_toUint32(value));
        case MMS_FLOAT: return MmsValue_toDouble(value);
        default: return std::nullopt;
    }
}

}  // namespace workbench

namespace workbench {

// For a leaf, the attribute name comes from the type, or else from the text after the last dot of
// reference, so ValueText can still spot a quality "q". A structure uses "name=" only when the
// type is a structure with exactly as many components as the value has elements; otherwise entries
// are positional. E.g. {stVal, q} gives "stVal=true; q=…", and a two-element array gives "[1, 2]".
// Nested calls pass no reference.
QString CompactText(const MmsValue* value, const TypeSpecification* type, const QString& reference) {
    if (!value) return {};
    const MmsType kind = MmsValue_getType(value);
    if (kind != MMS_STRUCTURE && kind != MMS_ARRAY) {
        if (type && !type->name.empty()) return ValueText(value, type->name);
        const qsizetype dot = reference.lastIndexOf(QLatin1Char('.'));
        return ValueText(value, dot < 0 ? std::string() : reference.mid(dot + 1).toStdString());
    }
    const int count = MmsValue_getArraySize(value);
    const bool named = type && type->type == MMS_STRUCTURE && kind == MMS_STRUCTURE &&
                       type->elements.size() == static_cast<std::size_t>(count);
    QStringList parts;
    for (int i = 0; i < count; ++i) {
        const TypeSpecification* component = nullptr;
        if (named)
            component = &type->elements[static_cast<std::size_t>(i)];
        else if (type && type->type == MMS_ARRAY && !type->elements.empty())
            component = &type->elements.front();
        const QString text = CompactText(MmsValue_getElement(value, i), component);
        // component is never null when named is true, because named requires a type whose element
        // count matches.
        parts << (named ? QString::fromStdString(component->name) + QLatin1Char('=') + text : text);
    }
    return kind == MMS_ARRAY ? QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']')
                             : parts.join(QStringLiteral("; "));
}

// The FC is taken from the last "[" and only when the text ends in "]". E.g. "LD/LN.DO[ST]" gives
// ("LD/LN.DO", "ST"), and "LD/LN.DO" gives itself with an empty FC.
std::pair<QString, QString> SplitFcReference(const QString& member) {
    const qsizetype open = member.lastIndexOf(QLatin1Char('['));
    if (open < 0 || !member.endsWith(QLatin1Char(']'))) return {member, QString()};
    return {member.left(open), member.mid(open + 1, member.size() - open - 2)};
}

// Depth-first in element order; the first leaf that gives a number wins. E.g. {mag{f=1.5}, q}
// gives 1.5, because the q bit string gives no number.
std::optional<double> FirstNumber(const MmsValue* value) {
    if (!value) return std::nullopt;
    const MmsType kind = MmsValue_getType(value);
    if (kind != MMS_STRUCTURE && kind != MMS_ARRAY) return NumberOf(value);
    for (int i = 0; i < MmsValue_getArraySize(value); ++i) {
        if (auto number = FirstNumber(MmsValue_getElement(value, i))) return number;
    }
    return std::nullopt;
}

}  // namespace workbench
