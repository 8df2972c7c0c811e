/*
 * Answers the IEC 61850 directory questions from a name directory already fetched, with no
 * network. DirectoryIndex maps each device name to a Device whose parts are built once, on first
 * use, under a once_flag: the list of names without '$', and a map from each parent (node, middle
 * parts, part count) to a contiguous range in an array of name indexes. logicalNodeDirectory and
 * dataDirectory each look up one parent and filter or format its children through forEachChild,
 * with FirstOccurrence removing repeats. The free functions build a fresh index for every call.
 */
#include "iec61850/client/directory.h"

#include <algorithm>
#include <cstddef>
#include <functional>
#include <unordered_set>

#include "iec61850/client/object_reference.h"
#include "iec61850/common/functional_constraints.h"

namespace relvaro::client {

namespace {

// Keeps the first occurrence of each name; linear in the number of names.
class FirstOccurrence {
public:
    // Writes into the caller's vector, keeping its own copy of every name seen.
    explicit FirstOccurrence(std::vector<std::string>& out) : out_(out) {}
    void add(std::string name) {
        // The set keeps a copy, and the name is moved out only when the insert is new.
        if (seen_.insert(name).second) out_.push_back(std::move(name));
    }

private:
    std::vector<std::string>& out_;
    std::unordered_set<std::string> seen_;
};

bool hasDollar(std::string_view text) { return text.find('$') != std::string_view::npos; }

}  // namespace

// Mixes node, middle and part count so that parents equal under operator== always hash the same.
std::size_t DirectoryIndex::ParentHash::operator()(const Parent& parent) const {
    const std::hash<std::string_view> hash;
    std::size_t h = hash(parent.node);
    h ^= hash(parent.middle) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    return h ^ (parent.parts * 0x100000001b3ULL);
}

// devices_ is sized once here and never grows, so pointers to its elements stay valid. The map's
// keys are views into the directory, and emplace keeps the first index of a repeated domain name.
DirectoryIndex::DirectoryIndex(const NameDirectory& directory) : directory_(&directory), devices_(directory.size()) {
    deviceByName_.reserve(directory.size());
    for (std::size_t d = 0; d < directory.size(); ++d) {
        devices_[d].domain = &directory[d];
        deviceByName_.emplace(directory[d].name, d);
    }
}

const std::vector<std::uint32_t>& DirectoryIndex::nodesOf(Device& device) {
    // call_once builds the list for the first caller while concurrent callers wait, and later
    // calls only read it.
    std::call_once(device.nodesBuilt, [&device] {
        const auto& names = device.domain->variables;
        for (std::size_t i = 0; i < names.size(); ++i)
            if (!hasDollar(names[i])) device.nodes.push_back(static_cast<std::uint32_t>(i));
    });
    return device.nodes;
}

// Groups every name of three or more parts by its parent in two passes, like a counting sort.
// "LLN0$ST$Mod$stVal" has node LLN0, middle "Mod" and 4 parts; "LLN0$ST$Mod" has an empty middle
// and 3 parts. The FC is not part of the parent, so names that differ only in their FC share one
// group.
void DirectoryIndex::buildChildren(Device& device) {
    std::vector<std::uint32_t> groupOf;  // per name: its parent's group, or none
    std::vector<Range> groups;
    constexpr std::uint32_t kNone = 0xFFFFFFFF;
    const auto& names = device.domain->variables;
    groupOf.assign(names.size(), kNone);
    std::unordered_map<Parent, std::uint32_t, ParentHash> groupOfParent;
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string_view name = names[i];
        const auto first = name.find('$');
        if (first == std::string_view::npos) continue;
        const auto second = name.find('$', first + 1);
        if (second == std::string_view::npos) continue;  // "LN$FC": no rule lists it
        const auto last = name.rfind('$');
        Parent parent;
        parent.node = name.substr(0, first);
        if (last > second) parent.middle = name.substr(second + 1, last - second - 1);
        parent.parts = 1 + static_cast<std::size_t>(std::count(name.begin(), name.end(), '$'));
        // Group numbers are given in order of each parent's first name.
        const auto [it, added] = groupOfParent.emplace(parent, static_cast<std::uint32_t>(groups.size()));
        if (added) groups.push_back(Range{});
        ++groups[it->second].count;
        groupOf[i] = it->second;
    }
    // Groups laid out one after the other, in order of their first name.
    std::uint32_t begin = 0;
    // Running sums turn counts into start offsets, and the counts are reset to serve as fill
    // cursors in the second pass.
    for (Range& group : groups) {
        group.begin = begin;
        begin += group.count;
        group.count = 0;
    }
    device.members.resize(begin);
    // The second pass writes each name's index at its group's cursor, keeping server order within
    // a group and bringing each count back to its full value.
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (groupOf[i] == kNone) continue;
        Range& group = groups[groupOf[i]];
        device.members[group.begin + group.count++] = static_cast<std::uint32_t>(i);
    }
    device.children.reserve(groupOfParent.size());
    for (const auto& [parent, group] : groupOfParent) device.children.emplace(parent, groups[group]);
}

