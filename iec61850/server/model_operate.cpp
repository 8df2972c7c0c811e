// What an accepted control does to a served IED model: its status follows the ctlVal.
#include <chrono>

#include "iec61850/server/served_model.h"

namespace relvaro::server {

namespace {

// "LN$DO" -> "LN$ST$DO".
std::string statusOf(const std::string& object) {
    // The functional constraint goes after the first path element: "XCBR1$Pos" has its first '$'
    // at 5 and gives "XCBR1" + "$ST" + "$Pos", and any deeper path stays after the inserted "$ST".
    const auto dollar = object.find('$');
    return object.substr(0, dollar) + "$ST" + object.substr(dollar);
}

}  // namespace

// Copies ctlVal into stVal only when stVal reads back non-null and holds ctlVal's value type.
// Otherwise it refuses with not-supported, so a control never changes an attribute's type. The
// test flag plays no part here.
std::optional<AddCause> IedModel::setStatus(const std::string& domain, const std::string& object,
                                            const MmsValue& ctlVal, bool /*test*/) {
    const std::string status = statusOf(object) + "$stVal";
    const MmsValuePtr stored = read(domain, status);
    if (!stored || !sameValueType(*stored, ctlVal)) return ADD_CAUSE_NOT_SUPPORTED;
    setValue(domain, status, MmsValuePtr(MmsValue_clone(&ctlVal)));
    return std::nullopt;
}

std::optional<AddCause> IedModel::operate(const std::string& domain, const std::string& object, const MmsValue& ctlVal,
                                          bool test) {
    // With neither option on, a control is a plain copy into stVal and gets no time stamp.
    if (!options_.booleanOperatesDoublePoint && !options_.stampTime) return setStatus(domain, object, ctlVal, test);
    const std::string status = statusOf(object);
    const MmsValuePtr stVal = read(domain, status + "$stVal");
    // A boolean ctlVal operating a two-bit bit-string stVal (a double point) is the one case
    // translated. Any other pairing goes through setStatus, which refuses differing types.
    const bool position = options_.booleanOperatesDoublePoint && stVal &&
                          MmsValue_getType(stVal.get()) == MMS_BIT_STRING &&
                          MmsValue_getBitStringSize(stVal.get()) == 2 && MmsValue_getType(&ctlVal) == MMS_BOOLEAN;
    // A refusal returns before $t is stamped, so a refused control leaves the model unchanged.
    if (!position) {
        const auto refused = setStatus(domain, object, ctlVal, test);
        if (refused) return refused;
    } else if (!test) {
        // on is 10, off 01 (the first bit the most significant).
        const bool on = MmsValue_getBoolean(&ctlVal);
        MmsValuePtr pos(MmsValue_newBitString(2));
        MmsValue_setBitStringBit(pos.get(), 0, on);
        MmsValue_setBitStringBit(pos.get(), 1, !on);
        setValue(domain, status + "$stVal", std::move(pos));
    }
    if (test || !options_.stampTime) return std::nullopt;
    using namespace std::chrono;
    // Milliseconds since the Unix epoch from the system clock, stored as an MMS UtcTime.
    const auto now = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    setValue(domain, status + "$t", MmsValuePtr(MmsValue_newUtcTimeByMsTime(static_cast<std::uint64_t>(now))));
    return std::nullopt;
}

}  // namespace relvaro::server
