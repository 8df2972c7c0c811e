/*
 * Mirrors an online IED's model in three phases driven by Mirror::run. The first lists the logical
 * devices with each device's node directory and data sets; the second fetches each node's type;
 * the third reads the configuration and control-block FCs in PDU-sized batches alongside each data
 * set's directory. Each phase sends its requests through runConcurrently and stops on the first
 * failure recorded in Failure or on cancellation. Read values land in the nodes' per-FC values
 * under a mutex, and build turns types and values into an IedModel, merging the element orders of
 * a node's FCs into one child order.
 */
#include "iec61850/scl/online_model.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <utility>
#include <vector>

#include "iec61850/client/client_connection.h"
#include "iec61850/client/connection_handle.h"
#include "iec61850/client/data_sets.h"
#include "iec61850/client/object_reference.h"
#include "iec61850/common/functional_constraints.h"
#include "iec61850/mms/type_specification.h"
#include "iec61850/scl/concurrency.h"

namespace relvaro::scl {

namespace {

using model::IedModel;
using Node = IedModel::Node;
using mms::MmsValuePtr;
using mms::TypeSpecification;

// The FCs whose values are read: configuration (compared and exported) and control blocks.
constexpr FunctionalConstraint kReadFcs[] = {IEC61850_FC_CF, IEC61850_FC_DC, IEC61850_FC_SP, IEC61850_FC_SG,
                                             IEC61850_FC_SE, IEC61850_FC_EX, IEC61850_FC_RP, IEC61850_FC_BR};

// The first failure of a series of requests, kept from whichever thread meets it.
class Failure {
public:
    // Only the first error is kept, and later calls return without touching it. failed_ is atomic
    // so failed() can be polled from other threads; error, reference and reason are read by run
    // once the concurrent phases have returned.
    void set(IedClientError error, const std::string& reference, const std::string& reason = {}) {
        std::lock_guard lock(mutex_);
        if (error_ != IED_ERROR_OK) return;
        error_ = error;
        reference_ = reference;
        reason_ = reason;
        failed_ = true;
    }
    bool failed() const { return failed_.load(); }
    IedClientError error() const { return error_; }
    const std::string& reference() const { return reference_; }
    const std::string& reason() const { return reason_; }

private:
    std::mutex mutex_;
    std::atomic<bool> failed_{false};
    IedClientError error_ = IED_ERROR_OK;
    std::string reference_;
    std::string reason_;
};

// Builds a value shaped like the type, with every leaf zero, false or empty, recursing into arrays
// (every element from the first element type) and structures. A negative size marks a variable
// bound whose absolute value is the capacity: an octet string of size -64 starts empty with room
// for 64, one of size 8 starts with 8 zero octets. Other types throw invalid_argument, which build
// turns into a failure.
MmsValuePtr zeroValueOf(const TypeSpecification& type) {
    const int bound = type.size < 0 ? -type.size : type.size;
    switch (type.type) {
        case MMS_BOOLEAN: return MmsValuePtr(MmsValue_newBoolean(false));
        case MMS_BIT_STRING: return MmsValuePtr(MmsValue_newBitString(bound));
        case MMS_INTEGER: return MmsValuePtr(MmsValue_newIntegerFromInt32(0));
        case MMS_UNSIGNED: return MmsValuePtr(MmsValue_newUnsignedFromUint32(0));
        // An 8-bit exponent means single precision, matching the width typeOf gives FLOAT32; any
        // other width gives a double.
        case MMS_FLOAT: return MmsValuePtr(type.exponentWidth == 8 ? MmsValue_newFloat(0) : MmsValue_newDouble(0));
        case MMS_OCTET_STRING: return MmsValuePtr(MmsValue_newOctetString(type.size > 0 ? type.size : 0, bound));
        case MMS_VISIBLE_STRING: return MmsValuePtr(MmsValue_newVisibleString(""));
        case MMS_STRING: return MmsValuePtr(MmsValue_newMmsString(""));
        case MMS_UTC_TIME: return MmsValuePtr(MmsValue_newUtcTime(0));
        case MMS_BINARY_TIME: return MmsValuePtr(MmsValue_newBinaryTime(type.size == 4));
        case MMS_ARRAY: {
            MmsValuePtr array(MmsValue_createEmptyArray(type.size));
            for (int i = 0; i < type.size && !type.elements.empty(); ++i)
                MmsValue_setElement(array.get(), i, zeroValueOf(type.elements[0]).release());
            return array;
        }
        case MMS_STRUCTURE: {
            MmsValuePtr structure(MmsValue_createEmptyStructure(static_cast<int>(type.elements.size())));
            for (std::size_t i = 0; i < type.elements.size(); ++i)
                MmsValue_setElement(structure.get(), static_cast<int>(i), zeroValueOf(type.elements[i]).release());
            return structure;
        }
        default: throw std::invalid_argument("no value for this type");
    }
}

// One order that keeps the order of every list (the lists come from one model order):
// a topological sort, ties going to the name seen first.
std::vector<std::string> mergeOrders(const std::vector<std::vector<std::string>>& lists) {
    std::vector<std::string> names;
    std::map<std::string, std::size_t> index;
    for (const auto& list : lists)
        for (const auto& name : list)
            if (index.emplace(name, names.size()).second) names.push_back(name);
    std::vector<std::set<std::size_t>> after(names.size());
    std::vector<std::size_t> before(names.size(), 0);
    for (const auto& list : lists)
        for (std::size_t i = 1; i < list.size(); ++i)
            if (after[index[list[i - 1]]].insert(index[list[i]]).second) ++before[index[list[i]]];
    std::set<std::size_t> ready;
    for (std::size_t i = 0; i < names.size(); ++i)
        if (before[i] == 0) ready.insert(i);
    std::vector<std::string> order;
    std::vector<bool> placed(names.size(), false);
    while (order.size() < names.size()) {
        std::size_t pick;
        // With no name free, the first unplaced name by number is taken, which breaks the cycle;
        // placing it releases its successors as usual.
        if (ready.empty()) {  // the lists contradict each other: first come, first placed
            pick = static_cast<std::size_t>(std::find(placed.begin(), placed.end(), false) - placed.begin());
        } else {
            pick = *ready.begin();
            ready.erase(ready.begin());
        }
        if (placed[pick]) continue;
        placed[pick] = true;
        order.push_back(names[pick]);
        for (std::size_t next : after[pick])
            if (!placed[next] && --before[next] == 0) ready.insert(next);
    }
    return order;
}

// One FC's part of a node: its type and, for configuration, the value read.
struct FcView {
    FunctionalConstraint fc;
    // The FC's structure, or deeper the component's type; it points into a LogicalNodeEntry's type
    // and lives as long as that entry.
    const TypeSpecification* type;
    const MmsValue* value;  // laid out as type, or null
};

// Gives null for a missing value, a value that is not a structure or an index past its end, so
// callers fall back to zero values when a read value does not match the type.
const MmsValue* elementOf(const MmsValue* structure, std::size_t index) {
    if (!structure || MmsValue_getType(structure) != MMS_STRUCTURE ||
        static_cast<int>(index) >= MmsValue_getArraySize(structure))
        return nullptr;
    return MmsValue_getElement(structure, static_cast<int>(index));
}

MmsValuePtr valueFor(const TypeSpecification& type, const MmsValue* read) {
    // The read value is cloned only when its MMS type matches the declared one; null, an access
    // error or a mismatch gives a zero value of the type instead.
    if (read && MmsValue_getType(read) == type.type) return MmsValuePtr(MmsValue_clone(read));
    return zeroValueOf(type);
}

void addAttribute(Node& parent, const TypeSpecification& type, FunctionalConstraint fc, const MmsValue* value) {
    // A structure becomes an attribute node under the FC with its components added below it; a
    // leaf gets its value and a copy of its type with the name cleared.
    if (type.type == MMS_STRUCTURE) {
        Node& node = parent.attribute(type.name, fc);
        for (std::size_t i = 0; i < type.elements.size(); ++i)
            addAttribute(node, type.elements[i], fc, elementOf(value, i));
        return;
    }
    TypeSpecification declared = type;
    declared.name.clear();
    parent.attribute(type.name, fc, valueFor(type, value)).declareType(std::move(declared));
}

// Fills a logical node or data object from its parts under each FC. A name under several FCs
// is a (sub) data object; under one FC, directly below the node a data object, deeper a data
// attribute.
void addChildren(Node& node, const std::vector<FcView>& views, bool logicalNode) {
    // One list of element names per FC; merging them gives the children one order that keeps each
    // FC's order.
    std::vector<std::vector<std::string>> lists;
    for (const FcView& view : views) {
        lists.emplace_back();
        for (const auto& element : view.type->elements) lists.back().push_back(element.name);
    }
    for (const std::string& name : mergeOrders(lists)) {
        // Collects the element of this name under every FC that has it, each with the matching
        // piece of that FC's read value.
        std::vector<FcView> parts;
        for (const FcView& view : views)
            for (std::size_t i = 0; i < view.type->elements.size(); ++i)
                if (view.type->elements[i].name == name)
                    parts.push_back({view.fc, &view.type->elements[i], elementOf(view.value, i)});
        // Directly below a logical node every name is a data object, deeper a name under two or
        // more FCs is a sub data object. Only structured parts are passed on, so a data object
        // seen under ST and CF is filled from both FCs' structures.
        if (logicalNode || parts.size() > 1) {
            std::vector<FcView> structured;
            for (const FcView& part : parts)
                if (part.type->type == MMS_STRUCTURE) structured.push_back(part);
            addChildren(node.dataObject(name), structured, false);
        } else {
            // A name under a single FC below a data object becomes an attribute with that FC.
            addAttribute(node, *parts.front().type, parts.front().fc, parts.front().value);
        }
    }
}

// type stays empty until the node's type request succeeds; values holds the value read per FC,
// filled by store under valuesMutex_.
struct LogicalNodeEntry {
    std::string device;
    std::string node;
    std::optional<TypeSpecification> type;
    std::map<FunctionalConstraint, MmsValuePtr> values;
};

// members and deletable come from the set's directory; build leaves deletable sets out of the
// model.
struct DataSetEntry {
    std::string device;
    std::string name;  // "LN$name"
    std::vector<mms::ObjectName> members;
    bool deletable = false;
};

// Turns a member reference such as "LD/LN.DO.DA[ST]" into its MMS name. The FC is the text between
// the last '[' and the final ']', here "ST". A reference without a known bracketed FC, or one
// toMmsVariableName rejects, gives nullopt, which readDataSet reports as an unexpected value.
std::optional<mms::ObjectName> memberName(const std::string& reference) {
    const auto open = reference.rfind('[');
    if (open == std::string::npos || reference.back() != ']') return std::nullopt;
    const auto fc = common::fcFromName(reference.substr(open + 1, reference.size() - open - 2));
    if (!fc) return std::nullopt;
    const auto name = client::toMmsVariableName(reference.substr(0, open), *fc);
    if (name.error != IED_ERROR_OK) return std::nullopt;
    return mms::ObjectName{name.name.domainId, name.name.itemId};
}

// What a read response adds around its values (PDU, invoke id, list), generously.
constexpr int kReadResponseOverhead = 64;

// The most octets a value of this type takes encoded (tag, length, contents), strings full.
std::size_t encodedSizeBound(const TypeSpecification& type) {
    // One tag octet plus a length field of one octet below 128 content octets, two below 256,
    // three otherwise: 10 content octets bound to 12, 200 to 203.
    const auto bound = [](std::size_t contents) {
        return contents + 1 + (contents < 128 ? 1 : contents < 256 ? 2 : 3);
    };
    const std::size_t size = static_cast<std::size_t>(type.size < 0 ? -type.size : type.size);
    switch (type.type) {
        case MMS_BOOLEAN: return 3;
        case MMS_INTEGER:
        // One octet more than size/8: an INT32 bounds to 5 content octets, 7 in all.
        case MMS_UNSIGNED: return bound(size / 8 + 1);
        case MMS_FLOAT: return bound(size / 8 + 1);
        // One extra octet holds the count of unused bits: 13 bits give 3 content octets, 5 in all.
        case MMS_BIT_STRING: return bound((size + 7) / 8 + 1);
        case MMS_OCTET_STRING:
        case MMS_VISIBLE_STRING:
        case MMS_STRING: return bound(size);
        case MMS_UTC_TIME: return bound(8);
        case MMS_BINARY_TIME: return bound(6);
        // An array bounds to its length times its element's bound; with no element type its
        // contents count as empty.
        case MMS_ARRAY: return bound(type.elements.empty() ? 0 : size * encodedSizeBound(type.elements.front()));
        case MMS_STRUCTURE: {
            std::size_t contents = 0;
            for (const auto& element : type.elements) contents += encodedSizeBound(element);
            return bound(contents);
        }
        default: return bound(size);
    }
}

// Holds one run: the phases fill devices_, nodes_ and dataSets_ in turn, while concurrent requests
// share failure_, cancelled_, done_ and, through store, the node values.
class Mirror {
public:
    Mirror(client::ClientConnection& connection, const MirrorOptions& options)
        : connection_(connection), options_(options), maxPduSize_(connection.maxPduSize()) {}

