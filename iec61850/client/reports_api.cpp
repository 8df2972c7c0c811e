// The C surface of reporting: report control blocks, report handlers and the reports they are
// handed. A thin layer over report_control_blocks and reports; no exception leaves it.
#include <algorithm>
#include <string>

#include "iec61850/client/api_support.h"
#include "iec61850/client/report_control_blocks.h"
#include "iec61850/client/reports.h"

namespace {

using relvaro::client::RcbElement;
using relvaro::client::setError;

MmsValue* valueOf(ClientReportControlBlock self, RcbElement element) {
    return self != nullptr ? self->get(element) : nullptr;
}

bool booleanOf(const MmsValue* value) {
    return value != nullptr && MmsValue_getType(value) == MMS_BOOLEAN && MmsValue_getBoolean(value);
}
std::uint32_t unsignedOf(const MmsValue* value) { return value != nullptr ? MmsValue_toUint32(value) : 0; }

// Sets the element to the new value make returns; nothing happens without a block.
template <typename Make>
void setIfBlock(ClientReportControlBlock self, RcbElement element, Make make) {
    if (self == nullptr) return;
    try {
        self->set(element, make());
    } catch (...) {}
}

// The server names a data set "LD/LN$name".
std::string mmsDataSetReference(std::string reference) {
    const auto slash = reference.find('/');
    if (slash != std::string::npos)
        std::replace(reference.begin() + static_cast<std::ptrdiff_t>(slash), reference.end(), '.', '$');
    return reference;
}

}  // namespace

relvaro::client::ReportDispatcher& relvaro::client::reportDispatcher(IedConnection connection) {
    return connection->client.reports();
}

