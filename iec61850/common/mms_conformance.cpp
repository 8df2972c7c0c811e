/*
 * Turns the servicesSupported and parameterCBB bit strings of an MMS initiate exchange into lists
 * of readable names. Both go through one template, which reads the unused-bit count from the first
 * octet and walks the remaining bits most significant first. It looks up each set bit by position
 * in its table. A set bit beyond the table, or one whose entry is empty, falls back to a cached
 * "bit N" text, so every returned view points into static storage.
 */
#include "iec61850/common/mms_conformance.h"

#include <array>
#include <string>

namespace relvaro::common {

namespace {

// clang-format off
constexpr std::array<std::string_view, 85> kServices = {
    "status", "getNameList", "identify", "rename", "read", "write", "getVariableAccessAttributes",
    "defineNamedVariable", "defineScatteredAccess", "getScatteredAccessAttributes", "deleteVariableAccess",
    "defineNamedVariableList", "getNamedVariableListAttributes", "deleteNamedVariableList", "defineNamedType",
    "getNamedTypeAttributes", "deleteNamedType", "input", "output", "takeControl", "relinquishControl",
    "defineSemaphore", "deleteSemaphore", "reportSemaphoreStatus", "reportPoolSemaphoreStatus",
    "reportSemaphoreEntryStatus", "initiateDownloadSequence", "downloadSegment", "terminateDownloadSequence",
    "initiateUploadSequence", "uploadSegment", "terminateUploadSequence", "requestDomainDownload",
    "requestDomainUpload", "loadDomainContent", "storeDomainContent", "deleteDomain", "getDomainAttributes",
    "createProgramInvocation", "deleteProgramInvocation", "start", "stop", "resume", "reset", "kill",
    "getProgramInvocationAttributes", "obtainFile", "defineEventCondition", "deleteEventCondition",
    "getEventConditionAttributes", "reportEventConditionStatus", "alterEventConditionMonitoring", "triggerEvent",
    "defineEventAction", "deleteEventAction", "getEventActionAttributes", "reportEventActionStatus",
    "defineEventEnrollment", "deleteEventEnrollment", "alterEventEnrollment", "reportEventEnrollmentStatus",
    "getEventEnrollmentAttributes", "acknowledgeEventNotification", "getAlarmSummary", "getAlarmEnrollmentSummary",
    "readJournal", "writeJournal", "initializeJournal", "reportJournalStatus", "createJournal", "deleteJournal",
    "getCapabilityList", "fileOpen", "fileRead", "fileClose", "fileRename", "fileDelete", "fileDirectory",
    "unsolicitedStatus", "informationReport", "eventNotification", "attachToEventCondition", "attachToSemaphore",
    "conclude", "cancel",
};
// An empty entry marks a bit with no name here; namesOf reports it as "bit 9".
constexpr std::array<std::string_view, 11> kParameters = {
    "str1", "str2", "vnam", "valt", "vadr", "vsca", "tpy", "vlis", "real", "", "cei",
};
// clang-format on

// Names of unnamed bits, kept for the views handed out.
std::string_view unnamedBit(int bit) {
    // The names are built once, on first use, and kept static so that the views returned stay
    // valid after the call. Bits outside 0..255 get "bit ?".
    static const auto names = [] {
        std::array<std::string, 256> all;
        for (std::size_t i = 0; i < all.size(); ++i) all[i] = "bit " + std::to_string(i);
        return all;
    }();
    return bit >= 0 && bit < static_cast<int>(names.size()) ? std::string_view(names[static_cast<std::size_t>(bit)])
                                                            : std::string_view("bit ?");
}

template <std::size_t N>
std::vector<std::string_view> namesOf(std::span<const std::uint8_t> bitString,
                                      const std::array<std::string_view, N>& table) {
    std::vector<std::string_view> names;
    if (bitString.empty()) return names;
    // With three octets and a first octet of 3, this gives (3-1)*8-3 = 13 bits. The mask & 7 keeps
    // only the octet's low three bits as the unused count.
    const int bits = static_cast<int>(bitString.size() - 1) * 8 - (bitString[0] & 7);
    for (int bit = 0; bit < bits; ++bit) {
        // For example, bit 10 is tested in octet 1+10/8 = 2 with mask 0x80>>2 = 0x20.
        if (!(bitString[1 + static_cast<std::size_t>(bit / 8)] & (0x80 >> (bit % 8)))) continue;
        // Bits past the table count as unnamed; for example, service bit 90 lies beyond the 85
        // names.
        const std::string_view name = bit < static_cast<int>(N) ? table[static_cast<std::size_t>(bit)] : "";
        names.push_back(name.empty() ? unnamedBit(bit) : name);
    }
    return names;
}

}  // namespace

std::vector<std::string_view> supportedServiceNames(std::span<const std::uint8_t> bitString) {
    return namesOf(bitString, kServices);
}

std::vector<std::string_view> parameterCbbNames(std::span<const std::uint8_t> bitString) {
    return namesOf(bitString, kParameters);
}

}  // namespace relvaro::common
