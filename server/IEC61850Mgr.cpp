#include "IEC61850Mgr.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>

#include "NumberText.h"
#include "TextConversion.h"
#include "mms_value_internal.h"

namespace {

// Longest object reference the client library accepts.
constexpr size_t kMaxReferenceLength = 129;
// Longest item part (after the slash) the library can hold; it checks this itself for every
// functional constraint but IEC61850_FC_NONE.
constexpr size_t kMaxItemLength = 62;
// Size of the zero-filled buffer a number or a time is rendered into.
constexpr size_t kRenderBufferSize = 256;

// With IEC61850_FC_NONE the part after the slash goes to the library unchecked; turn away one
// that it cannot hold.
bool ItemFitsLibrary(const std::string& reference, int fc)
{
    if (fc != IEC61850_FC_NONE)
        return true;
    const char* slash = std::strchr(reference.c_str(), '/');
    if (slash == nullptr)
        return true;  // the library refuses it itself
    return std::strlen(slash + 1) <= kMaxItemLength;
}

// The texts of a library list (its head carries none), copied in list order.
std::vector<std::string> CopyNames(LinkedList list)
{
    std::vector<std::string> names;
    for (LinkedList element = LinkedList_getNext(list); element != nullptr; element = LinkedList_getNext(element)) {
        const auto* name = static_cast<const char*>(LinkedList_getData(element));
        names.emplace_back(name != nullptr ? name : "");
    }
    return names;
}

// The end of every directory operation: on success the names become one entry under key (an
// existing entry stays as it is); the library's list is released either way.
bool AddDirectoryEntry(IedClientError error, LinkedList list, std::string key, NameMap& map)
{
    const bool ok = error == IED_ERROR_OK && list != nullptr;
    if (ok)
        map.emplace(std::move(key), CopyNames(list));
    LinkedList_destroy(list);
    return ok;
}

// "%s<separator>%s" of two texts, each up to its first zero byte.
std::string Compose(const std::string& first, char separator, const std::string& second)
{
    std::string reference(first.c_str());
    reference += separator;
    reference += second.c_str();
    return reference;
}

// Truncation toward zero; a number outside the target's range gives the nearest end of it,
// not-a-number gives 0.
template <typename Int>
Int TruncateToward0(double value)
{
    if (std::isnan(value))
        return 0;
    constexpr double kLimit = -static_cast<double>(std::numeric_limits<Int>::min());  // 2^(bits-1)
    if (value >= kLimit)
        return std::numeric_limits<Int>::max();
    if (value <= -kLimit)
        return std::numeric_limits<Int>::min();
    return static_cast<Int>(value);
}

// strtoul with base 10 for a 32-bit unsigned long: leading white space, an optional sign (a
// minus negates within the unsigned range), digits up to the first other character; 0 without
// digits; 4294967295 for any magnitude beyond it.
uint32_t ParseUnsigned32(const std::string& text)
{
    const char* p = text.c_str();
    while (std::isspace(static_cast<unsigned char>(*p)))
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    if (!std::isdigit(static_cast<unsigned char>(*p)))
        return 0;
    errno = 0;
    const unsigned long long magnitude = std::strtoull(p, nullptr, 10);
    if (errno == ERANGE || magnitude > std::numeric_limits<uint32_t>::max())
        return std::numeric_limits<uint32_t>::max();
    const auto value = static_cast<uint32_t>(magnitude);
    return negative ? static_cast<uint32_t>(0u - value) : value;
}

// The value's text for display; empty for every type without a rendering.
std::string Render(const MmsValue* value)
{
    char buffer[kRenderBufferSize] = {};
    switch (MmsValue_getType(value)) {
    case MMS_BOOLEAN:
        std::snprintf(buffer, sizeof buffer, "%d", static_cast<int>(MmsValue_getBoolean(value)));
        break;
    case MMS_BIT_STRING:
        std::snprintf(buffer, sizeof buffer, "%d", static_cast<int>(static_cast<int32_t>(MmsValue_getBitStringAsInteger(value))));
        break;
    case MMS_INTEGER:
        std::snprintf(buffer, sizeof buffer, "%d", static_cast<int>(MmsValue_toInt32(value)));
        break;
    case MMS_UNSIGNED:
        std::snprintf(buffer, sizeof buffer, "%lu", static_cast<unsigned long>(MmsValue_toUint32(value)));
        break;
    case MMS_FLOAT:
        return FormatFixed6(static_cast<double>(MmsValue_toFloat(value)));
    case MMS_VISIBLE_STRING:
    case MMS_STRING: {
        // Rendered whole: a converted text may be longer than the render buffer.
        const char* text = MmsValue_toString(value);
        return Utf8ToAnsi(std::string(text != nullptr ? text : ""));
    }
    case MMS_UTC_TIME: {
        const auto seconds = static_cast<std::time_t>(MmsValue_toUnixTimestamp(value));
        std::tm local{};
#ifdef _WIN32
        if (localtime_s(&local, &seconds) != 0)
            break;
#else
        tzset();  // follow the time zone as localtime does
        if (localtime_r(&seconds, &local) == nullptr)
            break;
#endif
        std::snprintf(buffer, sizeof buffer, "%d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
                      local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
        break;
    }
    default:
        break;
    }
    return std::string(buffer);
}

// The integer store's capacity in octets; 0 when the value has none.
int IntegerCapacity(MmsValue* value)
{
    const Asn1PrimitiveValue* part = MmsValue_getIntegerPart(value);
    return part != nullptr ? Asn1PrimitiveValue_getMaxSize(part) : 0;
}

void StoreSigned(MmsValue* value, const std::string& text)
{
    const double number = ParseDecimal(text);
    const int capacity = IntegerCapacity(value);
    if (capacity >= 8) {
        MmsValue_setInt64(value, TruncateToward0<int64_t>(number));
    } else if (capacity >= 4) {
        MmsValue_setInt32(value, TruncateToward0<int32_t>(number));
    } else if (capacity >= 2) {
        MmsValue_setInt16(value, static_cast<int16_t>(TruncateToward0<int32_t>(number)));
    } else if (capacity == 1) {
        MmsValue_setInt8(value, static_cast<int8_t>(TruncateToward0<int32_t>(number)));
    }
}

void StoreUnsigned(MmsValue* value, const std::string& text)
{
    const uint32_t number = ParseUnsigned32(text);
    const int capacity = IntegerCapacity(value);
    if (capacity >= 4) {
        MmsValue_setUint32(value, number);
    } else if (capacity >= 2) {
        MmsValue_setUint16(value, static_cast<uint16_t>(number));
    } else if (capacity == 1) {
        MmsValue_setUint8(value, static_cast<uint8_t>(number));
    }
}

// Parses text into the template by its type; false for a type that cannot be written.
bool Store(MmsValue* value, const std::string& text)
{
    switch (MmsValue_getType(value)) {
    case MMS_BOOLEAN:
        // atol's number; strtol is atol with a defined result beyond the range of long.
        MmsValue_setBoolean(value, std::strtol(text.c_str(), nullptr, 10) != 0);
        return true;
    case MMS_INTEGER:
        StoreSigned(value, text);
        return true;
    case MMS_UNSIGNED:
        StoreUnsigned(value, text);
        return true;
    case MMS_FLOAT:
        MmsValue_setDouble(value, ParseDecimal(text));
        return true;
    case MMS_VISIBLE_STRING:
        MmsValue_setVisibleString(value, text.c_str());
        return true;
    case MMS_STRING:
        // Unicode strings are UTF-8 on the wire; visible strings go as typed.
        MmsValue_setMmsString(value, AnsiToUtf8(text).c_str());
        return true;
    default:
        return false;
    }
}

}  // namespace

IEC61850Mgr::IEC61850Mgr(const char* host, int port)
    : m_host(host != nullptr ? host : ""),
      m_port(port),
      m_connection(nullptr),
      m_deviceList(nullptr),
      m_error(IED_ERROR_NOT_CONNECTED)  // closed until the opening step writes the outcome
{
}

IEC61850Mgr::~IEC61850Mgr()
{
    if (m_deviceList != nullptr)
        LinkedList_destroy(m_deviceList);
    if (m_connection != nullptr) {
        IedConnection_close(m_connection);
        IedConnection_destroy(m_connection);
    }
}

bool IEC61850Mgr::GetLogicalDeviceList(std::vector<std::string>& names)
{
    if (m_error != IED_ERROR_OK)
        return false;
    IedClientError error = IED_ERROR_OK;
    LinkedList list = IedConnection_getLogicalDeviceList(m_connection, &error);
    if (m_deviceList != nullptr)
        LinkedList_destroy(m_deviceList);  // a repeated call replaces the list it kept
    m_deviceList = list;
    if (error != IED_ERROR_OK || list == nullptr)
        return false;
    std::vector<std::string> found = CopyNames(list);
    names.insert(names.end(), found.begin(), found.end());
    return true;
}

bool IEC61850Mgr::GetLogicalDeviceDirectory(std::string deviceName, NameMap& map)
{
    if (m_error != IED_ERROR_OK)
        return false;
    IedClientError error = IED_ERROR_OK;
    LinkedList list = IedConnection_getLogicalDeviceDirectory(m_connection, &error, deviceName.c_str());
    return AddDirectoryEntry(error, list, std::move(deviceName), map);
}

bool IEC61850Mgr::GetLogicalNodeDirectory(std::string deviceName, std::string nodeName, NameMap& map)
{
    if (m_error != IED_ERROR_OK)
        return false;
    std::string reference = Compose(deviceName, '/', nodeName);
    if (reference.size() > kMaxReferenceLength)
        return false;
    IedClientError error = IED_ERROR_OK;
    LinkedList list =
        IedConnection_getLogicalNodeDirectory(m_connection, &error, reference.c_str(), ACSI_CLASS_DATA_OBJECT);
    return AddDirectoryEntry(error, list, std::move(reference), map);
}

bool IEC61850Mgr::GetDataDirectory(std::string parentReference, std::string name, NameMap& map)
{
    if (m_error != IED_ERROR_OK)
        return false;
    std::string reference = Compose(parentReference, '.', name);
    if (reference.size() > kMaxReferenceLength)
        return false;
    IedClientError error = IED_ERROR_OK;
    LinkedList list = IedConnection_getDataDirectoryFC(m_connection, &error, reference.c_str());
    return AddDirectoryEntry(error, list, std::move(reference), map);
}

bool IEC61850Mgr::ReadValue(std::string reference, int fc, std::string* value)
{
    if (m_error != IED_ERROR_OK)
        return false;
    if (!ItemFitsLibrary(reference, fc))
        return false;
    IedClientError error = IED_ERROR_OK;
    MmsValue* read =
        IedConnection_readObject(m_connection, &error, reference.c_str(), static_cast<FunctionalConstraint>(fc));
    if (error != IED_ERROR_OK || read == nullptr) {
        MmsValue_delete(read);
        return false;
    }
    std::string text = Render(read);
    MmsValue_delete(read);
    if (value != nullptr)
        *value = std::move(text);
    return true;
}

bool IEC61850Mgr::WriteValue(std::string reference, int fc, std::string text)
{
    if (m_error != IED_ERROR_OK)
        return false;
    if (!ItemFitsLibrary(reference, fc))
        return false;
    const auto constraint = static_cast<FunctionalConstraint>(fc);
    IedClientError error = IED_ERROR_OK;
    MmsValue* value = IedConnection_readObject(m_connection, &error, reference.c_str(), constraint);
    if (error != IED_ERROR_OK || value == nullptr) {
        MmsValue_delete(value);
        return false;
    }
    if (!Store(value, text)) {
        MmsValue_delete(value);
        return false;
    }
    IedConnection_writeObject(m_connection, &error, reference.c_str(), constraint, value);
    MmsValue_delete(value);
    return error == IED_ERROR_OK;
}

void OpenConnection(IEC61850Mgr& manager)
{
    manager.m_connection = IedConnection_create();
    IedConnection_connect(manager.m_connection, &manager.m_error, manager.m_host.c_str(), manager.m_port);
}
