#include "client/directory.h"

#include <array>
#include <cstddef>
#include <span>
#include <unordered_set>

#include "client/object_reference.h"

namespace relvaro::client {

namespace {

const DomainNames* findDomain(const NameDirectory& directory, std::string_view name) {
    for (const auto& domain : directory) {
        if (domain.name == name) return &domain;
    }
    return nullptr;
}

// Splits text at 'separator' into out; returns the number of parts, or out.size() + 1 when
// there are more parts than out can hold.
std::size_t splitInto(std::string_view text, char separator, std::span<std::string_view> out) {
    std::size_t count = 0;
    std::size_t start = 0;
    while (true) {
        const auto end = text.find(separator, start);
        if (count == out.size()) return out.size() + 1;
        out[count++] = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (end == std::string_view::npos) return count;
        start = end + 1;
    }
}

// Keeps the first occurrence of each name; linear in the number of names.
class FirstOccurrence {
public:
    explicit FirstOccurrence(std::vector<std::string>& out) : out_(out) {}
    void add(std::string name) {
        if (seen_.insert(name).second) out_.push_back(std::move(name));
    }

private:
    std::vector<std::string>& out_;
    std::unordered_set<std::string> seen_;
};

struct DeviceLookup {
    IedClientError error = IED_ERROR_OK;
    const DomainNames* domain = nullptr;
    std::string_view rest;
};

DeviceLookup lookUpDevice(const NameDirectory& directory, std::string_view reference) {
    DeviceLookup lookup;
    const auto split = splitAtSlash(reference);
    if (reference.size() > kMaxObjectReferenceLength || !split) {
        lookup.error = IED_ERROR_OBJECT_REFERENCE_INVALID;
        return lookup;
    }
    lookup.domain = findDomain(directory, split->device);
    if (lookup.domain == nullptr) lookup.error = IED_ERROR_OBJECT_REFERENCE_INVALID;
    lookup.rest = split->rest;
    return lookup;
}

std::string_view constraintOfClass(ACSIClass acsiClass) {
    switch (acsiClass) {
        case ACSI_CLASS_BRCB: return "BR";
        case ACSI_CLASS_URCB: return "RP";
        case ACSI_CLASS_LCB: return "LG";
        case ACSI_CLASS_GoCB: return "GO";
        case ACSI_CLASS_MSVCB: return "MS";
        case ACSI_CLASS_USVCB: return "US";
        case ACSI_CLASS_SGCB: return "SP";
        default: return {};
    }
}

}  // namespace

std::vector<std::string> logicalDevices(const NameDirectory& directory) {
    std::vector<std::string> names;
    names.reserve(directory.size());
    for (const auto& domain : directory) names.push_back(domain.name);
    return names;
}

NamesResult logicalDeviceDirectory(const NameDirectory& directory, std::string_view device) {
    NamesResult result;
    if (device.size() > kMaxObjectReferenceLength) {
        result.error = IED_ERROR_OBJECT_REFERENCE_INVALID;
        return result;
    }
    const DomainNames* domain = findDomain(directory, device);
    if (domain == nullptr) {
        result.error = IED_ERROR_OBJECT_REFERENCE_INVALID;
        return result;
    }
    for (const auto& name : domain->variables) {
        if (name.find('$') == std::string::npos) result.names.push_back(name);
    }
    return result;
}

NamesResult logicalNodeDirectory(const NameDirectory& directory, std::string_view nodeReference,
                                 ACSIClass acsiClass) {
    NamesResult result;
    const DeviceLookup lookup = lookUpDevice(directory, nodeReference);
    if (lookup.error != IED_ERROR_OK) {
        result.error = lookup.error;
        return result;
    }
    const std::string_view wanted = constraintOfClass(acsiClass);
    if (acsiClass != ACSI_CLASS_DATA_OBJECT && wanted.empty()) {
        result.error = IED_ERROR_SERVICE_NOT_SUPPORTED;
        return result;
    }
    FirstOccurrence names(result.names);
    std::array<std::string_view, 3> parts;
    for (const auto& name : lookup.domain->variables) {
        if (splitInto(name, '$', parts) != 3 || parts[0] != lookup.rest) continue;
        const std::string_view fc = parts[1];
        const bool take = acsiClass == ACSI_CLASS_DATA_OBJECT ? (fc != "RP" && fc != "BR" && fc != "GO")
                                                               : fc == wanted;
        if (take) names.add(std::string(parts[2]));
    }
    return result;
}

NamesResult dataDirectory(const NameDirectory& directory, std::string_view dataReference) {
    NamesResult result;
    const DeviceLookup lookup = lookUpDevice(directory, dataReference);
    if (lookup.error != IED_ERROR_OK) {
        result.error = lookup.error;
        return result;
    }
    // LN.a.b -> path {LN, a, b}; an empty part (a trailing or doubled full stop) is refused.
    std::vector<std::string_view> path;
    {
        std::size_t start = 0;
        while (true) {
            const auto dot = lookup.rest.find('.', start);
            path.push_back(lookup.rest.substr(start, dot == std::string_view::npos ? std::string_view::npos
                                                                                   : dot - start));
            if (path.back().empty()) {
                result.error = IED_ERROR_OBJECT_REFERENCE_INVALID;
                return result;
            }
            if (dot == std::string_view::npos) break;
            start = dot + 1;
        }
    }
    // A match has the path's parts, the FC behind the first, and one part more.
    const std::size_t wantedParts = path.size() + 2;
    std::vector<std::string_view> parts(wantedParts);
    FirstOccurrence names(result.names);
    for (const auto& name : lookup.domain->variables) {
        if (name.size() <= path[0].size() || name.compare(0, path[0].size(), path[0]) != 0 ||
            name[path[0].size()] != '$') {
            continue;
        }
        if (splitInto(name, '$', parts) != wantedParts) continue;
        bool match = true;
        for (std::size_t i = 1; i < path.size() && match; ++i) match = parts[i + 1] == path[i];
        if (!match) continue;
        std::string entry;
        entry.reserve(parts.back().size() + parts[1].size() + 2);
        entry.append(parts.back()).append("[").append(parts[1]).append("]");
        names.add(std::move(entry));
    }
    return result;
}

}  // namespace relvaro::client
