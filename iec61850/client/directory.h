// The name directory of one server (every domain with its variable names, in server order)
// and the IEC 61850 directory rules answered from it. Pure functions: no network here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "iec61850/mms/name_list.h"
#include "iec61850_client.h"

namespace relvaro::client {

struct DomainNames {
    std::string name;
    mms::NameList variables;  // server order, as sent
};

using NameDirectory = std::vector<DomainNames>;

struct NamesResult {
    IedClientError error = IED_ERROR_OK;
    std::vector<std::string> names;
};

// The directory rules answered through an index of each device, built when a question first
// needs it (linear in the device's names): a discovery that asks only for the devices indexes
// nothing, a device's node list costs one pass without hashing, and each question after that
// costs in proportion to its answer, not to the device's names. Same answers as the functions
// below; questions may come from several threads at once. The index refers to the directory's
// names: the directory must outlive it and stay unchanged.
class DirectoryIndex {
public:
    explicit DirectoryIndex(const NameDirectory& directory);

    const NameDirectory& directory() const { return *directory_; }
    NamesResult logicalDeviceDirectory(std::string_view device) const;
    NamesResult logicalNodeDirectory(std::string_view nodeReference, ACSIClass acsiClass) const;
    // For "LD/LN": the rest x of every name "LN$x", in server order (linear in the device's names).
    NamesResult logicalNodeVariables(std::string_view nodeReference) const;
    NamesResult dataDirectory(std::string_view dataReference) const;

private:
    // The parent of a name of three or more parts "LN$FC$a$b$x": its node "LN", the parts
    // between the FC and the last one ("a$b", empty for three parts) and its part count.
    struct Parent {
        std::string_view node;
        std::string_view middle;
        std::size_t parts = 0;
        bool operator==(const Parent&) const = default;
    };
    struct ParentHash {
        std::size_t operator()(const Parent& parent) const;
    };
    struct Range {
        std::uint32_t begin = 0;
        std::uint32_t count = 0;
    };
    // Each part is built once, on first use (its once_flag), and never changes after.
    struct Device {
        const DomainNames* domain = nullptr;
        std::once_flag nodesBuilt;
        std::vector<std::uint32_t> nodes;  // the names without '$', in server order
        std::once_flag childrenBuilt;
        std::unordered_map<Parent, Range, ParentHash> children;  // into members
        std::vector<std::uint32_t>
            members;  // names of three or more parts, grouped by parent, each group in server order
    };

    Device* findDevice(std::string_view name) const;
    static const std::vector<std::uint32_t>& nodesOf(Device& device);
    static void buildChildren(Device& device);
    // The names under parent (views into the directory) with their FC and last part.
    template <typename Visit>
    void forEachChild(Device& device, const Parent& parent, Visit&& visit) const;

    const NameDirectory* directory_;
    mutable std::vector<Device> devices_;  // sized once; each device's parts built on first use
    std::unordered_map<std::string_view, std::size_t> deviceByName_;  // the first domain of each name
};

// The domain names in server order.
std::vector<std::string> logicalDevices(const NameDirectory& directory);

// The device's variable names without '$', in server order.
NamesResult logicalDeviceDirectory(const NameDirectory& directory, std::string_view device);

// For "LD/LN" and ACSI_CLASS_DATA_OBJECT: the DO of every "LN$FC$DO" whose FC is not RP, BR
// or GO, each once, in order of first occurrence. Control-block classes list the names under
// their constraint (BRCB: BR, URCB: RP, LCB: LG, GoCB: GO, MSVCB: MS, USVCB: US); SGCB gives
// "SGCB" when the node has LN$SP$SGCB. Data sets and logs are not in the name directory
// (IED_ERROR_SERVICE_NOT_SUPPORTED here; IedClient asks the server for them).
NamesResult logicalNodeDirectory(const NameDirectory& directory, std::string_view nodeReference, ACSIClass acsiClass);

// For "LD/LN.a.b": the last part x of every "LN$FC$a$b$x", written "x[FC]", each name-and-tag
// once, in order of first occurrence.
NamesResult dataDirectory(const NameDirectory& directory, std::string_view dataReference);

}  // namespace relvaro::client