    // Each phase runs only when the previous one left no failure and no cancellation. Cancellation
    // counts only when no error was recorded, and either drops the model, so a model comes back
    // only when complete.
    MirrorResult run() {
        MirrorResult result;
        if (listNodesAndDataSets()) {
            fetchTypesValuesAndMembers();
            if (!failure_.failed() && !cancelled_) result.model = build();
        }
        result.error = failure_.error();
        result.failedReference = failure_.reference();
        result.failureReason = failure_.reason();
        result.cancelled = cancelled_.load() && result.error == IED_ERROR_OK;
        if (result.error != IED_ERROR_OK || result.cancelled) result.model.reset();
        return result;
    }

private:
    bool listNodesAndDataSets() {
        if (stop()) return false;
        auto devices = connection_.logicalDevices();
        if (!devices) {
            failure_.set(devices.error, "logical devices");
            return false;
        }
        devices_ = std::move(devices.value);
        // The nodes come from the directory the first call fetched; the data sets are asked for.
        std::vector<std::vector<std::string>> nodes(devices_.size());
        std::vector<std::vector<std::string>> dataSets(devices_.size());
        // Per device the directory first, then its data sets; each call writes only slot i of
        // nodes and dataSets, so the threads share no slot.
        runConcurrently(devices_.size(), options_.concurrentRequests, [&](std::size_t i) {
            if (stop()) return false;
            auto found = connection_.logicalDeviceDirectory(devices_[i]);
            if (found) {
                nodes[i] = std::move(found.value);
                found = connection_.dataSets(devices_[i]);
                dataSets[i] = std::move(found.value);
            }
            // found holds the directory result or, once that succeeded, the data-set result, so
            // the device is named for whichever request failed.
            if (!found) failure_.set(found.error, devices_[i]);
            return found.ok();
        });
        // Flattened in device order, so the order of nodes and data sets follows the device list
        // whatever order the requests finished in.
        for (std::size_t i = 0; i < devices_.size(); ++i) {
            for (std::string& node : nodes[i]) nodes_.push_back({devices_[i], std::move(node), std::nullopt, {}});
            for (std::string& name : dataSets[i]) dataSets_.push_back({devices_[i], std::move(name), {}, false});
        }
        return !failure_.failed() && !cancelled_;
    }

