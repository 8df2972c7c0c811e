#include "iec61850/scl/scl_ied_model.h"

#include <chrono>

namespace relvaro::scl {

std::optional<server::AddCause> SclIedModel::operate(const std::string& domain, const std::string& object,
                                                     const MmsValue& ctlVal, bool test) {
    const auto dollar = object.find('$');
    const std::string status = object.substr(0, dollar) + "$ST" + object.substr(dollar);
    const server::MmsValuePtr stVal = read(domain, status + "$stVal");
    const bool position = stVal && MmsValue_getType(stVal.get()) == MMS_BIT_STRING &&
                          MmsValue_getBitStringSize(stVal.get()) == 2 && MmsValue_getType(&ctlVal) == MMS_BOOLEAN;
    if (!position) {
        const auto refused = IedModel::operate(domain, object, ctlVal, test);
        if (refused) return refused;
    } else if (!test) {
        // on is 10, off 01 (the first bit the most significant).
        const bool on = MmsValue_getBoolean(&ctlVal);
        server::MmsValuePtr pos(MmsValue_newBitString(2));
        MmsValue_setBitStringBit(pos.get(), 0, on);
        MmsValue_setBitStringBit(pos.get(), 1, !on);
        setValue(domain, status + "$stVal", std::move(pos));
    }
    if (test) return std::nullopt;
    using namespace std::chrono;
    const auto now = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    setValue(domain, status + "$t", server::MmsValuePtr(MmsValue_newUtcTimeByMsTime(static_cast<std::uint64_t>(now))));
    return std::nullopt;
}

}  // namespace relvaro::scl
