/*
 * DataSetStore keeps a model's persistent named variable lists in one vector under a mutex,
 * matched by the pair (domain, name). Only lists made by define are counted against kMaxDefined;
 * lists brought in by add are never deletable. DataSetService answers one association's define,
 * delete and attribute requests. Domain-scoped names go to the model's store, association-scoped
 * ones to this association's own_ vector, and vmd-scoped ones are refused on define and ignored on
 * delete. A define passes a fixed series of checks before anything is stored, and a delete reports
 * how many lists matched and how many actually went.
 */
#include "iec61850/server/data_sets.h"

#include <algorithm>

#include "iec61850/common/reference_limits.h"
#include "iec61850/server/served_model.h"

namespace relvaro::server {

namespace {

using mms::ScopedName;
using Scope = mms::ScopedName::Scope;

}  // namespace

// --- DataSetStore -------------------------------------------------------------------------

void DataSetStore::add(const std::string& domain, const std::string& name, std::vector<mms::ObjectName> members) {
    // Replacing an entry in place keeps its position, so names() still lists it where it first
    // came in.
    std::lock_guard lock(mutex_);
    for (auto& entry : entries_) {
        if (entry.domain == domain && entry.name == name) {
            entry.set = DataSet{std::move(members), false};
            return;
        }
    }
    // This does not touch defined_, so the model's own lists take no room from kMaxDefined.
    entries_.push_back(Entry{domain, name, DataSet{std::move(members), false}});
}

// The names come in the order they were added; a domain with no lists gives an empty vector.
std::vector<std::string> DataSetStore::names(const std::string& domain) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& entry : entries_)
        if (entry.domain == domain) out.push_back(entry.name);
    return out;
}

// This returns a copy, so callers such as members() can move the member vector out without
// changing the stored list.
std::optional<DataSet> DataSetStore::find(const std::string& domain, const std::string& name) const {
    std::lock_guard lock(mutex_);
    for (const auto& entry : entries_)
        if (entry.domain == domain && entry.name == name) return entry.set;
    return std::nullopt;
}

// This is a snapshot copied under the lock. Callers can call remove() while looping over it
// without invalidating their loop or locking the mutex twice, as remove(kDomain) does through
// removePersistent.
std::vector<std::pair<std::string, std::string>> DataSetStore::all() const {
    std::lock_guard lock(mutex_);
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& entry : entries_) out.emplace_back(entry.domain, entry.name);
    return out;
}

// The name is checked before the capacity, so a duplicate name answers Exists even when the store
// is full.
DataSetStore::Result DataSetStore::define(const std::string& domain, const std::string& name,
                                          std::vector<mms::ObjectName> members) {
    std::lock_guard lock(mutex_);
    for (const auto& entry : entries_)
        if (entry.domain == domain && entry.name == name) return Result::Exists;
    if (defined_ >= kMaxDefined) return Result::Full;
    entries_.push_back(Entry{domain, name, DataSet{std::move(members), true}});
    ++defined_;
    return Result::Done;
}

DataSetStore::Result DataSetStore::remove(const std::string& domain, const std::string& name) {
    std::lock_guard lock(mutex_);
    const auto entry = std::find_if(entries_.begin(), entries_.end(),
                                    [&](const Entry& e) { return e.domain == domain && e.name == name; });
    // Missing is returned before the deletable check, so a name that is not there never answers
    // NotDeletable.
    if (entry == entries_.end()) return Result::Missing;
    if (!entry->set.deletable) return Result::NotDeletable;
    entries_.erase(entry);
    --defined_;
    return Result::Done;
}

// --- DataSetService -----------------------------------------------------------------------

std::vector<std::string> DataSetService::ownNames() const {
    // This returns a copy, so removeOwn can erase from own_ while the association-specific delete
    // loops over these names.
    std::vector<std::string> names;
    for (const auto& [name, members] : own_) names.push_back(name);
    return names;
}

// Association lists are found by linear search on itemId, and the first match wins. A Vmd-scoped
// name falls through to nullopt.
std::optional<std::vector<mms::ObjectName>> DataSetService::members(const ScopedName& name) const {
    if (name.scope == Scope::Domain) {
        auto set = model_.dataSets().find(name.domainId, name.itemId);
        if (set) return std::move(set->members);
    } else if (name.scope == Scope::Association) {
        for (const auto& [own, members] : own_)
            if (own == name.itemId) return members;
    }
    return std::nullopt;
}

// A domain list reports its stored deletable flag, while an association's own list always reports
// deletable. An empty encoding means that no list was found.
ber::Bytes DataSetService::attributes(std::uint32_t invokeId, const ScopedName& name, std::size_t maxPduSize) const {
    ber::Bytes answer;
    if (name.scope == Scope::Domain) {
        if (auto set = model_.dataSets().find(name.domainId, name.itemId))
            answer = mms::encodeGetVariableListAttributesResponse(invokeId, {set->deletable, std::move(set->members)});
    } else if (auto own = members(name)) {
        answer = mms::encodeGetVariableListAttributesResponse(invokeId, {true, std::move(*own)});
    }
    if (answer.empty()) return mms::encodeConfirmedError(invokeId, common::AccessCode::ObjectNonExistent);
    // The whole response is encoded first and only then measured against maxPduSize.
    if (answer.size() > maxPduSize) return mms::encodeConfirmedError(invokeId, common::ServiceCode::Other);
    return answer;
}

