// The C surface of reporting: report control blocks, report handlers and the reports they are
// handed. A thin layer over ReportControlBlock, the dispatcher and Report; no exception leaves it.
#include <memory>
#include <string>

#include "iec61850/client/c_api_internal.h"

namespace {

using relvaro::client::setError;

// Sets an attribute; nothing happens without a block.
template <typename Set>
void setIfBlock(ClientReportControlBlock self, Set set) {
    // With no block nothing happens; any exception the setter throws is swallowed, so the C caller
    // gets no error and the attribute may keep its earlier value.
    if (self == nullptr) return;
    try {
        set(self->rcb);
    } catch (...) {}
}

// Every ClientReport getter goes through this, so a null handle answers the getter's zero or null.
const relvaro::client::Report* reportOf(ClientReport self) { return self != nullptr ? self->report : nullptr; }

}  // namespace

relvaro::client::ReportDispatcher& relvaro::client::reportDispatcher(IedConnection connection) {
    // The connection is not checked for null here; callers must pass a live handle.
    return connection->connection.reports();
}

extern "C" {

ClientReportControlBlock IedConnection_getRCBValues(IedConnection self, IedClientError* error, const char* rcbReference,
                                                    ClientReportControlBlock updateRcb) {
    // updateRcb is left untouched on this path.
    if (self == nullptr || rcbReference == nullptr) {
        setError(error, IED_ERROR_USER_PROVIDED_INVALID_ARGUMENT);
        return nullptr;
    }
    try {
        auto read = self->connection.readRcb(rcbReference);
        // The error is written on success too, as IED_ERROR_OK.
        setError(error, read.error);
        // On failure the result is null even when updateRcb was given, and updateRcb keeps its
        // earlier values.
        if (read.error != IED_ERROR_OK) return nullptr;
        // The new block belongs to the caller, who frees it with ClientReportControlBlock_destroy.
        if (updateRcb == nullptr) return new sClientReportControlBlock{std::move(read.value)};
        // Every attribute is replaced, including ones set locally and not yet written; updateRcb
        // keeps its own reference string, not rcbReference.
        updateRcb->rcb.values = std::move(read.value.values);
        updateRcb->rcb.buffered = read.value.buffered;
        return updateRcb;
    } catch (...) {
        setError(error, IED_ERROR_UNKNOWN);
        return nullptr;
    }
}

void IedConnection_setRCBValues(IedConnection self, IedClientError* error, ClientReportControlBlock rcb,
                                uint32_t parametersMask, bool singleRequest) {
    if (self == nullptr || rcb == nullptr) {
        setError(error, IED_ERROR_USER_PROVIDED_INVALID_ARGUMENT);
        return;
    }
    try {
        // The mask goes through unchanged; writeRcb picks the attributes and their order, and any
        // exception becomes IED_ERROR_UNKNOWN.
        setError(error, self->connection.writeRcb(rcb->rcb, parametersMask, singleRequest));
    } catch (...) {
        setError(error, IED_ERROR_UNKNOWN);
    }
}

// The handle a C handler is handed lives as long as the installation.
void IedConnection_installReportHandler(IedConnection self, const char* rcbReference, const char* rptId,
                                        ReportCallbackFunction handler, void* handlerParameter) {
    // With a missing argument, or an exception below, nothing is installed and, with no error
    // output, the caller is not told.
    if (self == nullptr || rcbReference == nullptr || handler == nullptr) return;
    try {
        // The shell is owned by the handler's captures, so it lives until the installation is
        // replaced or uninstalled and the handler is destroyed.
        auto shell = std::make_shared<sClientReport>();
        // A null rptId means none; an empty one is passed on and install treats it as none too.
        self->connection.reports().install(rcbReference,
                                           rptId != nullptr ? std::optional<std::string>(rptId) : std::nullopt,
                                           [handler, handlerParameter, shell](const relvaro::client::Report& report) {
                                               // The Report lives in the subscription, so its
                                               // address is set afresh before each call and stays
                                               // valid while the handler runs.
                                               shell->report = &report;
                                               handler(handlerParameter, shell.get());
                                           });
    } catch (...) {}
}

void IedConnection_uninstallReportHandler(IedConnection self, const char* rcbReference) {
    if (self == nullptr || rcbReference == nullptr) return;
    try {
        // Removes every installation of this reference and waits, through the dispatcher's mutex,
        // for a handler of it that is running.
        self->connection.reports().uninstall(std::string_view(rcbReference));
    } catch (...) {}
}

// --- report control blocks ----------------------------------------------------------------

ClientReportControlBlock ClientReportControlBlock_create(const char* rcbReference) {
    // A null reference, or an exception while building, answers null.
    if (rcbReference == nullptr) return nullptr;
    try {
        // The buffered flag is taken from the FC in the reference, so a reference without one
        // reads as unbuffered until a read finds the block.
        return new sClientReportControlBlock{relvaro::client::ReportControlBlock(rcbReference)};
    } catch (...) {
        return nullptr;
    }
}

// Deleting null does nothing.
void ClientReportControlBlock_destroy(ClientReportControlBlock self) { delete self; }

char* ClientReportControlBlock_getObjectReference(ClientReportControlBlock self) {
    // Points into the block's own string; it stays valid only while the block lives and its
    // reference is not replaced.
    return self != nullptr ? self->rcb.reference.data() : nullptr;
}

bool ClientReportControlBlock_isBuffered(ClientReportControlBlock self) {
    return self != nullptr && self->rcb.buffered;
}

const char* ClientReportControlBlock_getRptId(ClientReportControlBlock self) {
    return self != nullptr ? self->rcb.rptId() : nullptr;
}

void ClientReportControlBlock_setRptId(ClientReportControlBlock self, const char* rptId) {
    // A null rptId is ignored and the attribute keeps its value.
    if (rptId != nullptr) setIfBlock(self, [&](auto& rcb) { rcb.setRptId(rptId); });
}

// Getters answer false or zero for a null block, the same as for an attribute never read or set.
bool ClientReportControlBlock_getRptEna(ClientReportControlBlock self) { return self != nullptr && self->rcb.rptEna(); }

void ClientReportControlBlock_setRptEna(ClientReportControlBlock self, bool rptEna) {
    setIfBlock(self, [&](auto& rcb) { rcb.setRptEna(rptEna); });
}

bool ClientReportControlBlock_getResv(ClientReportControlBlock self) { return self != nullptr && self->rcb.resv(); }

void ClientReportControlBlock_setResv(ClientReportControlBlock self, bool resv) {
    setIfBlock(self, [&](auto& rcb) { rcb.setResv(resv); });
}

const char* ClientReportControlBlock_getDataSetReference(ClientReportControlBlock self) {
    return self != nullptr ? self->rcb.dataSetReference() : nullptr;
}

void ClientReportControlBlock_setDataSetReference(ClientReportControlBlock self, const char* dataSetReference) {
    // Either separator is accepted; the setter stores the '$' form that is sent.
    if (dataSetReference != nullptr) setIfBlock(self, [&](auto& rcb) { rcb.setDataSetReference(dataSetReference); });
}

uint32_t ClientReportControlBlock_getConfRev(ClientReportControlBlock self) {
    return self != nullptr ? self->rcb.confRev() : 0;
}

int ClientReportControlBlock_getOptFlds(ClientReportControlBlock self) {
    return self != nullptr ? self->rcb.optFlds() : 0;
}

void ClientReportControlBlock_setOptFlds(ClientReportControlBlock self, int optFlds) {
    // The setter turns the RPT_OPT_* flags into the wire bit string, where flag 1 << k becomes bit
    // k + 1.
    setIfBlock(self, [&](auto& rcb) { rcb.setOptFlds(optFlds); });
}

uint32_t ClientReportControlBlock_getBufTm(ClientReportControlBlock self) {
    return self != nullptr ? self->rcb.bufTm() : 0;
}

void ClientReportControlBlock_setBufTm(ClientReportControlBlock self, uint32_t bufTm) {
    setIfBlock(self, [&](auto& rcb) { rcb.setBufTm(bufTm); });
}

uint16_t ClientReportControlBlock_getSqNum(ClientReportControlBlock self) {
    // The stored number is cut to 16 bits.
    return self != nullptr ? self->rcb.sqNum() : 0;
}

int ClientReportControlBlock_getTrgOps(ClientReportControlBlock self) {
    return self != nullptr ? self->rcb.trgOps() : 0;
}

void ClientReportControlBlock_setTrgOps(ClientReportControlBlock self, int trgOps) {
    setIfBlock(self, [&](auto& rcb) { rcb.setTrgOps(trgOps); });
}

uint32_t ClientReportControlBlock_getIntgPd(ClientReportControlBlock self) {
    return self != nullptr ? self->rcb.intgPd() : 0;
}

void ClientReportControlBlock_setIntgPd(ClientReportControlBlock self, uint32_t intgPd) {
    setIfBlock(self, [&](auto& rcb) { rcb.setIntgPd(intgPd); });
}

bool ClientReportControlBlock_getGI(ClientReportControlBlock self) { return self != nullptr && self->rcb.gi(); }

void ClientReportControlBlock_setGI(ClientReportControlBlock self, bool gi) {
    setIfBlock(self, [&](auto& rcb) { rcb.setGI(gi); });
}

bool ClientReportControlBlock_getPurgeBuf(ClientReportControlBlock self) {
    return self != nullptr && self->rcb.purgeBuf();
}

void ClientReportControlBlock_setPurgeBuf(ClientReportControlBlock self, bool purgeBuf) {
    setIfBlock(self, [&](auto& rcb) { rcb.setPurgeBuf(purgeBuf); });
}

bool ClientReportControlBlock_hasResvTms(ClientReportControlBlock self) {
    // The only way to tell a ResvTms never read or set from one that is zero.
    return self != nullptr && self->rcb.hasResvTms();
}

int16_t ClientReportControlBlock_getResvTms(ClientReportControlBlock self) {
    return self != nullptr ? self->rcb.resvTms() : 0;
}

void ClientReportControlBlock_setResvTms(ClientReportControlBlock self, int16_t resvTms) {
    setIfBlock(self, [&](auto& rcb) { rcb.setResvTms(resvTms); });
}

MmsValue* ClientReportControlBlock_getEntryId(ClientReportControlBlock self) {
    // The block keeps ownership; a later set or read of the block replaces the value and
    // invalidates the pointer.
    return self != nullptr ? self->rcb.get(relvaro::client::RcbElement::EntryId) : nullptr;
}

void ClientReportControlBlock_setEntryId(ClientReportControlBlock self, MmsValue* entryId) {
    // The block stores a copy, so the caller keeps ownership of entryId.
    setIfBlock(self, [&](auto& rcb) { rcb.setEntryId(entryId); });
}

uint64_t ClientReportControlBlock_getEntryTime(ClientReportControlBlock self) {
    // Zero for a null block or an EntryTime never read.
    return self != nullptr ? self->rcb.entryTimeMs() : 0;
}

MmsValue* ClientReportControlBlock_getOwner(ClientReportControlBlock self) {
    // Owner can only be read here; the block has no setter for it.
    return self != nullptr ? self->rcb.get(relvaro::client::RcbElement::Owner) : nullptr;
}

// --- received reports ---------------------------------------------------------------------

char* ClientReport_getRcbReference(ClientReport self) {
    const auto* report = reportOf(self);
    // Both strings belong to the Report; rptId changes with every report, so the pointers are read
    // only inside the handler.
    return report != nullptr ? const_cast<char*>(report->rcbReference().c_str()) : nullptr;
}

char* ClientReport_getRptId(ClientReport self) {
    const auto* report = reportOf(self);
    return report != nullptr ? const_cast<char*>(report->rptId().c_str()) : nullptr;
}

bool ClientReport_hasDataSetName(ClientReport self) {
    const auto* report = reportOf(self);
    // True when the field was sent, even if it yields no text; getDataSetName then answers null.
    return report != nullptr && report->fields().dataSet;
}

const char* ClientReport_getDataSetName(ClientReport self) {
    // The check above guarantees self and its report are non-null here.
    return ClientReport_hasDataSetName(self) ? MmsValue_toString(self->report->fields().dataSet.get()) : nullptr;
}

MmsValue* ClientReport_getDataSetValues(ClientReport self) {
    const auto* report = reportOf(self);
    // The Report keeps ownership; later reports replace elements, so the array is read only inside
    // the handler.
    return report != nullptr ? const_cast<MmsValue*>(report->values()) : nullptr;
}

bool ClientReport_hasReasonForInclusion(ClientReport self) {
    const auto* report = reportOf(self);
    return report != nullptr && report->hasReasonForInclusion();
}

ReasonForInclusion ClientReport_getReasonForInclusion(ClientReport self, int elementIndex) {
    const auto* report = reportOf(self);
    // A negative index is turned away before the conversion to an unsigned index.
    if (report == nullptr || elementIndex < 0) return IEC61850_REASON_NOT_INCLUDED;
    return report->reason(static_cast<std::size_t>(elementIndex));
}

bool ClientReport_hasDataReference(ClientReport self) {
    const auto* report = reportOf(self);
    return report != nullptr && report->hasDataReference();
}

const char* ClientReport_getDataReference(ClientReport self, int elementIndex) {
    const auto* report = reportOf(self);
    if (report == nullptr || elementIndex < 0) return nullptr;
    const std::string& reference = report->dataReference(static_cast<std::size_t>(elementIndex));
    // An empty reference reads as null, so a member sent with an empty reference looks the same as
    // one left out.
    return reference.empty() ? nullptr : reference.c_str();
}

bool ClientReport_hasSeqNum(ClientReport self) {
    const auto* report = reportOf(self);
    // True only when the last report sent SeqNum.
    return report != nullptr && report->seqNum().has_value();
}

uint16_t ClientReport_getSeqNum(ClientReport self) {
    const auto* report = reportOf(self);
    // A missing SeqNum reads 0, the same as a sent zero, so hasSeqNum tells them apart.
    return report != nullptr ? report->seqNum().value_or(0) : 0;
}

bool ClientReport_hasSubSeqNum(ClientReport self) {
    const auto* report = reportOf(self);
    return report != nullptr && report->subSeqNum().has_value();
}

uint16_t ClientReport_getSubSeqNum(ClientReport self) {
    const auto* report = reportOf(self);
    return report != nullptr ? report->subSeqNum().value_or(0) : 0;
}

bool ClientReport_getMoreSeqmentsFollow(ClientReport self) {
    const auto* report = reportOf(self);
    // False when the field was left out.
    return report != nullptr && report->moreSegmentsFollow();
}

bool ClientReport_hasBufOvfl(ClientReport self) {
    const auto* report = reportOf(self);
    return report != nullptr && report->bufferOverflow().has_value();
}

bool ClientReport_getBufOvfl(ClientReport self) {
    const auto* report = reportOf(self);
    // A field left out reads false, like a sent false; hasBufOvfl tells them apart.
    return report != nullptr && report->bufferOverflow().value_or(false);
}

bool ClientReport_hasConfRev(ClientReport self) {
    const auto* report = reportOf(self);
    return report != nullptr && report->confRev().has_value();
}

uint32_t ClientReport_getConfRev(ClientReport self) {
    const auto* report = reportOf(self);
    return report != nullptr ? report->confRev().value_or(0) : 0;
}

bool ClientReport_hasTimestamp(ClientReport self) {
    const auto* report = reportOf(self);
    return report != nullptr && report->timestampMs().has_value();
}

uint64_t ClientReport_getTimestamp(ClientReport self) {
    const auto* report = reportOf(self);
    // Zero when TimeOfEntry was left out.
    return report != nullptr ? report->timestampMs().value_or(0) : 0;
}

bool ClientReport_hasEntryId(ClientReport self) {
    const auto* report = reportOf(self);
    return report != nullptr && report->entryId() != nullptr;
}

MmsValue* ClientReport_getEntryId(ClientReport self) {
    const auto* report = reportOf(self);
    // The Report keeps ownership; the next report replaces it.
    return report != nullptr ? const_cast<MmsValue*>(report->entryId()) : nullptr;
}

}  // extern "C"
