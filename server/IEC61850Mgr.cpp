#include "server/IEC61850Mgr.h"

#include <cstring>

#include "iec61850/common/reference_limits.h"
#include "server/ValueText.h"

namespace {

// Longest object reference the client library accepts.
constexpr size_t kMaxReferenceLength = relvaro::common::kMaxObjectReferenceLength;
// Longest item part (after the slash) the library can hold; it checks this itself for every
// functional constraint but IEC61850_FC_NONE.
constexpr size_t kMaxItemLength = relvaro::common::kMaxItemReferenceLength;

// With IEC61850_FC_NONE the part after the slash goes to the library unchecked; turn away one
// that it cannot hold.
bool ItemFitsLibrary(const std::string& reference, int fc) {
    if (fc != IEC61850_FC_NONE) return true;
    const char* slash = std::strchr(reference.c_str(), '/');
    if (slash == nullptr) return true;  // the library refuses it itself
    return std::strlen(slash + 1) <= kMaxItemLength;
}

// The texts of a library list (its head carries none), copied in list order.
std::vector<std::string> CopyNames(LinkedList list) {
    std::vector<std::string> names;
    for (LinkedList element = LinkedList_getNext(list); element != nullptr; element = LinkedList_getNext(element)) {
        const auto* name = static_cast<const char*>(LinkedList_getData(element));
        names.emplace_back(name != nullptr ? name : "");
    }
    return names;
}

// The end of every directory operation: on success the names become one entry under key (an
// existing entry stays as it is); the library's list is released either way.
bool AddDirectoryEntry(IedClientError error, LinkedList list, std::string key, NameMap& map) {
    const bool ok = error == IED_ERROR_OK && list != nullptr;
    if (ok) map.emplace(std::move(key), CopyNames(list));
    LinkedList_destroy(list);
    return ok;
}

// "%s<separator>%s" of two texts, each up to its first zero byte.
std::string Compose(const std::string& first, char separator, const std::string& second) {
    std::string reference(first.c_str());
    reference += separator;
    reference += second.c_str();
    return reference;
}

}  // namespace

IEC61850Mgr::IEC61850Mgr(const char* host, int port)
    : m_host(host != nullptr ? host : ""),
      m_port(port),
      m_connection(nullptr),
      m_deviceList(nullptr),
      m_error(IED_ERROR_NOT_CONNECTED)  // closed until the opening step writes the outcome
{}

IEC61850Mgr::~IEC61850Mgr() {
    if (m_deviceList != nullptr) LinkedList_destroy(m_deviceList);
    if (m_connection != nullptr) {
        IedConnection_close(m_connection);
        IedConnection_destroy(m_connection);
    }
}

bool IEC61850Mgr::GetLogicalDeviceList(std::vector<std::string>& names) {
    if (m_error != IED_ERROR_OK) return false;
    IedClientError error = IED_ERROR_OK;
    LinkedList list = IedConnection_getLogicalDeviceList(m_connection, &error);
    if (m_deviceList != nullptr) LinkedList_destroy(m_deviceList);  // a repeated call replaces the list it kept
    m_deviceList = list;
    if (error != IED_ERROR_OK || list == nullptr) return false;
    std::vector<std::string> found = CopyNames(list);
    names.insert(names.end(), found.begin(), found.end());
    return true;
}

bool IEC61850Mgr::GetLogicalDeviceDirectory(std::string deviceName, NameMap& map) {
    if (m_error != IED_ERROR_OK) return false;
    IedClientError error = IED_ERROR_OK;
    LinkedList list = IedConnection_getLogicalDeviceDirectory(m_connection, &error, deviceName.c_str());
    return AddDirectoryEntry(error, list, std::move(deviceName), map);
}

bool IEC61850Mgr::GetLogicalNodeDirectory(std::string deviceName, std::string nodeName, NameMap& map) {
    if (m_error != IED_ERROR_OK) return false;
    std::string reference = Compose(deviceName, '/', nodeName);
    if (reference.size() > kMaxReferenceLength) return false;
    IedClientError error = IED_ERROR_OK;
    LinkedList list =
        IedConnection_getLogicalNodeDirectory(m_connection, &error, reference.c_str(), ACSI_CLASS_DATA_OBJECT);
    return AddDirectoryEntry(error, list, std::move(reference), map);
}

bool IEC61850Mgr::GetDataDirectory(std::string parentReference, std::string name, NameMap& map) {
    if (m_error != IED_ERROR_OK) return false;
    std::string reference = Compose(parentReference, '.', name);
    if (reference.size() > kMaxReferenceLength) return false;
    IedClientError error = IED_ERROR_OK;
    LinkedList list = IedConnection_getDataDirectoryFC(m_connection, &error, reference.c_str());
    return AddDirectoryEntry(error, list, std::move(reference), map);
}

bool IEC61850Mgr::ReadValue(std::string reference, int fc, std::string* value) {
    if (m_error != IED_ERROR_OK) return false;
    if (!ItemFitsLibrary(reference, fc)) return false;
    IedClientError error = IED_ERROR_OK;
    MmsValue* read =
        IedConnection_readObject(m_connection, &error, reference.c_str(), static_cast<FunctionalConstraint>(fc));
    if (error != IED_ERROR_OK || read == nullptr) {
        MmsValue_delete(read);
        return false;
    }
    std::string text = RenderValue(read);
    MmsValue_delete(read);
    if (value != nullptr) *value = std::move(text);
    return true;
}

bool IEC61850Mgr::WriteValue(std::string reference, int fc, std::string text) {
    if (m_error != IED_ERROR_OK) return false;
    if (!ItemFitsLibrary(reference, fc)) return false;
    const auto constraint = static_cast<FunctionalConstraint>(fc);
    IedClientError error = IED_ERROR_OK;
    MmsValue* value = IedConnection_readObject(m_connection, &error, reference.c_str(), constraint);
    if (error != IED_ERROR_OK || value == nullptr) {
        MmsValue_delete(value);
        return false;
    }
    if (!StoreValueText(value, text)) {
        MmsValue_delete(value);
        return false;
    }
    IedConnection_writeObject(m_connection, &error, reference.c_str(), constraint, value);
    MmsValue_delete(value);
    return error == IED_ERROR_OK;
}

void OpenConnection(IEC61850Mgr& manager) {
    manager.m_connection = IedConnection_create();
    IedConnection_connect(manager.m_connection, &manager.m_error, manager.m_host.c_str(), manager.m_port);
}
