// A crafted name directory with scripted values.
#include "iec61850/server/served_model.h"

namespace relvaro::server {

// Domains keep their order of addition. Adding one name twice appends a second entry, and
// variableNames then answers with the first entry's list.
void NameListModel::addDomain(const std::string& domain, std::vector<std::string> variableNames) {
    std::lock_guard lock(mutex_);
    domains_.emplace_back(domain, std::move(variableNames));
}

// A null value removes the item, so later reads report it as nonexistent and typeOf gives nothing.
void NameListModel::setValue(const std::string& domain, const std::string& item, MmsValuePtr value) {
    std::lock_guard lock(mutex_);
    if (value)
        values_[{domain, item}] = std::move(value);
    else
        values_.erase({domain, item});
}

// A scripted result for an item overrides write's own checks. DATA_ACCESS_ERROR_SUCCESS makes
// write accept any value, even for an item that holds none yet.
void NameListModel::setWriteResult(const std::string& domain, const std::string& item, MmsDataAccessError error) {
    std::lock_guard lock(mutex_);
    writeResults_[{domain, item}] = error;
}

std::vector<std::string> NameListModel::domainNames() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> names;
    names.reserve(domains_.size());
    for (const auto& entry : domains_) names.push_back(entry.first);
    return names;
}

std::vector<std::string> NameListModel::variableNames(const std::string& domain) {
    std::lock_guard lock(mutex_);
    for (const auto& entry : domains_)
        if (entry.first == domain) return entry.second;
    return {};
}

// Returns a clone, which the caller may keep after the lock is released and after later setValue
// calls. An unknown item yields an object-nonexistent access-error value, not a null pointer.
MmsValuePtr NameListModel::read(const std::string& domain, const std::string& item) {
    std::lock_guard lock(mutex_);
    const auto found = values_.find({domain, item});
    if (found == values_.end()) return MmsValuePtr(MmsValue_newDataAccessError(DATA_ACCESS_ERROR_OBJECT_NONE_EXISTENT));
    return MmsValuePtr(MmsValue_clone(found->second.get()));
}

std::optional<mms::TypeSpecification> NameListModel::typeOf(const std::string& domain, const std::string& item) {
    std::lock_guard lock(mutex_);
    const auto found = values_.find({domain, item});
    // An item stored as an access error has no type, just like an unknown one.
    if (found == values_.end() || MmsValue_getType(found->second.get()) == MMS_DATA_ACCESS_ERROR) return std::nullopt;
    return mms::typeOfValue(*found->second);
}

// The scripted result for the key decides first. Without one, the item must exist and keep its
// value type: writing an integer over a stored boolean gives type-inconsistent.
mms::WriteResult NameListModel::write(const std::string& domain, const std::string& item, const MmsValue& value) {
    std::lock_guard lock(mutex_);
    const Key key{domain, item};
    const auto found = values_.find(key);
    const auto scripted = writeResults_.find(key);
    if (scripted != writeResults_.end()) {
        if (scripted->second != DATA_ACCESS_ERROR_SUCCESS) return {false, scripted->second};
        // values_[key] creates the entry when absent, so a scripted success makes a new item
        // readable.
        values_[key].reset(MmsValue_clone(&value));
        return {};
    }
    if (found == values_.end()) return {false, DATA_ACCESS_ERROR_OBJECT_ACCESS_DENIED};
    if (!sameValueType(*found->second, value)) return {false, DATA_ACCESS_ERROR_TYPE_INCONSISTENT};
    found->second.reset(MmsValue_clone(&value));
    return {};
}

}  // namespace relvaro::server