    void fetchTypesValuesAndMembers() {
        // The types first: they tell which configuration FCs each node has.
        const std::size_t total = nodes_.size() + dataSets_.size();  // grows by the reads once known
        runConcurrently(nodes_.size(), options_.concurrentRequests, [&](std::size_t i) {
            if (stop()) return false;
            LogicalNodeEntry& entry = nodes_[i];
            const std::string reference = entry.device + '/' + entry.node;
            // FC_NONE asks for the whole node's type, whose elements are its FC structures.
            auto type = connection_.variableSpecification(reference, IEC61850_FC_NONE);
            if (!type) {
                failure_.set(type.error, reference);
                return false;
            }
            entry.type = std::move(type.value);
            done(total);
            return true;
        });
        if (failure_.failed() || cancelled_) return;

        // The configuration of every node, as few reads as fit the answers' size.
        std::vector<Read> reads;
        // Only FCs in kReadFcs are read; the others keep zero values in build.
        for (LogicalNodeEntry& entry : nodes_)
            for (const auto& part : entry.type->elements) {
                const auto fc = common::fcFromName(part.name);
                if (fc && std::find(std::begin(kReadFcs), std::end(kReadFcs), *fc) != std::end(kReadFcs))
                    reads.push_back({&entry, *fc, {}, &part, encodedSizeBound(part)});
            }
        const std::vector<std::vector<Read>> batches = batchesOf(reads);
        const std::size_t readTotal = nodes_.size() + batches.size() + dataSets_.size();
        // The count restarts from the finished type requests so later progress is measured against
        // readTotal.
        done_ = nodes_.size();
        // Indices below batches.size() read batches and the rest read data set directories, so
        // both kinds share one concurrency limit.
        runConcurrently(batches.size() + dataSets_.size(), options_.concurrentRequests, [&](std::size_t i) {
            if (stop()) return false;
            const bool read = i < batches.size() ? readBatch(batches[i]) : readDataSet(dataSets_[i - batches.size()]);
            if (read) done(readTotal);
            return read;
        });
    }