DirectoryIndex::Device* DirectoryIndex::findDevice(std::string_view name) const {
    const auto it = deviceByName_.find(name);
    return it == deviceByName_.end() ? nullptr : &devices_[it->second];
}

template <typename Visit>
void DirectoryIndex::forEachChild(Device& device, const Parent& parent, Visit&& visit) const {
    // A device's children are built once, even when several threads ask at the same time.
    std::call_once(device.childrenBuilt, [&device] { buildChildren(device); });
    const auto it = device.children.find(parent);
    if (it == device.children.end()) return;
    const auto& names = device.domain->variables;
    for (std::uint32_t m = it->second.begin; m < it->second.begin + it->second.count; ++m) {
        const std::string_view name = names[device.members[m]];
        const auto first = name.find('$');
        const auto second = name.find('$', first + 1);
        // visit gets the FC, the second part, and the last part; the middle parts are not passed.
        visit(name.substr(first + 1, second - first - 1), name.substr(name.rfind('$') + 1));
    }
}

NamesResult DirectoryIndex::logicalDeviceDirectory(std::string_view device) const {
    NamesResult result;
    // References longer than kMaxObjectReferenceLength are refused without a lookup.
    Device* found = device.size() > kMaxObjectReferenceLength ? nullptr : findDevice(device);
    if (found == nullptr) {
        result.error = IED_ERROR_OBJECT_REFERENCE_INVALID;
        return result;
    }
    const auto& nodes = nodesOf(*found);
    result.names.reserve(nodes.size());
    for (const std::uint32_t i : nodes) result.names.emplace_back(found->domain->variables[i]);
    return result;
}

NamesResult DirectoryIndex::logicalNodeDirectory(std::string_view nodeReference, ACSIClass acsiClass) const {
    NamesResult result;
    const auto split = splitAtSlash(nodeReference);
    Device* device = nodeReference.size() > kMaxObjectReferenceLength || !split ? nullptr : findDevice(split->device);
    if (device == nullptr) {
        result.error = IED_ERROR_OBJECT_REFERENCE_INVALID;
        return result;
    }
    const auto blockFc = common::fcOfControlBlocks(acsiClass);
    const std::string_view wanted = blockFc ? common::fcName(*blockFc) : std::string_view{};
    // For a data object the wanted FC stays empty; any other class without a control block FC is
    // not answered from the name directory.
    if (acsiClass != ACSI_CLASS_DATA_OBJECT && wanted.empty()) {
        result.error = IED_ERROR_SERVICE_NOT_SUPPORTED;
        return result;
    }
    // "LN$FC$DO": a node name with a '$' matches no name's first part.
    if (hasDollar(split->rest)) return result;
    FirstOccurrence names(result.names);
    // Three parts select exactly the "LN$FC$x" names. The same data object can appear under
    // several FCs, which FirstOccurrence reduces to one entry.
    forEachChild(*device, Parent{split->rest, {}, 3}, [&](std::string_view fc, std::string_view last) {
        // A node has at most one setting group control block, named SGCB.
        const bool take = acsiClass == ACSI_CLASS_DATA_OBJECT ? (fc != "RP" && fc != "BR" && fc != "GO")
                          : acsiClass == ACSI_CLASS_SGCB      ? fc == wanted && last == "SGCB"
                                                              : fc == wanted;
        if (take) names.add(std::string(last));
    });
    return result;
}

