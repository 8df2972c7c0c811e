#include "iec61850/client/reports.h"

#include <algorithm>

#include "iec61850/client/report_control_blocks.h"

namespace relvaro::client {

namespace {

const mms::ScopedName kReportVariableList{mms::ScopedName::Scope::Vmd, "", "RPT"};

// Reason code bits 1..5 (dchg, qchg, dupd, integrity, GI) are the flags 1..16.
ReasonForInclusion reasonOf(const MmsValue* reasonCode) {
    const int flags = optionFlags(reasonCode) & 0x1F;
    return static_cast<ReasonForInclusion>(flags != 0 ? flags : IEC61850_REASON_UNKNOWN);
}

}  // namespace

struct ReportDispatcher::Subscription {
    std::string rcbReference;
    std::optional<std::string> rptId;
    std::optional<RcbName> rcb;  // of rcbReference
    Handler handler;
    sClientReport report;

    bool wants(const std::string& received) const {
        if (rptId) return *rptId == received;
        const auto name = parseRcbReference(received);
        return name && rcb && name->device == rcb->device && name->node == rcb->node && name->name == rcb->name &&
               (!rcb->fc || rcb->fc == name->fc);
    }
};

void ReportDispatcher::install(const std::string& rcbReference, std::optional<std::string> rptId, Handler handler) {
    auto subscription = std::make_shared<Subscription>();
    subscription->rcbReference = rcbReference;
    if (rptId && !rptId->empty()) subscription->rptId = std::move(rptId);
    subscription->rcb = parseRcbReference(rcbReference);
    subscription->handler = std::move(handler);
    subscription->report.rcbReference = rcbReference;
    std::lock_guard lock(mutex_);
    uninstall(rcbReference);
    subscriptions_.push_back(std::move(subscription));
}

void ReportDispatcher::uninstall(std::string_view rcbReference) {
    std::lock_guard lock(mutex_);
    std::erase_if(subscriptions_, [&](const auto& s) { return s->rcbReference == rcbReference; });
}

void ReportDispatcher::setInformationReportListener(InformationReportListener listener) {
    std::lock_guard lock(mutex_);
    otherReports_ = std::move(listener);
}

void ReportDispatcher::receive(ber::ByteView mmsPdu) noexcept {
    try {
        const auto pdu = mms::decodePdu(mmsPdu);
        std::optional<mms::InformationReport> report;
        if (pdu && pdu->type == mms::PduType::Unconfirmed) report = mms::decodeInformationReport(pdu->serviceElement);
        if (!report) {
            ++dropped_;
            return;
        }
        if (report->variableList != kReportVariableList) {
            std::lock_guard lock(mutex_);
            if (otherReports_) otherReports_(*report);
            return;
        }
        auto layout = mms::splitReport(std::move(report->results));
        if (!layout) {
            ++dropped_;
            return;
        }
        deliver(std::move(*layout));
    } catch (...) {
        ++dropped_;  // out of memory, or a listener that threw
    }
}

void ReportDispatcher::deliver(mms::ReportLayout report) {
    const std::string rptId = MmsValue_toString(report.rptId.get());
    std::lock_guard lock(mutex_);
    const auto found =
        std::find_if(subscriptions_.begin(), subscriptions_.end(), [&](const auto& s) { return s->wants(rptId); });
    if (found == subscriptions_.end()) return;
    const std::shared_ptr<Subscription> subscription = *found;  // kept while a handler uninstalls it
    subscription->report.update(std::move(report));
    subscription->handler(subscription->report);
}

}  // namespace relvaro::client

void sClientReport::update(relvaro::mms::ReportLayout report) {
    const MmsValue* inclusion = report.inclusion.get();
    const int members = MmsValue_getBitStringSize(inclusion);
    if (!values || MmsValue_getArraySize(values.get()) != members) values.reset(MmsValue_createEmptyArray(members));
    reasons.assign(static_cast<std::size_t>(members), IEC61850_REASON_NOT_INCLUDED);
    dataReferences.assign(static_cast<std::size_t>(members), std::string());
    std::size_t included = 0;  // index into the report's per-member lists
    for (int member = 0; member < members && values; ++member) {
        if (!MmsValue_getBitStringBit(inclusion, member)) continue;
        const auto i = static_cast<std::size_t>(member);
        MmsValue_setElement(values.get(), member, report.values[included].release());
        reasons[i] = included < report.reasons.size() ? relvaro::client::reasonOf(report.reasons[included].get())
                                                      : IEC61850_REASON_UNKNOWN;
        if (included < report.dataReferences.size())
            dataReferences[i] = MmsValue_toString(report.dataReferences[included].get());
        ++included;
    }
    rptId = MmsValue_toString(report.rptId.get());
    fields = std::move(report);
}
