/*
 * Reads and writes IEC 61850 report control blocks over MMS. A block reference is parsed into
 * device, node, optional constraint and name. A whole-block read is matched element by element
 * against the buffered or unbuffered layout plus optional tail elements, and cloned into an array
 * indexed by RcbElement. Writes send the elements chosen by a mask in a fixed order, either in one
 * request or one per element, and stop at the first refusal. ReportControlBlock's accessors
 * convert element values, turning option bit strings into integer flags and back.
 */
#include "iec61850/client/report_control_blocks.h"

#include <algorithm>
#include <span>
#include <vector>

#include "iec61850/client/object_reference.h"
#include "iec61850/client/variable_access.h"
#include "iec61850/common/functional_constraints.h"

namespace relvaro::client {

namespace {

using E = RcbElement;

// name is the component appended to the block's variable name, and type is what fits checks a read
// value against.
struct ElementInfo {
    const char* name;
    MmsType type;
};

// In RcbElement order.
constexpr ElementInfo kElements[kRcbElementCount] = {
    {"RptID", MMS_VISIBLE_STRING}, {"RptEna", MMS_BOOLEAN},
    {"Resv", MMS_BOOLEAN},         {"DatSet", MMS_VISIBLE_STRING},
    {"ConfRev", MMS_UNSIGNED},     {"OptFlds", MMS_BIT_STRING},
    {"BufTm", MMS_UNSIGNED},       {"SqNum", MMS_UNSIGNED},
    {"TrgOps", MMS_BIT_STRING},    {"IntgPd", MMS_UNSIGNED},
    {"GI", MMS_BOOLEAN},           {"PurgeBuf", MMS_BOOLEAN},
    {"EntryID", MMS_OCTET_STRING}, {"TimeofEntry", MMS_BINARY_TIME},
    {"ResvTms", MMS_INTEGER},      {"Owner", MMS_OCTET_STRING},
};

// The elements of a block read as a whole, in order.
constexpr E kUnbuffered[] = {E::RptId, E::RptEna, E::Resv,   E::DatSet, E::ConfRev, E::OptFlds,
                             E::BufTm, E::SqNum,  E::TrgOps, E::IntgPd, E::GI};
constexpr E kBuffered[] = {E::RptId,  E::RptEna, E::DatSet, E::ConfRev,  E::OptFlds, E::BufTm,      E::SqNum,
                           E::TrgOps, E::IntgPd, E::GI,     E::PurgeBuf, E::EntryId, E::TimeOfEntry};
// Some servers' blocks end with these: each is there when the next element is of its type.
constexpr E kUnbufferedTail[] = {E::Owner};
// Tail elements are optional and tried in this order. In a buffered block of 14 elements, an
// integer 14th element is taken as ResvTms. If the 14th is an octet string instead, ResvTms does
// not fit, is skipped, and Owner takes it.
constexpr E kBufferedTail[] = {E::ResvTms, E::Owner};

// What a client may write, in the order it writes: reserve first, enable and interrogate last.
constexpr E kWriteOrder[] = {E::ResvTms, E::Resv,   E::RptId,  E::DatSet,   E::EntryId, E::OptFlds,
                             E::BufTm,   E::TrgOps, E::IntgPd, E::PurgeBuf, E::RptEna,  E::GI};

// This indexing relies on kElements being listed in RcbElement order.
const ElementInfo& infoOf(E element) { return kElements[static_cast<std::size_t>(element)]; }

std::span<const E> layoutOf(bool buffered) { return buffered ? std::span<const E>(kBuffered) : kUnbuffered; }
std::span<const E> tailOf(bool buffered) { return buffered ? std::span<const E>(kBufferedTail) : kUnbufferedTail; }

// Keeps writes to elements the block kind lacks. Resv is not part of a buffered block, and ResvTms
// is not part of an unbuffered one.
bool belongsTo(E element, bool buffered) {
    for (const auto part : {layoutOf(buffered), tailOf(buffered)})
        for (E e : part)
            if (e == element) return true;
    return false;
}

bool isNumber(MmsType type) { return type == MMS_INTEGER || type == MMS_UNSIGNED; }

// Servers differ on signed or unsigned for numbers; anything else must be of the type.
bool fits(const MmsValue* value, E element) {
    if (value == nullptr) return false;
    const MmsType expected = infoOf(element).type;
    // A ConfRev sent as INTEGER is accepted just as UNSIGNED would be.
    return isNumber(expected) ? isNumber(MmsValue_getType(value)) : MmsValue_getType(value) == expected;
}

using Values = std::array<mms::MmsValuePtr, kRcbElementCount>;

// Required elements must all be present, in order and of the right type. Tail elements are taken
// only when present and fitting. Any element left over refuses the block. Each element is cloned,
// so the values outlive the read result. For example, an unbuffered block of 12 elements whose
// 12th is an octet string fills Owner, and next ends at 12.
bool takeValues(const MmsValue& structure, bool buffered, Values& values) {
    if (MmsValue_getType(&structure) != MMS_STRUCTURE) return false;
    const int size = MmsValue_getArraySize(&structure);
    int next = 0;
    auto take = [&](E element) {
        values[static_cast<std::size_t>(element)].reset(MmsValue_clone(MmsValue_getElement(&structure, next++)));
    };
    for (E element : layoutOf(buffered)) {
        if (next >= size || !fits(MmsValue_getElement(&structure, next), element)) return false;
        take(element);
    }
    for (E element : tailOf(buffered))
        if (next < size && fits(MmsValue_getElement(&structure, next), element)) take(element);
    return next == size;
}

}  // namespace

mms::ObjectName RcbName::variable(FunctionalConstraint constraint, std::optional<RcbElement> element) const {
    // For node "LLN0", BR and name "brcb01" with RptEna, this gives "LLN0$BR$brcb01$RptEna" in the
    // block's device.
    std::string item = node + '$' + std::string(common::fcName(constraint)) + '$' + name;
    if (element) item += '$' + std::string(infoOf(*element).name);
    return mms::ObjectName{device, std::move(item)};
}

// The part after the slash is split on '.' or '$', and an empty part, as in "LLN0..x" or a
// trailing dot, refuses the reference. Two parts give node and name with no constraint. Three
// parts must have RP or BR in the middle. "LD/LLN0.BR.brcb01" gives node LLN0, BR and brcb01.
std::optional<RcbName> parseRcbReference(std::string_view reference) {
    if (reference.size() > kMaxObjectReferenceLength) return std::nullopt;
    const auto split = splitAtSlash(reference);
    if (!split || split->device.empty() || split->device.size() > kMaxDomainNameLength) return std::nullopt;
    std::vector<std::string_view> parts;
    for (std::size_t start = 0;;) {
        const auto end = split->rest.find_first_of(".$", start);
        parts.push_back(split->rest.substr(start, end == std::string_view::npos ? end : end - start));
        if (parts.back().empty()) return std::nullopt;
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    RcbName name{std::string(split->device), std::string(parts.front()), std::nullopt, std::string(parts.back())};
    if (parts.size() == 3 && parts[1] == "RP")
        name.fc = IEC61850_FC_RP;
    else if (parts.size() == 3 && parts[1] == "BR")
        name.fc = IEC61850_FC_BR;
    else if (parts.size() != 2)
        return std::nullopt;
    return name;
}

mms::MmsValuePtr optionBits(int flags, int bitCount) {
    mms::MmsValuePtr bits(MmsValue_newBitString(bitCount));
    // Flag bit k goes to string bit k+1, and string bit 0 is never set. Flags 0b101 set string
    // bits 1 and 3. If the bit string could not be created, the loop does not run and null is
    // returned.
    for (int bit = 1; bit < bitCount && bits; ++bit)
        if (flags & (1 << (bit - 1))) MmsValue_setBitStringBit(bits.get(), bit, true);
    return bits;
}

int optionFlags(const MmsValue* bits) {
    int flags = 0;
    if (bits == nullptr || MmsValue_getType(bits) != MMS_BIT_STRING) return flags;
    // This is the inverse of optionBits. Only string bits 1 to 16 are read, and a missing value or
    // one that is not a bit string gives 0.
    for (int bit = 1; bit < MmsValue_getBitStringSize(bits) && bit <= 16; ++bit)
        if (MmsValue_getBitStringBit(bits, bit)) flags |= 1 << (bit - 1);
    return flags;
}

IedClientError readRcb(Connection& connection, ReportControlBlock& rcb) {
    const auto name = parseRcbReference(rcb.reference);
    if (!name) return IED_ERROR_OBJECT_REFERENCE_INVALID;
    std::vector<FunctionalConstraint> kinds{IEC61850_FC_RP, IEC61850_FC_BR};
    // Without a constraint in the reference, RP is tried first. BR follows only when RP is
    // reported as nonexistent.
    if (name->fc) kinds = {*name->fc};
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        const ValueResult read = readVariable(connection, name->variable(kinds[i]));
        // A transport or protocol error stops at once, without trying the next kind.
        if (read.error != IED_ERROR_OK) return read.error;
        if (MmsValue_getType(read.value.get()) == MMS_DATA_ACCESS_ERROR) {
            const MmsDataAccessError code = MmsValue_getDataAccessError(read.value.get());
            if (code == DATA_ACCESS_ERROR_OBJECT_NONE_EXISTENT && i + 1 < kinds.size()) continue;
            return errorOfDataAccess(code);
        }
        const bool buffered = kinds[i] == IEC61850_FC_BR;
        Values values;
        if (!takeValues(*read.value, buffered, values)) return IED_ERROR_UNEXPECTED_VALUE_RECEIVED;
        // rcb is changed only on success, and then both values and buffered are replaced together.
        rcb.values = std::move(values);
        rcb.buffered = buffered;
        return IED_ERROR_OK;
    }
    return IED_ERROR_OBJECT_DOES_NOT_EXIST;  // not reached: the last kind returns
}

IedClientError writeRcb(Connection& connection, const ReportControlBlock& rcb, std::uint32_t mask, bool singleRequest) {
    const auto name = parseRcbReference(rcb.reference);
    if (!name) return IED_ERROR_OBJECT_REFERENCE_INVALID;
    // The constraint in the reference wins. Without one, the block's buffered flag decides.
    const FunctionalConstraint fc = name->fc.value_or(rcb.buffered ? IEC61850_FC_BR : IEC61850_FC_RP);
    std::vector<mms::ObjectName> names;
    std::vector<const MmsValue*> values;
    for (E element : kWriteOrder) {
        // Mask bit n selects the element whose RcbElement value is n. Masked elements that the
        // block kind lacks are skipped without error.
        if ((mask & (1u << static_cast<unsigned>(element))) == 0 || !belongsTo(element, fc == IEC61850_FC_BR)) continue;
        const MmsValue* value = rcb.get(element);
        // A masked element with no value refuses the whole write before anything is sent.
        if (value == nullptr) return IED_ERROR_USER_PROVIDED_INVALID_ARGUMENT;
        names.push_back(name->variable(fc, element));
        values.push_back(value);
    }
    // One request of the variables [first, first + count); the first refusal is the error.
    auto write = [&](std::size_t first, std::size_t count) {
        const std::vector<mms::ObjectName> someNames(names.begin() + first, names.begin() + first + count);
        const std::vector<const MmsValue*> someValues(values.begin() + first, values.begin() + first + count);
        std::vector<mms::WriteResult> results;
        if (const auto error = writeVariables(connection, someNames, someValues, results); error != IED_ERROR_OK)
            return error;
        for (const auto& result : results)
            if (const auto error = errorOfWriteResult(result); error != IED_ERROR_OK) return error;
        return IED_ERROR_OK;
    };
    // An empty selection sends nothing and succeeds.
    if (names.empty()) return IED_ERROR_OK;
    // All elements go in one Write, and the first refusal in kWriteOrder order is returned. When
    // sent one by one, later elements are not sent after a refusal, so RptEna and GI are never
    // attempted if an earlier element was refused.
    if (singleRequest) return write(0, names.size());
    for (std::size_t i = 0; i < names.size(); ++i)
        if (const auto error = write(i, 1); error != IED_ERROR_OK) return error;
    return IED_ERROR_OK;
}

namespace {

// The server names a data set "LD/LN$name".
std::string mmsDataSetReference(std::string reference) {
    const auto slash = reference.find('/');
    if (slash != std::string::npos)
        std::replace(reference.begin() + static_cast<std::ptrdiff_t>(slash), reference.end(), '.', '$');
    return reference;
}

}  // namespace

ReportControlBlock::ReportControlBlock(std::string rcbReference) : reference(std::move(rcbReference)) {
    const auto name = parseRcbReference(reference);
    // Only a reference naming BR starts out buffered. A two-part reference counts as unbuffered
    // until readRcb finds the kind.
    buffered = name && name->fc == IEC61850_FC_BR;
}

bool ReportControlBlock::flag(RcbElement element) const {
    const MmsValue* value = get(element);
    // A missing element, or one that is not boolean, reads as false.
    return value != nullptr && MmsValue_getType(value) == MMS_BOOLEAN && MmsValue_getBoolean(value);
}

void ReportControlBlock::setFlag(RcbElement element, bool value) { set(element, MmsValue_newBoolean(value)); }

std::uint32_t ReportControlBlock::number(RcbElement element) const {
    const MmsValue* value = get(element);
    // A missing element reads as 0.
    return value != nullptr ? MmsValue_toUint32(value) : 0;
}

const char* ReportControlBlock::rptId() const {
    const MmsValue* value = get(RcbElement::RptId);
    return value != nullptr ? MmsValue_toString(value) : nullptr;
}

void ReportControlBlock::setRptId(const std::string& rptId) {
    set(RcbElement::RptId, MmsValue_newVisibleString(rptId.c_str()));
}

const char* ReportControlBlock::dataSetReference() const {
    const MmsValue* value = get(RcbElement::DatSet);
    return value != nullptr ? MmsValue_toString(value) : nullptr;
}

// The reference is stored in the server's "LD/LN$name" form, not as the caller gave it.
void ReportControlBlock::setDataSetReference(const std::string& reference) {
    set(RcbElement::DatSet, MmsValue_newVisibleString(mmsDataSetReference(reference).c_str()));
}

int ReportControlBlock::optFlds() const { return optionFlags(get(RcbElement::OptFlds)); }
void ReportControlBlock::setOptFlds(int flags) { set(RcbElement::OptFlds, optionBits(flags, kOptFldsBits).release()); }
void ReportControlBlock::setBufTm(std::uint32_t value) {
    set(RcbElement::BufTm, MmsValue_newUnsignedFromUint32(value));
}
int ReportControlBlock::trgOps() const { return optionFlags(get(RcbElement::TrgOps)); }
void ReportControlBlock::setTrgOps(int flags) { set(RcbElement::TrgOps, optionBits(flags, kTrgOpsBits).release()); }
void ReportControlBlock::setIntgPd(std::uint32_t value) {
    set(RcbElement::IntgPd, MmsValue_newUnsignedFromUint32(value));
}

std::int16_t ReportControlBlock::resvTms() const {
    const MmsValue* value = get(RcbElement::ResvTms);
    // The integer is narrowed by a cast to int16, and a missing element gives 0.
    return static_cast<std::int16_t>(value != nullptr ? MmsValue_toInt32(value) : 0);
}

void ReportControlBlock::setResvTms(std::int16_t value) {
    set(RcbElement::ResvTms, MmsValue_newIntegerFromInt32(value));
}

void ReportControlBlock::setEntryId(const MmsValue* value) {
    set(RcbElement::EntryId, value != nullptr ? MmsValue_clone(value) : nullptr);
}

std::uint64_t ReportControlBlock::entryTimeMs() const {
    return MmsValue_getBinaryTimeAsUtcMs(get(RcbElement::TimeOfEntry));
}

}  // namespace relvaro::client