NamesResult DirectoryIndex::logicalNodeVariables(std::string_view nodeReference) const {
    NamesResult result;
    const auto split = splitAtSlash(nodeReference);
    Device* device = nodeReference.size() > kMaxObjectReferenceLength || !split ? nullptr : findDevice(split->device);
    if (device == nullptr) {
        result.error = IED_ERROR_OBJECT_REFERENCE_INVALID;
        return result;
    }
    const std::string_view node = split->rest;
    // An empty node name, or one with a '$', gives an empty list without an error.
    if (node.empty() || hasDollar(node)) return result;
    for (const std::string_view name : device->domain->variables)
        if (const auto under = nameUnderNode(name, node)) result.names.emplace_back(*under);
    return result;
}

NamesResult DirectoryIndex::dataDirectory(std::string_view dataReference) const {
    NamesResult result;
    const auto split = splitAtSlash(dataReference);
    Device* device = dataReference.size() > kMaxObjectReferenceLength || !split ? nullptr : findDevice(split->device);
    if (device == nullptr) {
        result.error = IED_ERROR_OBJECT_REFERENCE_INVALID;
        return result;
    }
    // LN.a.b -> node LN, middle "a$b", one part for the FC and one more: 5 parts. An empty part
    // (a trailing or doubled full stop) is refused.
    const std::string_view rest = split->rest;
    std::string middle;
    // parts starts at 2 and grows by one per part of the reference. A bare "LN" asks for 3 parts
    // with an empty middle and lists every "LN$FC$x", control block FCs included.
    std::size_t parts = 2;
    std::string_view node;
    bool dollar = false;
    std::size_t start = 0;
    while (true) {
        const auto dot = rest.find('.', start);
        const std::string_view part =
            rest.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        // An empty part is refused even if an earlier part held a '$'.
        if (part.empty()) {
            result.error = IED_ERROR_OBJECT_REFERENCE_INVALID;
            return result;
        }
        dollar = dollar || hasDollar(part);
        if (parts == 2) {
            node = part;
        } else {
            // Parts after the node are joined with '$', the first without a separator.
            if (parts > 3) middle.push_back('$');
            middle.append(part);
        }
        ++parts;
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    // A part with a '$' matches no part of a name.
    if (dollar) return result;
    // Entries carry their FC, so only exact repeats of a name and FC are dropped.
    FirstOccurrence names(result.names);
    forEachChild(*device, Parent{node, middle, parts}, [&](std::string_view fc, std::string_view last) {
        std::string entry;
        entry.reserve(last.size() + fc.size() + 2);
        entry.append(last).append("[").append(fc).append("]");
        names.add(std::move(entry));
    });
    return result;
}

std::vector<std::string> logicalDevices(const NameDirectory& directory) {
    std::vector<std::string> names;
    names.reserve(directory.size());
    // Repeated domain names are kept here, unlike the index, which looks up only the first.
    for (const auto& domain : directory) names.push_back(domain.name);
    return names;
}

NamesResult logicalDeviceDirectory(const NameDirectory& directory, std::string_view device) {
    // Each free function pays for a new index, including any part its question builds, on every
    // call.
    return DirectoryIndex(directory).logicalDeviceDirectory(device);
}

NamesResult logicalNodeDirectory(const NameDirectory& directory, std::string_view nodeReference, ACSIClass acsiClass) {
    return DirectoryIndex(directory).logicalNodeDirectory(nodeReference, acsiClass);
}

NamesResult dataDirectory(const NameDirectory& directory, std::string_view dataReference) {
    return DirectoryIndex(directory).dataDirectory(dataReference);
}

}  // namespace relvaro::client
