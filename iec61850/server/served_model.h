// What an MmsServer serves: a name directory, reads and writes of named variables.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "iec61850/mms/mms_pdu.h"
#include "iec61850/mms/type_specification.h"
#include "iec61850/server/controls.h"
#include "iec61850/server/data_sets.h"
#include "iec61850/server/reporting.h"
#include "iec61850_client.h"

namespace relvaro::server {

using mms::MmsValuePtr;

// Called from the server's thread; implementations lock as they need.
class ServedModel {
public:
    virtual ~ServedModel() = default;
    virtual std::vector<std::string> domainNames() = 0;
    virtual std::vector<std::string> variableNames(const std::string& domain) = 0;  // server order
    // A value, or an MMS_DATA_ACCESS_ERROR value (e.g. object-non-existent).
    virtual MmsValuePtr read(const std::string& domain, const std::string& item) = 0;
    virtual mms::WriteResult write(const std::string& domain, const std::string& item, const MmsValue& value) = 0;
    // The type of a named variable, laid out as its read value is (GetVariableAccessAttributes);
    // nullopt for a name the model does not serve.
    virtual std::optional<mms::TypeSpecification> typeOf(const std::string& /*domain*/, const std::string& /*item*/) {
        return std::nullopt;
    }

    // The persistent data sets (named variable lists): the model's own and those clients define.
    DataSetStore& dataSets() { return dataSets_; }
    const DataSetStore& dataSets() const { return dataSets_; }
    // Whether a report control block names the data set (domain, "LN$name"): then it stays.
    virtual bool dataSetInUse(const std::string& /*domain*/, const std::string& /*name*/) { return false; }
    // The model's report control blocks; null when it has none to serve.
    virtual ReportEngine* reports() { return nullptr; }
    // The model's controls; null when it has none.
    virtual ControlService* controls() { return nullptr; }

private:
    DataSetStore dataSets_;
};

// Whether a write of `offered` may replace `stored`: same MmsType, and for floats the same
// width, for bit strings the same size.
bool sameValueType(const MmsValue& stored, const MmsValue& offered);
// sameValueType all the way down structures and arrays, element for element.
bool sameLayout(const MmsValue& stored, const MmsValue& offered);

// The two-letter text of a functional constraint ("ST", "MX", ...); empty for NONE / ALL.
std::string functionalConstraintName(FunctionalConstraint fc);
// The constraint named by text, or nullopt.
std::optional<FunctionalConstraint> functionalConstraintFromName(const std::string& text);

// A crafted directory: any domains and names (duplicates, unsorted, thousands, any length),
// with scripted values for some of them. A domain may be added more than once; its names are
// those of the first entry.
//
// read:  the scripted value (a data-access-error value is answered as that failure),
//        otherwise object-non-existent.
// type:  the type of the scripted value (mms::typeOfValue), otherwise none.
// write: a scripted write result, if any, wins; otherwise a scripted value of the same type
//        (sameValueType) is replaced (success), one of another type answers type-inconsistent,
//        and a name without a scripted value answers object-access-denied.
class NameListModel : public ServedModel {
public:
    void addDomain(const std::string& domain, std::vector<std::string> variableNames);
    void setValue(const std::string& domain, const std::string& item, MmsValuePtr value);
    // Every later write of this name answers `error` (DATA_ACCESS_ERROR_SUCCESS: accepts and
    // stores the value whatever its type).
    void setWriteResult(const std::string& domain, const std::string& item, MmsDataAccessError error);

    std::vector<std::string> domainNames() override;
    std::vector<std::string> variableNames(const std::string& domain) override;
    MmsValuePtr read(const std::string& domain, const std::string& item) override;
    mms::WriteResult write(const std::string& domain, const std::string& item, const MmsValue& value) override;
    std::optional<mms::TypeSpecification> typeOf(const std::string& domain, const std::string& item) override;

private:
    using Key = std::pair<std::string, std::string>;
    std::mutex mutex_;
    std::vector<std::pair<std::string, std::vector<std::string>>> domains_;
    std::map<Key, MmsValuePtr> values_;
    std::map<Key, MmsDataAccessError> writeResults_;
};

struct IedModelWalk;

// An IEC 61850 model: LD / LN / DO / DA nodes with typed values. A data attribute carries its
// functional constraint; the MMS name of LN.DO.DA under FC is LN$FC$DO$DA.
//
// Name list of a domain (its logical device), in this order: for each LN in model order:
//   "LN", then for each FC that has data in the LN, in alphabetical order of the FC text
//   (BL BR CF CO DC EX GO LG MS MX OR RP SE SG SP SR ST SV US):
//   "LN$FC", then depth first in model order every DO / SDO / DA / sub-DA that has data
//   under that FC: "LN$FC$DO", "LN$FC$DO$DA", "LN$FC$DO$DA$sub", ...
//
// read:  a leaf DA gives (a copy of) its value; any inner level gives a structure of its
//        children under that FC in model order ("LN" alone: a structure of its FC levels);
//        anything else object-non-existent.
// write: a leaf DA that is writable and gets a value of the same type (sameValueType) stores
//        it; not writable or an inner level: object-access-denied; another type:
//        type-inconsistent; unknown: object-non-existent.
// type:  the layout of read: a structure of named components for every inner level (for "LN"
//        one component per FC, named by it); a leaf DA its declared type, or else the type of
//        its value (mms::typeOfValue).
//
// Build the tree before the server serves it; while serving, only setValue / read / write
// (they take the model's lock) may be used, from any thread.
class IedModel : public ServedModel {
public:
    class Node {
    public:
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

