// The DataTypeTemplates of an SCL file, compiled on first use into what an instance needs:
// LNodeType -> data objects -> (sub data objects, data attributes) -> structures (DAType) of
// any depth, enumerations, arrays. Each type is compiled once and shared by every instance.
//
// Refused with the place of the fault: a missing, duplicate or cyclic type, an unknown bType,
// duplicate names, nesting deeper than kMaxNesting, a count above kMaxCount, and a type with
// more than kMaxValues leaf values.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <pugixml.hpp>

#include "iec61850/scl/scl_basic_types.h"
#include "iec61850_client.h"

namespace relvaro::scl::detail {

inline constexpr int kMaxNesting = 24;              // levels of SDO and BDA below a data object
inline constexpr int kMaxCount = 10000;             // elements of one array
inline constexpr std::size_t kMaxValues = 1000000;  // leaf values (array elements count) in a model

struct StructType;

// What a DA or BDA holds: a basic value, a structure, or an array of either.
struct AttributeType {
    const BasicType* basic = nullptr;
    const EnumType* enumType = nullptr;     // Enum
    const StructType* structure = nullptr;  // Struct
    int count = 0;                          // > 0: an array of that many
    mms::MmsValuePtr initial;               // a leaf's (or an array's) value before any DAI
    mms::TypeSpecification spec;            // a leaf's (or an array's) MMS type
    std::size_t values = 1;                 // leaf values it holds, array elements counted

    bool isLeaf() const { return structure == nullptr || count > 0; }
};

struct Member {
    std::string name;
    AttributeType type;
};

struct StructType {
    std::string id;
    std::vector<Member> members;
    int height = 1;
    std::size_t values = 0;
};

struct DataObjectType;

// A child of a data object: a sub data object or a data attribute with its FC.
struct DataObjectChild {
    std::string name;
    const DataObjectType* subObject = nullptr;   // SDO
    FunctionalConstraint fc = IEC61850_FC_NONE;  // DA
    bool writable = true;
    AttributeType attribute;  // DA
};

struct DataObjectType {
    std::string id;
    std::vector<DataObjectChild> children;
    int height = 1;
    std::size_t values = 0;
};

struct LogicalNodeType {
    std::string id;
    std::vector<std::pair<std::string, const DataObjectType*>> dataObjects;
    std::size_t values = 0;
};

class TypeLibrary {
public:
    // Indexes the templates (null: a file without any); duplicate ids are refused.
    explicit TypeLibrary(const pugi::xml_node& templates);
    ~TypeLibrary();

    // The LNodeType of that id; usedAt is where a missing one is reported.
    const LogicalNodeType& logicalNodeType(const std::string& id, const pugi::xml_node& usedAt);
    const EnumType* enumType(const std::string& id) const;

private:
    struct Index {
        std::unordered_map<std::string, pugi::xml_node> nodes;
        std::vector<std::string> inProgress;  // the chain being compiled, for cycles
    };
    // The element defining id, refused when missing, on the chain already (a cycle) or too deep.
    static pugi::xml_node definition(Index& index, const char* kind, const std::string& id,
                                     const pugi::xml_node& usedAt);
    const DataObjectType& dataObjectType(const std::string& id, const pugi::xml_node& usedAt);
    const StructType& structType(const std::string& id, const pugi::xml_node& usedAt);
    AttributeType attributeType(const pugi::xml_node& node, int& height);
    static void enterType(Index& index, const std::string& id, const pugi::xml_node& at, const char* kind);

    Index lnTypes_, doTypes_, daTypes_;
    std::unordered_map<std::string, std::unique_ptr<EnumType>> enums_;
    std::unordered_map<std::string, std::unique_ptr<LogicalNodeType>> lnCompiled_;
    std::unordered_map<std::string, std::unique_ptr<DataObjectType>> doCompiled_;
    std::unordered_map<std::string, std::unique_ptr<StructType>> daCompiled_;
    std::size_t arrayValues_ = 0;
};

// A structure's value (for an array's elements): its members' initial values in order.
mms::MmsValuePtr structureValue(const StructType& type);
// The MMS type of a structure with its members named.
mms::TypeSpecification structureSpec(const StructType& type);

}  // namespace relvaro::scl::detail
