// The IED as data: logical devices, logical nodes, data objects and data attributes with typed
// values, declared types and writability, and the data sets the model declares. Nothing here
// serves: the server adapts the model to MMS (iec61850/server), SCL reads and writes it
// (iec61850/scl).
//
// A data attribute carries its functional constraint; the MMS name of LN.DO.DA under FC is the
// variable LN$FC$DO$DA of the domain LD. Name list of a domain (its logical device), in this
// order: for each LN in model order:
//   "LN", then for each FC that has data in the LN, in alphabetical order of the FC text
//   (BL BR CF CO DC EX GO LG MS MX OR RP SE SG SP SR ST SV US):
//   "LN$FC", then depth first in model order every DO / SDO / DA / sub-DA that has data
//   under that FC: "LN$FC$DO", "LN$FC$DO$DA", "LN$FC$DO$DA$sub", ...
//
// value: a leaf DA gives (a copy of) its value; any inner level gives a structure of its
//        children under that FC in model order ("LN" alone: a structure of its FC levels).
// type:  the layout of value: a structure of named components for every inner level (for "LN"
//        one component per FC, named by it); a leaf DA its declared type, or else the type of
//        its value (mms::typeOfValue).
//
// Not thread-safe: whoever shares a model (the server) locks around it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "iec61850/mms/mms_pdu.h"
#include "iec61850/mms/type_specification.h"
#include "iec61850_common.h"
#include "mms_value.h"

namespace relvaro::model {

using mms::MmsValuePtr;

// Whether `offered` may replace `stored`: same MmsType, and for floats the same width, for bit
// strings the same size.
bool sameValueType(const MmsValue& stored, const MmsValue& offered);
// sameValueType all the way down structures and arrays, element for element.
bool sameLayout(const MmsValue& stored, const MmsValue& offered);

// A data set (named variable list) the model declares: domain, name "LN$name", members.
struct DataSet {
    std::string domain;
    std::string name;
    std::vector<mms::ObjectName> members;
};

class IedModel {
public:
    class Node {
    public:
        enum class Kind { LogicalDevice, LogicalNode, DataObject, DataAttribute };

        // Logical device only: the logical node of that name (created when new).
        Node& logicalNode(const std::string& name);
        // Logical node or data object: the data object (or sub data object) of that name,
        // created when new.
        Node& dataObject(const std::string& name);
        // Data object or data attribute: a new data attribute. With a value it is a leaf,
        // without one a structure that takes sub-attributes. A sub-attribute must carry its
        // parent's FC. Throws std::invalid_argument on a duplicate name, a wrong FC, or a
        // parent that cannot hold attributes.
        Node& attribute(const std::string& name, FunctionalConstraint fc, MmsValuePtr value = nullptr,
                        bool writable = true);
        // Leaf data attribute: the type it is described with where its value alone does not tell
        // (an integer's width, a string's bound). Throws std::invalid_argument when this is no
        // leaf or the type's MmsType is not its value's.
        Node& declareType(mms::TypeSpecification type);
        // Leaf data attribute: a new value (of any type; whoever offers values checks them).
        // Throws std::invalid_argument for any other node or a null value.
        void replaceValue(MmsValuePtr value);

        const std::string& name() const { return name_; }
        FunctionalConstraint fc() const { return fc_; }
        Kind kind() const { return kind_; }
        // In model order.
        const std::vector<std::unique_ptr<Node>>& children() const { return children_; }
        const Node* findChild(const std::string& name) const { return child(name); }
        Node* findChild(const std::string& name) { return child(name); }
        // A leaf data attribute's value; null for every other node.
        const MmsValue* value() const { return value_.get(); }
        bool isLeaf() const { return kind_ == Kind::DataAttribute && value_; }
        // A leaf's type: the declared one, or else the type of its value.
        mms::TypeSpecification leafType() const;
        bool writable() const { return writable_; }
        // Whether this node is, or holds, a data attribute of that FC.
        bool hasData(FunctionalConstraint fc) const;

    private:
        friend class IedModel;
        Node* child(const std::string& name) const;
        Node& addChild(Kind kind, const std::string& name);
        std::unique_ptr<Node> clone() const;

        Kind kind_ = Kind::LogicalDevice;
        std::string name_;
        FunctionalConstraint fc_ = IEC61850_FC_NONE;
        MmsValuePtr value_;
        std::optional<mms::TypeSpecification> type_;
        bool writable_ = true;
        std::vector<std::unique_ptr<Node>> children_;
        // Children by name, once there are many (a device of thousands of nodes): lookups stay
        // constant time, and small nodes pay no map.
        std::unique_ptr<std::unordered_map<std::string_view, Node*>> index_;
    };

    IedModel() = default;
    IedModel(const IedModel& other);  // a deep copy
    IedModel& operator=(const IedModel& other);
    IedModel(IedModel&&) noexcept = default;
    IedModel& operator=(IedModel&&) noexcept = default;
    ~IedModel() = default;

    // The logical device (domain) of that name, created when new; devices keep model order.
    Node& logicalDevice(const std::string& name);
    // Same as logicalDevice.logicalNode(name).
    Node& logicalNode(Node& logicalDevice, const std::string& name);
    // The logical devices in model order.
    const std::vector<std::unique_ptr<Node>>& devices() const { return devices_; }
    const Node* findDevice(const std::string& name) const;
    // The names of the logical devices (the MMS domains), in model order.
    std::vector<std::string> domainNames() const;

    // Declares a data set; replaces one of the same domain and name. Data sets keep the order
    // they came in.
    void addDataSet(const std::string& domain, const std::string& name, std::vector<mms::ObjectName> members);
    const std::vector<DataSet>& dataSets() const { return dataSets_; }
    // The names of a domain's data sets, in order.
    std::vector<std::string> dataSetNames(const std::string& domain) const;
    const DataSet* findDataSet(const std::string& domain, const std::string& name) const;

    // --- the MMS names of the tree ----------------------------------------------------------

    // What an MMS name (domain, "LN[$FC[$DO[$DA...]]]") names: a node (a logical node alone, or
    // a node under fc that has data of it); no node when the name names nothing.
    struct Variable {
        Node* node = nullptr;
        FunctionalConstraint fc = IEC61850_FC_NONE;
        bool logicalNodeLevel = false;  // "LN" alone
        explicit operator bool() const { return node != nullptr; }
    };
    Variable find(const std::string& domain, const std::string& item);
    // The domain's variable names in the order above; empty for an unknown domain.
    std::vector<std::string> variableNames(const std::string& domain) const;
    // The value of a variable, or null when the name names nothing.
    MmsValuePtr read(const std::string& domain, const std::string& item) const;
    // The type of a variable (without a name at its top), or nullopt when the name names nothing.
    std::optional<mms::TypeSpecification> typeOf(const std::string& domain, const std::string& item) const;

private:
    Node* device(const std::string& name) const;
    static std::string dataSetKey(const std::string& domain, const std::string& name);

    std::vector<std::unique_ptr<Node>> devices_;
    std::unordered_map<std::string_view, Node*> deviceIndex_;
    std::vector<DataSet> dataSets_;
    std::unordered_map<std::string, std::size_t> dataSetIndex_;  // dataSetKey -> position in dataSets_
};

}  // namespace relvaro::model
