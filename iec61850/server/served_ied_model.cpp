// An IED model served over MMS: the model's tree and names under a lock, with reporting and
// controls.
#include <algorithm>

#include "iec61850/model/control_blocks.h"
#include "iec61850/server/served_model.h"

namespace relvaro::server {

namespace {

// Lets read() always return a value, so a failure comes back as an error value rather than null.
MmsValuePtr accessError(MmsDataAccessError error) { return MmsValuePtr(MmsValue_newDataAccessError(error)); }

mms::WriteResult failure(MmsDataAccessError error) { return {false, error}; }

// Whether a DatSet under RP or BR anywhere below node names reference: a data set a client
// may not delete, even where the block is not whole.
bool reportsOn(const model::IedModel::Node& node, const std::string& reference) {
    for (const auto& child : node.children()) {
        const MmsValue* value = child->value();
        // Only a visible-string DatSet can match. The reference has the form "LD/LN$name", built
        // by dataSetInUse, and the search runs depth-first through every level.
        if (child->name() == "DatSet" && (child->fc() == IEC61850_FC_RP || child->fc() == IEC61850_FC_BR) && value &&
            MmsValue_getType(value) == MMS_VISIBLE_STRING && reference == MmsValue_toString(value))
            return true;
        if (reportsOn(*child, reference)) return true;
    }
    return false;
}

}  // namespace

IedModel::IedModel() = default;

// The model's own data sets are added first, so they come before any that clients define.
IedModel::IedModel(model::IedModel model, ControlOptions options) : model_(std::move(model)), options_(options) {
    for (const model::DataSet& set : model_.dataSets()) dataSets().add(set.domain, set.name, set.members);
}

IedModel::~IedModel() = default;

std::vector<std::string> IedModel::domainNames() {
    std::lock_guard lock(mutex_);
    return model_.domainNames();
}

std::vector<std::string> IedModel::variableNames(const std::string& domain) {
    std::lock_guard lock(mutex_);
    return model_.variableNames(domain);
}

MmsValuePtr IedModel::read(const std::string& domain, const std::string& item) {
    std::lock_guard lock(mutex_);
    MmsValuePtr value = model_.read(domain, item);
    return value ? std::move(value) : accessError(DATA_ACCESS_ERROR_OBJECT_NONE_EXISTENT);
}

std::optional<mms::TypeSpecification> IedModel::typeOf(const std::string& domain, const std::string& item) {
    std::lock_guard lock(mutex_);
    return model_.typeOf(domain, item);
}

// changed() runs after the lock's scope ends. The report engine reads values back through this
// model's locked interface, and std::mutex is not recursive, so calling it under the lock would
// block on a mutex this thread already holds.
mms::WriteResult IedModel::write(const std::string& domain, const std::string& item, const MmsValue& value) {
    std::optional<Trigger> trigger;
    {
        std::lock_guard lock(mutex_);
        const model::IedModel::Variable variable = model_.find(domain, item);
        if (!variable) return failure(DATA_ACCESS_ERROR_OBJECT_NONE_EXISTENT);
        Node& node = *variable.node;
        // Access is checked before type: a logical-node-level name, an inner node or a read-only
        // leaf is refused even when the value has the right type.
        if (variable.logicalNodeLevel || !node.isLeaf() || !node.writable())
            return failure(DATA_ACCESS_ERROR_OBJECT_ACCESS_DENIED);
        if (!sameValueType(*node.value(), value)) return failure(DATA_ACCESS_ERROR_TYPE_INCONSISTENT);
        // The value is cloned because the caller keeps its own.
        trigger = store(node, MmsValuePtr(MmsValue_clone(&value)));
    }
    changed(domain, item, trigger);
    return {};
}

bool IedModel::dataSetInUse(const std::string& domain, const std::string& name) {
    const std::string reference = domain + '/' + name;
    std::lock_guard lock(mutex_);
    return std::any_of(model_.devices().begin(), model_.devices().end(),
                       [&](const auto& device) { return reportsOn(*device, reference); });
}

// Unlike write, only a leaf is required here; writability and type are not checked.
bool IedModel::setValue(const std::string& domain, const std::string& item, MmsValuePtr value) {
    if (!value) return false;
    std::optional<Trigger> trigger;
    {
        std::lock_guard lock(mutex_);
        const model::IedModel::Variable variable = model_.find(domain, item);
        if (!variable || variable.logicalNodeLevel || !variable.node->isLeaf()) return false;
        trigger = store(*variable.node, std::move(value));
    }
    changed(domain, item, trigger);
    return true;
}

// The old and new values are compared before replaceValue drops the old one. Storing an equal
// stVal gives DataUpdate, a new q gives QualityChange, and any "t" gives nothing.
std::optional<Trigger> IedModel::store(Node& node, MmsValuePtr value) {
    // Process data is reported; control blocks, controls and the like are not. A time stamp
    // only goes with the value it stamps.
    static constexpr FunctionalConstraint kReported[] = {IEC61850_FC_ST, IEC61850_FC_MX, IEC61850_FC_CF, IEC61850_FC_DC,
                                                         IEC61850_FC_SP, IEC61850_FC_SG, IEC61850_FC_SE, IEC61850_FC_SV,
                                                         IEC61850_FC_BL, IEC61850_FC_EX, IEC61850_FC_OR};
    const bool reported =
        std::find(std::begin(kReported), std::end(kReported), node.fc()) != std::end(kReported) && node.name() != "t";
    const bool same = reported && MmsValue_equals(node.value(), value.get());
    node.replaceValue(std::move(value));
    if (!reported) return std::nullopt;
    if (same) return Trigger::DataUpdate;
    return node.name() == "q" ? Trigger::QualityChange : Trigger::DataChange;
}

void IedModel::changed(const std::string& domain, const std::string& item, std::optional<Trigger> trigger) {
    if (!trigger) return;
    // The acquire pairs with the release store in reports(). Until reports() has built the engine
    // this is null, so earlier changes trigger nothing.
    if (ReportEngine* engine = reporting_.load(std::memory_order_acquire)) engine->dataChanged(domain, item, *trigger);
}

ReportEngine* IedModel::reports() {
    // call_once builds the engine at most once. If the model has no blocks, reports_ stays null
    // and every later call returns null. The lock is held only while the blocks are read, because
    // addControlBlock reads values through this model's locked interface.
    std::call_once(reportsMade_, [this] {
        std::vector<model::ReportControlBlock> blocks;
        {
            std::lock_guard lock(mutex_);
            blocks = model::reportControlBlocks(model_);
        }
        if (blocks.empty()) return;
        auto engine = std::make_unique<ReportEngine>(*this);
        for (const auto& block : blocks) engine->addControlBlock(block.domain, block.item(), block.buffered);
        reports_ = std::move(engine);
        reporting_.store(reports_.get(), std::memory_order_release);
    });
    return reports_.get();
}

}  // namespace relvaro::server