    // A node's FC ("LN$FC"), or a part of it below (a data object, an attribute).
    struct Read {
        // Points into nodes_; store writes the value read through it.
        LogicalNodeEntry* entry;
        FunctionalConstraint fc;
        std::vector<std::size_t> path;  // components below the FC's structure; empty: the FC
        const TypeSpecification* type;  // of what is read
        std::size_t sizeBound;          // of its value's encoding

        // Walks path through the FC's type to build the item name: path {2,0} under CF of node N
        // gives "N$CF$" followed by element 2's name and that element's element 0's name.
        mms::ObjectName name() const {
            std::string item = entry->node + '$' + std::string(common::fcName(fc));
            const TypeSpecification* level = fcType();
            for (std::size_t index : path) {
                level = &level->elements[index];
                item += '$' + level->name;
            }
            return {entry->device, item};
        }
        // Finds the FC's structure among the node's type elements by name; null when the node has
        // none for this FC.
        const TypeSpecification* fcType() const {
            const std::string name(common::fcName(fc));
            for (const auto& part : entry->type->elements)
                if (part.name == name) return &part;
            return nullptr;
        }
    };

    // The reads of a structure's components, in place of reading it whole.
    static std::vector<Read> partsOf(const Read& read) {
        // Each part copies the read, extends path by the component index and bounds its own
        // encoding.
        std::vector<Read> parts;
        for (std::size_t i = 0; i < read.type->elements.size(); ++i) {
            Read part = read;
            part.path.push_back(i);
            part.type = &read.type->elements[i];
            part.sizeBound = encodedSizeBound(*part.type);
            parts.push_back(std::move(part));
        }
        return parts;
    }

