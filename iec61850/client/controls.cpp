#include "iec61850/client/controls.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>

namespace relvaro::client {
namespace {

// LastApplError: {CntrlObj, Error, Origin, ctlNum, AddCause}.
constexpr int kCntrlObj = 0;
constexpr int kError = 1;
constexpr int kCtlNum = 3;
constexpr int kAddCause = 4;

// Check bits: synchrocheck first, then interlock-check.
constexpr int kSynchroCheckBit = 0;
constexpr int kInterlockCheckBit = 1;

// T's time quality as the reference clients send it: clock not synchronised, 10 bits of fraction.
constexpr std::uint8_t kTimeQuality = 0x0a;

bool endsWith(const std::string& text, std::string_view end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

std::uint64_t nowMs() {
    using namespace std::chrono;
    return static_cast<std::uint64_t>(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

mms::MmsValuePtr timeValue(std::uint64_t ms) {
    mms::MmsValuePtr time(MmsValue_newUtcTimeByMsTime(ms));
    MmsValue_setUtcTimeQuality(time.get(), kTimeQuality);
    return time;
}

mms::MmsValuePtr originValue(const sControlObjectClient& control, const mms::TypeSpecification& type) {
    mms::MmsValuePtr origin(MmsValue_createEmptyStructure(static_cast<int>(type.elements.size())));
    for (std::size_t i = 0; i < type.elements.size(); ++i) {
        const std::string& name = type.elements[i].name;
        MmsValue* element = nullptr;
        if (name == "orCat") {
            element = MmsValue_newIntegerFromInt32(control.orCat);
        } else if (name == "orIdent") {
            const int bound = std::abs(type.elements[i].size);
            const int size = std::min(static_cast<int>(control.orIdent.size()), bound);
            element = MmsValue_newOctetString(0, bound);
            MmsValue_setOctetString(element, reinterpret_cast<const std::uint8_t*>(control.orIdent.data()), size);
        } else {
            return nullptr;
        }
        MmsValue_setElement(origin.get(), static_cast<int>(i), element);
    }
    return origin;
}

}  // namespace

mms::MmsValuePtr controlRequest(sControlObjectClient& control, const char* service, const MmsValue& ctlVal,
                                std::uint64_t operTime) {
    const auto& services = control.type.elements;
    const auto layout =
        std::find_if(services.begin(), services.end(), [&](const auto& s) { return s.name == service; });
    if (layout == services.end() || layout->type != MMS_STRUCTURE) return nullptr;
    mms::MmsValuePtr request(MmsValue_createEmptyStructure(static_cast<int>(layout->elements.size())));
    for (std::size_t i = 0; i < layout->elements.size(); ++i) {
        const std::string& name = layout->elements[i].name;
        mms::MmsValuePtr element;
        if (name == "ctlVal") {
            element.reset(MmsValue_clone(&ctlVal));
        } else if (name == "operTm") {
            element = timeValue(operTime);
        } else if (name == "origin") {
            element = originValue(control, layout->elements[i]);
        } else if (name == "ctlNum") {
            element.reset(MmsValue_newUnsignedFromUint32(control.ctlNum));
        } else if (name == "T") {
            element = timeValue(nowMs());
        } else if (name == "Test") {
            element.reset(MmsValue_newBoolean(control.test));
        } else if (name == "Check") {
            element.reset(MmsValue_newBitString(2));
            MmsValue_setBitStringBit(element.get(), kSynchroCheckBit, control.synchroCheck);
            MmsValue_setBitStringBit(element.get(), kInterlockCheckBit, control.interlockCheck);
        }
        if (!element) return nullptr;  // a part this client cannot fill in
        MmsValue_setElement(request.get(), static_cast<int>(i), element.release());
    }
    return request;
}

void ControlReports::add(ControlObjectClient control, ReportDispatcher& dispatcher) {
    std::lock_guard lock(mutex_);
    if (!listening_) {
        dispatcher.setInformationReportListener([this](const mms::InformationReport& report) { receive(report); });
        listening_ = true;
    }
    controls_.push_back(control);
}

void ControlReports::remove(ControlObjectClient control) {
    std::lock_guard lock(mutex_);
    controls_.erase(std::remove(controls_.begin(), controls_.end(), control), controls_.end());
}

void ControlReports::receive(const mms::InformationReport& report) {
    if (report.variableList || report.variables.size() != report.results.size()) return;
    const MmsValue* lastApplError = nullptr;
    const mms::ScopedName* oper = nullptr;
    for (std::size_t i = 0; i < report.variables.size(); ++i) {
        const mms::ScopedName& name = report.variables[i];
        if (name.scope == mms::ScopedName::Scope::Vmd && name.itemId == "LastApplError")
            lastApplError = report.results[i].get();
        else if (name.scope == mms::ScopedName::Scope::Domain && endsWith(name.itemId, "$Oper"))
            oper = &name;
    }
    // The object: CntrlObj ("LD/LN$CO$DO$Oper", SBOw or Cancel) or the Oper's name.
    std::string domain, item;
    if (lastApplError != nullptr) {
        const char* cntrlObj = MmsValue_toString(MmsValue_getElement(lastApplError, kCntrlObj));
        const std::string written = cntrlObj != nullptr ? cntrlObj : "";
        const auto slash = written.find('/');
        const auto dollar = written.rfind('$');
        if (slash == std::string::npos || dollar == std::string::npos || dollar < slash) return;
        domain = written.substr(0, slash);
        item = written.substr(slash + 1, dollar - slash - 1);
    } else if (oper != nullptr) {
        domain = oper->domainId;
        item = oper->itemId.substr(0, oper->itemId.size() - 5);
    } else {
        return;
    }

    std::lock_guard lock(mutex_);
    for (ControlObjectClient control : controls_) {
        if (control->domain != domain || control->item != item) continue;
        CommandTerminationHandler handler = nullptr;
        void* parameter = nullptr;
        {
            std::lock_guard objectLock(control->mutex);
            if (lastApplError != nullptr) {
                control->lastApplError.ctlNum =
                    static_cast<int>(MmsValue_toUint32(MmsValue_getElement(lastApplError, kCtlNum)));
                control->lastApplError.error = MmsValue_toInt32(MmsValue_getElement(lastApplError, kError));
                control->lastApplError.addCause =
                    static_cast<ControlAddCause>(MmsValue_toInt32(MmsValue_getElement(lastApplError, kAddCause)));
            }
            if (oper != nullptr) {
                handler = control->terminationHandler;
                parameter = control->terminationParameter;
            }
        }
        if (handler != nullptr) handler(parameter, control);
        return;  // the handler may have destroyed the object: controls_ changed
    }
}

}  // namespace relvaro::client