extern "C" {

ClientReportControlBlock IedConnection_getRCBValues(IedConnection self, IedClientError* error, const char* rcbReference,
                                                    ClientReportControlBlock updateRcb) {
    if (self == nullptr || rcbReference == nullptr) {
        setError(error, IED_ERROR_USER_PROVIDED_INVALID_ARGUMENT);
        return nullptr;
    }
    try {
        sClientReportControlBlock read;
        read.reference = rcbReference;
        const IedClientError outcome = relvaro::client::readRcb(self->client.connection(), read);
        setError(error, outcome);
        if (outcome != IED_ERROR_OK) return nullptr;
        if (updateRcb == nullptr) return new sClientReportControlBlock(std::move(read));
        updateRcb->values = std::move(read.values);
        updateRcb->buffered = read.buffered;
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
        setError(error, relvaro::client::writeRcb(self->client.connection(), *rcb, parametersMask, singleRequest));
    } catch (...) {
        setError(error, IED_ERROR_UNKNOWN);
    }
}

void IedConnection_installReportHandler(IedConnection self, const char* rcbReference, const char* rptId,
                                        ReportCallbackFunction handler, void* handlerParameter) {
    if (self == nullptr || rcbReference == nullptr || handler == nullptr) return;
    try {
        self->client.reports().install(
            rcbReference, rptId != nullptr ? std::optional<std::string>(rptId) : std::nullopt,
            [handler, handlerParameter](sClientReport& report) { handler(handlerParameter, &report); });
    } catch (...) {}
}

void IedConnection_uninstallReportHandler(IedConnection self, const char* rcbReference) {
    if (self == nullptr || rcbReference == nullptr) return;
    try {
        self->client.reports().uninstall(rcbReference);
    } catch (...) {}
}

// --- report control blocks ----------------------------------------------------------------

ClientReportControlBlock ClientReportControlBlock_create(const char* rcbReference) {
    if (rcbReference == nullptr) return nullptr;
    try {
        auto* rcb = new sClientReportControlBlock();
        rcb->reference = rcbReference;
        const auto name = relvaro::client::parseRcbReference(rcb->reference);
        rcb->buffered = name && name->fc == IEC61850_FC_BR;
        return rcb;
    } catch (...) {
        return nullptr;
    }
}

void ClientReportControlBlock_destroy(ClientReportControlBlock self) { delete self; }

char* ClientReportControlBlock_getObjectReference(ClientReportControlBlock self) {
    return self != nullptr ? self->reference.data() : nullptr;
}

bool ClientReportControlBlock_isBuffered(ClientReportControlBlock self) { return self != nullptr && self->buffered; }

const char* ClientReportControlBlock_getRptId(ClientReportControlBlock self) {
    const MmsValue* value = valueOf(self, RcbElement::RptId);
    return value != nullptr ? MmsValue_toString(value) : nullptr;
}

void ClientReportControlBlock_setRptId(ClientReportControlBlock self, const char* rptId) {
    if (rptId != nullptr) setIfBlock(self, RcbElement::RptId, [&] { return MmsValue_newVisibleString(rptId); });
}

bool ClientReportControlBlock_getRptEna(ClientReportControlBlock self) {
    return booleanOf(valueOf(self, RcbElement::RptEna));
}

void ClientReportControlBlock_setRptEna(ClientReportControlBlock self, bool rptEna) {
    setIfBlock(self, RcbElement::RptEna, [&] { return MmsValue_newBoolean(rptEna); });
}

bool ClientReportControlBlock_getResv(ClientReportControlBlock self) {
    return booleanOf(valueOf(self, RcbElement::Resv));
}

void ClientReportControlBlock_setResv(ClientReportControlBlock self, bool resv) {
    setIfBlock(self, RcbElement::Resv, [&] { return MmsValue_newBoolean(resv); });
}

const char* ClientReportControlBlock_getDataSetReference(ClientReportControlBlock self) {
    const MmsValue* value = valueOf(self, RcbElement::DatSet);
    return value != nullptr ? MmsValue_toString(value) : nullptr;
}

void ClientReportControlBlock_setDataSetReference(ClientReportControlBlock self, const char* dataSetReference) {
    if (dataSetReference == nullptr) return;
    setIfBlock(self, RcbElement::DatSet,
               [&] { return MmsValue_newVisibleString(mmsDataSetReference(dataSetReference).c_str()); });
}

uint32_t ClientReportControlBlock_getConfRev(ClientReportControlBlock self) {
    return unsignedOf(valueOf(self, RcbElement::ConfRev));
}

int ClientReportControlBlock_getOptFlds(ClientReportControlBlock self) {
    return relvaro::client::optionFlags(valueOf(self, RcbElement::OptFlds));
}

void ClientReportControlBlock_setOptFlds(ClientReportControlBlock self, int optFlds) {
    setIfBlock(self, RcbElement::OptFlds,
               [&] { return relvaro::client::optionBits(optFlds, relvaro::client::kOptFldsBits).release(); });
}

uint32_t ClientReportControlBlock_getBufTm(ClientReportControlBlock self) {
    return unsignedOf(valueOf(self, RcbElement::BufTm));
}

void ClientReportControlBlock_setBufTm(ClientReportControlBlock self, uint32_t bufTm) {
    setIfBlock(self, RcbElement::BufTm, [&] { return MmsValue_newUnsignedFromUint32(bufTm); });
}

uint16_t ClientReportControlBlock_getSqNum(ClientReportControlBlock self) {
    return static_cast<uint16_t>(unsignedOf(valueOf(self, RcbElement::SqNum)));
}

int ClientReportControlBlock_getTrgOps(ClientReportControlBlock self) {
    return relvaro::client::optionFlags(valueOf(self, RcbElement::TrgOps));
}

void ClientReportControlBlock_setTrgOps(ClientReportControlBlock self, int trgOps) {
    setIfBlock(self, RcbElement::TrgOps,
               [&] { return relvaro::client::optionBits(trgOps, relvaro::client::kTrgOpsBits).release(); });
}

uint32_t ClientReportControlBlock_getIntgPd(ClientReportControlBlock self) {
    return unsignedOf(valueOf(self, RcbElement::IntgPd));
}

void ClientReportControlBlock_setIntgPd(ClientReportControlBlock self, uint32_t intgPd) {
    setIfBlock(self, RcbElement::IntgPd, [&] { return MmsValue_newUnsignedFromUint32(intgPd); });
}

bool ClientReportControlBlock_getGI(ClientReportControlBlock self) { return booleanOf(valueOf(self, RcbElement::GI)); }

void ClientReportControlBlock_setGI(ClientReportControlBlock self, bool gi) {
    setIfBlock(self, RcbElement::GI, [&] { return MmsValue_newBoolean(gi); });
}

bool ClientReportControlBlock_getPurgeBuf(ClientReportControlBlock self) {
    return booleanOf(valueOf(self, RcbElement::PurgeBuf));
}

void ClientReportControlBlock_setPurgeBuf(ClientReportControlBlock self, bool purgeBuf) {
    setIfBlock(self, RcbElement::PurgeBuf, [&] { return MmsValue_newBoolean(purgeBuf); });
}

bool ClientReportControlBlock_hasResvTms(ClientReportControlBlock self) {
    return valueOf(self, RcbElement::ResvTms) != nullptr;
}

int16_t ClientReportControlBlock_getResvTms(ClientReportControlBlock self) {
    const MmsValue* value = valueOf(self, RcbElement::ResvTms);
    return static_cast<int16_t>(value != nullptr ? MmsValue_toInt32(value) : 0);
}

void ClientReportControlBlock_setResvTms(ClientReportControlBlock self, int16_t resvTms) {
    setIfBlock(self, RcbElement::ResvTms, [&] { return MmsValue_newIntegerFromInt32(resvTms); });
}

MmsValue* ClientReportControlBlock_getEntryId(ClientReportControlBlock self) {
    return valueOf(self, RcbElement::EntryId);
}

void ClientReportControlBlock_setEntryId(ClientReportControlBlock self, MmsValue* entryId) {
    setIfBlock(self, RcbElement::EntryId, [&] { return entryId != nullptr ? MmsValue_clone(entryId) : nullptr; });
}

uint64_t ClientReportControlBlock_getEntryTime(ClientReportControlBlock self) {
    return MmsValue_getBinaryTimeAsUtcMs(valueOf(self, RcbElement::TimeOfEntry));
}

MmsValue* ClientReportControlBlock_getOwner(ClientReportControlBlock self) { return valueOf(self, RcbElement::Owner); }

// --- received reports ---------------------------------------------------------------------

char* ClientReport_getRcbReference(ClientReport self) { return self != nullptr ? self->rcbReference.data() : nullptr; }

char* ClientReport_getRptId(ClientReport self) { return self != nullptr ? self->rptId.data() : nullptr; }

bool ClientReport_hasDataSetName(ClientReport self) { return self != nullptr && self->fields.dataSet; }

const char* ClientReport_getDataSetName(ClientReport self) {
    return ClientReport_hasDataSetName(self) ? MmsValue_toString(self->fields.dataSet.get()) : nullptr;
}

MmsValue* ClientReport_getDataSetValues(ClientReport self) { return self != nullptr ? self->values.get() : nullptr; }

bool ClientReport_hasReasonForInclusion(ClientReport self) {
    return self != nullptr && self->fields.has(relvaro::mms::kOptReasonForInclusion);
}

ReasonForInclusion ClientReport_getReasonForInclusion(ClientReport self, int elementIndex) {
    if (self == nullptr || elementIndex < 0 || static_cast<std::size_t>(elementIndex) >= self->reasons.size())
        return IEC61850_REASON_NOT_INCLUDED;
    return self->reasons[static_cast<std::size_t>(elementIndex)];
}

bool ClientReport_hasDataReference(ClientReport self) {
    return self != nullptr && self->fields.has(relvaro::mms::kOptDataReference);
}

const char* ClientReport_getDataReference(ClientReport self, int elementIndex) {
    if (self == nullptr || elementIndex < 0 || static_cast<std::size_t>(elementIndex) >= self->dataReferences.size())
        return nullptr;
    const std::string& reference = self->dataReferences[static_cast<std::size_t>(elementIndex)];
    return reference.empty() ? nullptr : reference.c_str();
}

bool ClientReport_hasSeqNum(ClientReport self) { return self != nullptr && self->fields.seqNum; }

uint16_t ClientReport_getSeqNum(ClientReport self) {
    return static_cast<uint16_t>(self != nullptr ? unsignedOf(self->fields.seqNum.get()) : 0);
}

bool ClientReport_hasSubSeqNum(ClientReport self) { return self != nullptr && self->fields.subSeqNum; }

uint16_t ClientReport_getSubSeqNum(ClientReport self) {
    return static_cast<uint16_t>(self != nullptr ? unsignedOf(self->fields.subSeqNum.get()) : 0);
}

bool ClientReport_getMoreSeqmentsFollow(ClientReport self) {
    return self != nullptr && booleanOf(self->fields.moreSegmentsFollow.get());
}

bool ClientReport_hasBufOvfl(ClientReport self) { return self != nullptr && self->fields.bufferOverflow; }

bool ClientReport_getBufOvfl(ClientReport self) {
    return self != nullptr && booleanOf(self->fields.bufferOverflow.get());
}

bool ClientReport_hasConfRev(ClientReport self) { return self != nullptr && self->fields.confRev; }

uint32_t ClientReport_getConfRev(ClientReport self) {
    return self != nullptr ? unsignedOf(self->fields.confRev.get()) : 0;
}

bool ClientReport_hasTimestamp(ClientReport self) { return self != nullptr && self->fields.timeOfEntry; }

uint64_t ClientReport_getTimestamp(ClientReport self) {
    return self != nullptr ? MmsValue_getBinaryTimeAsUtcMs(self->fields.timeOfEntry.get()) : 0;
}

bool ClientReport_hasEntryId(ClientReport self) { return self != nullptr && self->fields.entryId; }

MmsValue* ClientReport_getEntryId(ClientReport self) { return self != nullptr ? self->fields.entryId.get() : nullptr; }

}  // extern "C"