    // Reads in order, each batch's answer within the PDU size however long its strings are.
    std::vector<std::vector<Read>> batchesOf(const std::vector<Read>& reads) const {
        // The budget is the PDU size less the overhead, never below 64: a 65000-octet PDU leaves
        // 64936. A read larger than the budget still gets a batch of its own.
        const std::size_t budget = static_cast<std::size_t>(std::max(maxPduSize_ - kReadResponseOverhead, 64));
        std::vector<std::vector<Read>> batches;
        std::size_t used = 0;
        for (const Read& read : reads) {
            if (batches.empty() || used + read.sizeBound > budget) {
                batches.emplace_back();
                used = 0;
            }
            batches.back().push_back(read);
            used += read.sizeBound;
        }
        return batches;
    }

    // One request for the batch; refused, it is read again in halves, down to single reads. A
    // single read refused (whole, or as a data-access error) is read again by its components:
    // some IEDs read data objects and attributes only. A leaf refused keeps its zero value.
    bool readBatch(const std::vector<Read>& batch) {
        std::vector<mms::ObjectName> names;
        for (const Read& read : batch) names.push_back(read.name());
        auto read = connection_.readVariables(names);
        const IedClientError error = read.error;
        std::vector<MmsValuePtr>& values = read.value;
        // A lost connection, no connection or a timeout ends the whole mirror; any other error
        // counts as a refusal and splits the batch.
        if (error != IED_ERROR_OK) {
            const bool connectionFailed =
                error == IED_ERROR_CONNECTION_LOST || error == IED_ERROR_NOT_CONNECTED || error == IED_ERROR_TIMEOUT;
            if (connectionFailed) {
                failure_.set(error, names.front().domainId + '/' + names.front().itemId);
                return false;
            }
            if (batch.size() == 1) return readParts(batch.front());
            const auto middle = batch.begin() + static_cast<std::ptrdiff_t>(batch.size() / 2);
            // The halves are read in order, and the second is skipped once the first fails.
            return readBatch({batch.begin(), middle}) && readBatch({middle, batch.end()});
        }
        for (std::size_t i = 0; i < batch.size(); ++i) {
            // A refusal of one variable (no value or a data-access error) falls back to its
            // components, while the other values of the batch are stored.
            const bool refused = !values[i] || MmsValue_getType(values[i].get()) == MMS_DATA_ACCESS_ERROR;
            if (refused) {
                if (!readParts(batch[i])) return false;
                continue;
            }
            store(batch[i], std::move(values[i]));
        }
        return true;
    }

