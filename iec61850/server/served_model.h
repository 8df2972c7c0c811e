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
#include "iec61850/model/ied_model.h"
#include "iec61850/server/controls.h"
#include "iec61850/server/data_sets.h"
#include "iec61850/server/reporting.h"
#include "iec61850_common.h"
#include "mms_value.h"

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

// The value rules and FC names of the model, as the server uses them.
using model::sameLayout;
using model::sameValueType;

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

// How a served IedModel's controls operate beyond setting the status' stVal to the ctlVal.
struct ControlOptions {
    // A BOOLEAN ctlVal on a Dbpos stVal (a switch position) moves it to on (10) or off (01).
    bool booleanOperatesDoublePoint = false;
    // The status' t is stamped with the time of each operation that is no test.
    bool stampTime = false;
};
// As switchgear described only by its SCL file operates: both of the above.
inline constexpr ControlOptions kSwitchgearControls{true, true};

// An IEC 61850 model served over MMS: a model::IedModel (the tree, its values and data sets)
// with its MMS names (see iec61850/model/ied_model.h), served under the model's lock.
//
// read:  the model's value of the name; anything else object-non-existent.
// write: a leaf DA that is writable and gets a value of the same type (sameValueType) stores
//        it; not writable or an inner level: object-access-denied; another type:
//        type-inconsistent; unknown: object-non-existent.
// type:  the model's type of the name.
//
// Build the tree before the server serves it; while serving, only setValue / read / write
// (they take the model's lock) may be used, from any thread.
class IedModel : public ServedModel {
public:
    using Node = model::IedModel::Node;

    IedModel();
    // Serves model; its data sets are the first of dataSets().
    explicit IedModel(model::IedModel model, ControlOptions options = {});
    ~IedModel() override;

    // Building before serving, as on the model itself.
    Node& logicalDevice(const std::string& name) { return model_.logicalDevice(name); }
    Node& logicalNode(Node& logicalDevice, const std::string& name) { return model_.logicalNode(logicalDevice, name); }
    const std::vector<std::unique_ptr<Node>>& devices() const { return model_.devices(); }
    // The model itself: read it (SCL export, comparison) only while it is not being served.
    model::IedModel& model() { return model_; }
    const model::IedModel& model() const { return model_; }

    // Replaces the value of the leaf DA with MMS name `item` (any type; ignores writability).
    // False when there is no such leaf.
    bool setValue(const std::string& domain, const std::string& item, MmsValuePtr value);

    std::vector<std::string> domainNames() override;
    std::vector<std::string> variableNames(const std::string& domain) override;
    MmsValuePtr read(const std::string& domain, const std::string& item) override;
    mms::WriteResult write(const std::string& domain, const std::string& item, const MmsValue& value) override;
    // Named by a DatSet under FC RP or BR of any device.
    bool dataSetInUse(const std::string& domain, const std::string& name) override;
    // Made on first use from the model's report control blocks; from then on every change of a
    // data attribute is reported to it.
    ReportEngine* reports() override;
    ControlService* controls() override { return &controls_; }
    // Carries out an accepted control of object ("LN$DO"): by default its ST stVal takes ctlVal
    // (and what the control options add). Returns why it failed, or nothing when done.
    virtual std::optional<AddCause> operate(const std::string& domain, const std::string& object,
                                            const MmsValue& ctlVal, bool test);
    // Whether interlocking blocks operating object to ctlVal; by default nothing is interlocked.
    virtual bool interlocked(const std::string& /*domain*/, const std::string& /*object*/, const MmsValue& /*ctlVal*/) {
        return false;
    }
    std::optional<mms::TypeSpecification> typeOf(const std::string& domain, const std::string& item) override;

private:
    // Stores a leaf's new value; what it means to reporting, if anything (call it unlocked).
    std::optional<Trigger> store(Node& node, MmsValuePtr value);
    void changed(const std::string& domain, const std::string& item, std::optional<Trigger> trigger);
    // Sets the status' stVal to ctlVal (of the same type); NotSupported when it cannot.
    std::optional<AddCause> setStatus(const std::string& domain, const std::string& object, const MmsValue& ctlVal,
                                      bool test);

    std::mutex mutex_;
    model::IedModel model_;
    ControlOptions options_;
    ControlService controls_{*this};
    std::once_flag reportsMade_;
    std::unique_ptr<ReportEngine> reports_;
    std::atomic<ReportEngine*> reporting_{nullptr};  // reports_, once made
};

}  // namespace relvaro::server