        const std::string& name() const { return name_; }
        FunctionalConstraint fc() const { return fc_; }

        // Read-only traversal (SCL export, model comparison). Values and the tree are read
        // without the model's lock: only while the model is not being served.
        enum class Kind { LogicalDevice, LogicalNode, DataObject, DataAttribute };
        Kind kind() const { return kind_; }
        // In model order.
        const std::vector<std::unique_ptr<Node>>& children() const { return children_; }
        const Node* findChild(const std::string& name) const { return child(name); }
        // A leaf data attribute's value; null for every other node.
        const MmsValue* value() const { return value_.get(); }
        bool isLeaf() const { return kind_ == Kind::DataAttribute && value_; }
        // A leaf's type as served: the declared one, or else the type of its value.
        mms::TypeSpecification leafType() const;
        bool writable() const { return writable_; }

    private:
        friend class IedModel;
        friend struct IedModelWalk;
        Node* child(const std::string& name) const;
        Node& addChild(Kind kind, const std::string& name);

        Kind kind_ = Kind::LogicalDevice;
        std::string name_;
        FunctionalConstraint fc_ = IEC61850_FC_NONE;
        MmsValuePtr value_;
        std::optional<mms::TypeSpecification> type_;
        bool writable_ = true;
        std::vector<std::unique_ptr<Node>> children_;
    };

    // The logical device (domain) of that name, created when new; devices keep model order.
    Node& logicalDevice(const std::string& name);
    // Same as logicalDevice.logicalNode(name).
    Node& logicalNode(Node& logicalDevice, const std::string& name);
    // The logical devices in model order (read-only traversal, as Node's).
    const std::vector<std::unique_ptr<Node>>& devices() const { return devices_; }

    // Replaces the value of the leaf DA with MMS name `item` (any type; ignores writability).
    // False when there is no such leaf.
    bool setValue(const std::string& domain, const std::string& item, MmsValuePtr value);

    std::vector<std::string> domainNames() override;
    std::vector<std::string> variableNames(const std::string& domain) override;
    MmsValuePtr read(const std::string& domain, const std::string& item) override;
    mms::WriteResult write(const std::string& domain, const std::string& item, const MmsValue& value) override;
    // Named by the DatSet of a report control block (FC RP or BR) of any device.
    bool dataSetInUse(const std::string& domain, const std::string& name) override;
    // Made on first use from the model's report control blocks (data objects under FC RP or BR
    // with an RptID); from then on every change of a data attribute is reported to it.
    ReportEngine* reports() override;
    ControlService* controls() override { return &controls_; }
    // Carries out an accepted control of object ("LN$DO"): by default its ST stVal takes ctlVal.
    // Returns why it failed, or nothing when done.
    virtual std::optional<AddCause> operate(const std::string& domain, const std::string& object,
                                            const MmsValue& ctlVal, bool test);
    // Whether interlocking blocks operating object to ctlVal; by default nothing is interlocked.
    virtual bool interlocked(const std::string& /*domain*/, const std::string& /*object*/, const MmsValue& /*ctlVal*/) {
        return false;
    }
    std::optional<mms::TypeSpecification> typeOf(const std::string& domain, const std::string& item) override;

    IedModel();
    ~IedModel() override;

private:
    Node* find(const std::string& domain, const std::string& item, FunctionalConstraint& fc, bool& lnLevel);
    // Stores a leaf's new value; what it means to reporting, if anything (call it unlocked).
    std::optional<Trigger> store(Node& node, MmsValuePtr value);
    void changed(const std::string& domain, const std::string& item, std::optional<Trigger> trigger);

    std::mutex mutex_;
    std::vector<std::unique_ptr<Node>> devices_;
    ControlService controls_{*this};
    std::once_flag reportsMade_;
    std::unique_ptr<ReportEngine> reports_;
    std::atomic<ReportEngine*> reporting_{nullptr};  // reports_, once made
};

}  // namespace relvaro::server