    bool readParts(const Read& read) {
        // A refused leaf or an empty structure stores nothing and returns true, so its value stays
        // zero.
        if (read.type->type != MMS_STRUCTURE || read.type->elements.empty()) return true;
        for (const std::vector<Read>& batch : batchesOf(partsOf(read)))
            if (!readBatch(batch)) return false;
        return true;
    }

    // A value read into its place in the FC's value.
    void store(const Read& read, MmsValuePtr value) {
        // Reads of different parts of one node run on different threads and share its values map
        // and value trees.
        std::lock_guard lock(valuesMutex_);
        MmsValuePtr& whole = read.entry->values[read.fc];
        if (read.path.empty()) {
            whole = std::move(value);
            return;
        }
        const TypeSpecification* fcType = read.fcType();
        if (fcType == nullptr) return;
        // The first part stored for an FC creates a zero value of the FC's type, so parts refused
        // or not yet read stay zero.
        if (!whole) whole = zeroValueOf(*fcType);
        MmsValue* parent = whole.get();
        // Walks all path indices but the last down to the parent structure; the last index is the
        // slot given the released value.
        for (std::size_t i = 0; i + 1 < read.path.size() && parent != nullptr; ++i)
            parent = MmsValue_getElement(parent, static_cast<int>(read.path[i]));
        // If the stored value has no structure at that depth, the part is not stored.
        if (parent != nullptr && MmsValue_getType(parent) == MMS_STRUCTURE)
            MmsValue_setElement(parent, static_cast<int>(read.path.back()), value.release());
    }