// A member counts as existing when the model's read returns a value that is not a data access
// error. An empty vector passes, but define refuses empty lists before this point.
bool DataSetService::membersExist(const std::vector<mms::ObjectName>& members) const {
    return std::all_of(members.begin(), members.end(), [&](const mms::ObjectName& member) {
        const MmsValuePtr value = model_.read(member.domainId, member.itemId);
        return value && MmsValue_getType(value.get()) != MMS_DATA_ACCESS_ERROR;
    });
}

ber::Bytes DataSetService::define(std::uint32_t invokeId, const mms::DefineVariableListRequest& request) {
    const ScopedName& name = request.name;
    if (name.scope == Scope::Vmd)
        return mms::encodeConfirmedError(invokeId, common::ResourceCode::CapabilityUnavailable);
    if (request.members.empty())
        return mms::encodeConfirmedError(invokeId, common::DefinitionCode::ObjectAttributeInconsistent);
    if (std::any_of(request.members.begin(), request.members.end(), [](const auto& m) { return m.alternateAccess; }))
        return mms::encodeConfirmedError(invokeId, common::DefinitionCode::TypeUnsupported);
    // Names others will list and print: MMS identifiers only, refused like a domain that is not
    // there.
    if (!common::isMmsIdentifier(name.itemId) ||
        (name.scope == Scope::Domain && !common::isMmsIdentifier(name.domainId)))
        return mms::encodeConfirmedError(invokeId, common::DefinitionCode::ObjectUndefined);
    // This covers both scopes, so an existing name answers ObjectExists before the domain or
    // members are looked at.
    if (members(name)) return mms::encodeConfirmedError(invokeId, common::DefinitionCode::ObjectExists);
    if (name.scope == Scope::Domain) {
        const auto domains = model_.domainNames();
        if (std::find(domains.begin(), domains.end(), name.domainId) == domains.end())
            return mms::encodeConfirmedError(invokeId, common::DefinitionCode::ObjectUndefined);
    }
    // Every member is read from the model here, so the cost grows with the size of the list.
    if (!membersExist(request.members))
        return mms::encodeConfirmedError(invokeId, common::DefinitionCode::ObjectUndefined);

    // Own lists are limited to kMaxOwn per association and never count against the store's
    // kMaxDefined.
    if (name.scope == Scope::Association) {
        if (own_.size() >= kMaxOwn)
            return mms::encodeConfirmedError(invokeId, common::ResourceCode::CapabilityUnavailable);
        own_.emplace_back(name.itemId, request.members);
        return mms::encodeDefineVariableListResponse(invokeId);
    }
    // The store checks the name again under its own lock, because another association may have
    // defined it since the check at members().
    switch (model_.dataSets().define(name.domainId, name.itemId, request.members)) {
        case DataSetStore::Result::Done: return mms::encodeDefineVariableListResponse(invokeId);
        case DataSetStore::Result::Exists:
            return mms::encodeConfirmedError(invokeId, common::DefinitionCode::ObjectExists);
        // This covers Full, the only other result define() returns.
        default: return mms::encodeConfirmedError(invokeId, common::ResourceCode::CapabilityUnavailable);
    }
}

void DataSetService::removePersistent(const std::string& domain, const std::string& name,
                                      mms::DeleteVariableListResponse& counts) {
    const auto set = model_.dataSets().find(domain, name);
    if (!set) return;
    // A list is counted as matched whenever it exists, even when it is kept below.
    ++counts.matched;
    // A list a report control block names stays, as the model's own ones do.
    if (set->deletable && !model_.dataSetInUse(domain, name) &&
        model_.dataSets().remove(domain, name) == DataSetStore::Result::Done)
        ++counts.deleted;
}

// Counts start at zero for each request, so the answer reports only what this request matched and
// deleted.
ber::Bytes DataSetService::remove(std::uint32_t invokeId, const mms::DeleteVariableListRequest& request) {
    mms::DeleteVariableListResponse counts;
    auto removeOwn = [&](const std::string& name) {
        const auto own = std::find_if(own_.begin(), own_.end(), [&](const auto& entry) { return entry.first == name; });
        if (own == own_.end()) return;
        own_.erase(own);
        ++counts.matched;
        ++counts.deleted;
    };
    switch (request.scope) {
        case mms::DeleteVariableListRequest::kSpecific:
            for (const ScopedName& name : request.names) {
                // Each name is handled by its own scope; vmd-scoped names match nothing and are
                // not counted.
                if (name.scope == Scope::Domain) removePersistent(name.domainId, name.itemId, counts);
                if (name.scope == Scope::Association) removeOwn(name.itemId);
            }
            break;
        case mms::DeleteVariableListRequest::kAssociationSpecific:
            for (const auto& name : ownNames()) removeOwn(name);
            break;
        case mms::DeleteVariableListRequest::kDomain:
            // A domain-wide delete matches the model's own lists too. They raise matched but stay
            // in place, so matched can exceed deleted.
            for (const auto& [domain, name] : model_.dataSets().all())
                if (request.domainId == domain) removePersistent(domain, name, counts);
            break;
        default: break;  // vmd-specific lists: none are served
    }
    return mms::encodeDeleteVariableListResponse(invokeId, counts);
}

}  // namespace relvaro::server