    bool readDataSet(DataSetEntry& set) {
        // A name "LN$name" under device LD becomes the reference "LD/LN.name".
        std::string reference = set.device + '/' + set.name;
        std::replace(reference.begin(), reference.end(), '$', '.');
        const auto directory = connection_.dataSetDirectory(reference);
        if (!directory) {
            failure_.set(directory.error, reference,
                         directory.value.tooLarge ? client::tooLargeDirectoryText(connection_.maxPduSize()) : "");
            return false;
        }
        set.deletable = directory.value.deletable;
        // A single member that cannot become an MMS name fails the whole set.
        for (const std::string& member : directory.value.members) {
            auto name = memberName(member);
            if (!name) {
                failure_.set(IED_ERROR_UNEXPECTED_VALUE_RECEIVED, member);
                return false;
            }
            set.members.push_back(std::move(*name));
        }
        return true;
    }

    std::shared_ptr<IedModel> build() {
        auto model = std::make_shared<IedModel>();
        // Devices are created first so a device without nodes still appears.
        for (const std::string& device : devices_) model->logicalDevice(device);
        try {
            for (const LogicalNodeEntry& entry : nodes_) {
                Node& ln = model->logicalDevice(entry.device).logicalNode(entry.node);
                std::vector<FcView> views;
                for (const auto& part : entry.type->elements) {
                    const auto fc = common::fcFromName(part.name);
                    // Every element of a node's type must be a structure named by an FC; otherwise
                    // the element's name is recorded as an unexpected value and no model is
                    // returned.
                    if (!fc || part.type != MMS_STRUCTURE) throw std::invalid_argument(part.name);
                    const auto value = entry.values.find(*fc);
                    // An FC that was not read has no value and gets zero values in addChildren.
                    views.push_back({*fc, &part, value == entry.values.end() ? nullptr : value->second.get()});
                }
                addChildren(ln, views, true);
            }
        } catch (const std::invalid_argument& unusable) {
            failure_.set(IED_ERROR_UNEXPECTED_VALUE_RECEIVED, unusable.what());
            return nullptr;
        }
        // The members are moved out, so build runs at most once per mirror.
        for (DataSetEntry& set : dataSets_)
            if (!set.deletable) model->addDataSet(set.device, set.name, std::move(set.members));
        return model;
    }

    // Whether the caller gave up; once it did, no further request starts.
    bool stop() {
        // The callback is asked only until it first says true; after that cancelled_ answers
        // alone.
        if (!cancelled_ && options_.cancelled && options_.cancelled()) cancelled_ = true;
        return cancelled_.load();
    }

    void done(std::size_t total) {
        // The atomic increment gives each concurrent call its own count to report.
        const std::size_t count = ++done_;
        if (options_.progress) options_.progress(count, total);
    }

    client::ClientConnection& connection_;
    // Held by reference: the options must outlive the run.
    const MirrorOptions& options_;
    Failure failure_;
    std::vector<std::string> devices_;
    std::vector<LogicalNodeEntry> nodes_;
    std::vector<DataSetEntry> dataSets_;
    std::atomic<std::size_t> done_{0};
    std::atomic<bool> cancelled_{false};
    std::int32_t maxPduSize_;
    std::mutex valuesMutex_;
};

}  // namespace

MirrorResult mirrorOnlineModel(client::ClientConnection& connection, const MirrorOptions& options) {
    return Mirror(connection, options).run();
}

MirrorResult mirrorOnlineModel(IedConnection connection, const MirrorOptions& options) {
    // A handle with no client connection behind it gives an invalid-argument error and no model.
    client::ClientConnection* behind = client::clientConnection(connection);
    if (behind == nullptr) return MirrorResult{IED_ERROR_USER_PROVIDED_INVALID_ARGUMENT, {}, nullptr};
    return mirrorOnlineModel(*behind, options);
}

}  // namespace relvaro::scl
