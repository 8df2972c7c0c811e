// The C surface: a thin layer over ClientConnection. No exception leaves it.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <span>

#include "iec61850/client/c_api_internal.h"
#include "iec61850/client/client_tuning.h"
#include "iec61850/client/connection_handle.h"
#include "iec61850/client/file_services.h"

// One allocation with the name behind the struct, so that LinkedList_destroy's free() of an
// entry frees all of it.
struct sFileDirectoryEntry {
    // Points into the same allocation, just past the struct, as FileDirectoryEntry_create sets it
    // up.
    char* fileName;
    uint32_t fileSize;
    uint64_t lastModified;
};

struct sClientDataSet {
    // A copy of the reference given to IedConnection_readDataSetValues, so it does not depend on
    // the caller's string.
    std::string reference;
    relvaro::mms::MmsValuePtr values;  // MMS_ARRAY of the members' values
};

namespace {

using relvaro::client::ClientConnection;
using relvaro::client::Names;
using relvaro::client::setError;

// A list of malloc'ed copies, appended in order without walking the list each time.
LinkedList toLinkedList(const std::vector<std::string>& names) {
    // The head is an empty sentinel: names start at head->next, which is also how this file's
    // readers walk caller lists with LinkedList_getNext.
    LinkedList head = LinkedList_create();
    if (head == nullptr) return nullptr;
    LinkedList last = head;
    for (const auto& name : names) {
        // calloc leaves next null, so the last element added always ends the list.
        auto* element = static_cast<LinkedList>(std::calloc(1, sizeof(struct sLinkedList)));
        char* copy = static_cast<char*>(std::malloc(name.size() + 1));
        // On any allocation failure everything built so far is freed and null is returned, which
        // answerNames reports as IED_ERROR_UNKNOWN.
        if (element == nullptr || copy == nullptr) {
            std::free(element);
            std::free(copy);
            LinkedList_destroy(head);
            return nullptr;
        }
        // Copies the terminating NUL as well, hence size + 1.
        std::memcpy(copy, name.c_str(), name.size() + 1);
        element->data = copy;
        last->next = element;
        last = element;
    }
    return head;
}

// Shared shape of every name query: a null handle is an invalid argument, a query error passes
// through unchanged, a built list belongs to the caller, and any exception becomes
// IED_ERROR_UNKNOWN with null.
template <typename Query>
LinkedList answerNames(IedConnection self, IedClientError* error, Query query) {
    if (self == nullptr) {
        setError(error, IED_ERROR_USER_PROVIDED_INVALID_ARGUMENT);
        return nullptr;
    }
    try {
        const Names result = query(self->connection);
        if (result.error != IED_ERROR_OK) {
            setError(error, result.error);
            return nullptr;
        }
        LinkedList list = toLinkedList(result.value);
        // An empty result still yields a list holding only the sentinel, so null means failure
        // only.
        setError(error, list != nullptr ? IED_ERROR_OK : IED_ERROR_UNKNOWN);
        return list;
    } catch (...) {
        setError(error, IED_ERROR_UNKNOWN);
        return nullptr;
    }
}

}  // namespace

extern "C" {

// new can throw; the C caller gets null instead of an exception.
IedConnection IedConnection_create(void) {
    try {
        return new sIedConnection();
    } catch (...) {
        return nullptr;
    }
}

void IedConnection_setConnectTimeout(IedConnection self, uint32_t timeoutInMs) {
    if (self != nullptr) self->connection.setConnectTimeout(std::chrono::milliseconds(timeoutInMs));
}

void IedConnection_setRequestTimeout(IedConnection self, uint32_t timeoutInMs) {
    if (self != nullptr) self->connection.setRequestTimeout(std::chrono::milliseconds(timeoutInMs));
}

// The port is passed on as given; only the handle and hostname are checked here.
void IedConnection_connect(IedConnection self, IedClientError* error, const char* hostname, int tcpPort) {
    if (self == nullptr || hostname == nullptr) {
        setError(error, IED_ERROR_USER_PROVIDED_INVALID_ARGUMENT);
        return;
    }
    try {
        setError(error, self->connection.connect(hostname, tcpPort));
    } catch (...) {
        setError(error, IED_ERROR_UNKNOWN);
    }
}

// Unlike destroy, this keeps the handle usable after closing.
void IedConnection_close(IedConnection self) {
    if (self == nullptr) return;
    try {
        self->connection.close();
    } catch (...) {}
}

void IedConnection_destroy(IedConnection self) {
    if (self == nullptr) return;
    // Exceptions from close are swallowed so the delete below runs in every case.
    try {
        self->connection.close();
    } catch (...) {}
    delete self;
}

LinkedList IedConnection_getLogicalDeviceList(IedConnection self, IedClientError* error) {
    return answerNames(self, error, [](ClientConnection& c) { return c.logicalDevices(); });
}

// The name is checked here; the null handle check happens inside answerNames.
LinkedList IedConnection_getLogicalDeviceDirectory(IedConnection self, IedClientError* error,
                                                   const char* logicalDeviceName) {
    if (logicalDeviceName == nullptr) {
        setError(error, IED_ERROR_USER_PROVIDED_INVALID_ARGUMENT);
        return nullptr;
    }
    return answerNames(self, error, [&](ClientConnection& c) { return c.logicalDeviceDirectory(logicalDeviceName); });
}

LinkedList IedConnection_getLogicalNodeDirectory(IedConnection self, IedClientError* error,
                                                 const char* logicalNodeReference, ACSIClass acsiClass) {
    if (logicalNodeReference == nullptr) {
        setError(error, IED_ERROR_USER_PROVIDED_INVALID_ARGUMENT);
        return nullptr;
    }
    return answerNames(self, error,
                       [&](ClientConnection& c) { return c.logicalNodeDirectory(logicalNodeReference, acsiClass); });
}

LinkedList IedConnection_getDataDirectoryFC(IedConnection self, IedClientError* error, const char* dataReference) {
    if (dataReference == nullptr) {
        setError(error, IED_ERROR_USER_PROVIDED_INVALID_ARGUMENT);
        return nullptr;
    }
    return answerNames(self, error, [&](ClientConnection& c) { return c.dataDirectoryFc(dataReference); });
}

LinkedList IedConnection_getLogicalNodeVariables(IedConnection self, IedClientError* error,
                                                 const char* logicalNodeReference) {
    if (logicalNodeReference == nullptr) {
        setError(error, IED_ERROR_USER_PROVIDED_INVALID_ARGUMENT);
        return nullptr;
    }
    return answerNames(self, error, [&](ClientConnection& c) { return c.logicalNodeVariables(logicalNodeReference); });
}

// The specification is moved into a fresh heap object that the caller then owns; on any error null
// is returned with the error set.
MmsVariableSpecification* IedConnection_getVariableSpecification(IedConnection self, IedClientError* error,
                                                                 const char* dataAttributeReference,
                                                                 FunctionalConstraint fc) {
    if (self == nullptr || dataAttributeReference == nullptr) {
        setError(error, IED_ERROR_USER_PROVIDED_INVALID_ARGUMENT);
        return nullptr;
    }
    try {
        auto result = self->connection.variableSpecification(dataAttributeReference, fc);
        setError(error, result.error);
        if (result.error != IED_ERROR_OK) return nullptr;
        return new MmsVariableSpecification(std::move(result.value));
    } catch (...) {
        setError(error, IED_ERROR_UNKNOWN);
        return nullptr;
    }
}

MmsValue* IedConnection_readObject(IedConnection self, IedClientError* error, const char* objectReference,
                                   FunctionalConstraint fc) {
    if (self == nullptr || objectReference == nullptr) {
        setError(error, IED_ERROR_USER_PROVIDED_INVALID_ARGUMENT);
        return nullptr;
    }
    try {
        auto result = self->connection.read(objectReference, fc);
        setError(error, result.error);
        // release hands ownership of the read value to the caller.
        return result.error == IED_ERROR_OK ? result.value.release() : nullptr;
    } catch (...) {
        setError(error, IED_ERROR_UNKNOWN);
        return nullptr;
    }
}

void IedConnection_writeObject(IedConnection self, IedClientError* error, const char* objectReference,
                               FunctionalConstraint fc, const MmsValue* value) {
    // All three pointers are required; value is dereferenced and handed to write by reference.
    if (self == nullptr || objectReference == nullptr || value == nullptr) {
        setError(error, IED_ERROR_USER_PROVIDED_INVALID_ARGUMENT);
        return;
    }
    try {
        setError(error, self->connection.write(objectReference, fc, *value));
    } catch (...) {
        setError(error, IED_ERROR_UNKNOWN);
    }
}

// --- data sets ----------------------------------------------------------------------------

LinkedList IedConnection_getLogicalDeviceDataSets(IedConnection self, IedClientError* error, const char* ldName) {
    // Passes through answerNames like the other name queries, so a null handle is still caught
    // there.
    if (ldName == nullptr) {
        setError(error, IED_ERROR_USER_PROVIDED_INVALID_ARGUMENT);
        return nullptr;
    }
    return answerNames(self, error, [&](ClientConnection& c) { return c.dataSets(ldName); });
}

LinkedList IedConnection_getDataSetDirectory(IedConnection self, IedClientError* error, const char* dataSetReference,
                                             bool* isDeletable) {
    if (dataSetReference == nullptr) {
        setError(error, IED_ERROR_USER_PROVIDED_INVALID_ARGUMENT);
        return nullptr;
    }
    // The lambda returns a Names so the data set members go through the same list conversion as
    // every other name query.
    return answerNames(self, error, [&](ClientConnection& c) {
        auto directory = c.dataSetDirectory(dataSetReference);
        // isDeletable is optional and written only when a pointer is given.
        if (isDeletable != nullptr) *isDeletable = directory.value.deletable;
        return Names{directory.error, std::move(directory.value.members)};
    });
}

ClientDataSet IedConnection_readDataSetValues(IedConnection self, IedClientError* error, const char* dataSetReference,
                                              ClientDataSet dataSet) {
    if (self == nullptr || dataSetReference == nullptr) {
        setError(error, IED_ERROR_USER_PROVIDED_INVALID_ARGUMENT);
        return nullptr;
    }
    try {
        auto result = self->connection.readDataSet(dataSetReference);
        setError(error, result.error);
        if (result.error != IED_ERROR_OK) return nullptr;
        // One array slot per member; each value is released into the array, so the array alone now
        // holds them.
        relvaro::mms::MmsValuePtr values(MmsValue_createEmptyArray(static_cast<int>(result.value.size())));
        for (std::size_t i = 0; i < result.value.size(); ++i)
            MmsValue_setElement(values.get(), static_cast<int>(i), result.value[i].release());
        // A caller-supplied data set is reused, its reference and values replaced; otherwise a new
        // one is allocated for the caller to free with ClientDataSet_destroy.
        ClientDataSet target = dataSet != nullptr ? dataSet : new sClientDataSet();
        target->reference = dataSetReference;
        target->values = std::move(values);
        return target;
    } catch (...) {
        setError(error, IED_ERROR_UNKNOWN);
        return nullptr;
    }
}

void IedConnection_createDataSet(IedConnection self, IedClientError* error, const char* dataSetReference,
                                 LinkedList dataSetElements) {
    if (self == nullptr || dataSetReference == nullptr || dataSetElements == nullptr) {
        setError(error, IED_ERROR_USER_PROVIDED_INVALID_ARGUMENT);
        return;
    }
    try {
        std::vector<std::string> members;
        // Walks from the sentinel's next element; entries with null data are skipped rather than
        // sent as members.
        for (LinkedList e = LinkedList_getNext(dataSetElements); e != nullptr; e = LinkedList_getNext(e))
            if (e->data != nullptr) members.emplace_back(static_cast<const char*>(e->data));
        setError(error, self->connection.defineDataSet(dataSetReference, members));
    } catch (...) {
        setError(error, IED_ERROR_UNKNOWN);
    }
}

bool IedConnection_deleteDataSet(IedConnection self, IedClientError* error, const char* dataSetReference) {
    if (self == nullptr || dataSetReference == nullptr) {
        setError(error, IED_ERROR_USER_PROVIDED_INVALID_ARGUMENT);
        return false;
    }
    try {
        // The returned bool comes from the connection's answer, with the error reported separately
        // through error.
        const auto deleted = self->connection.deleteDataSet(dataSetReference);
        setError(error, deleted.error);
        return deleted.value;
    } catch (...) {
        setError(error, IED_ERROR_UNKNOWN);
        return false;
    }
}

void IedConnection_writeDataSetValues(IedConnection self, IedClientError* error, const char* dataSetReference,
                                      LinkedList values, LinkedList* accessResults) {
    // Cleared first so the caller finds null on every failure path, including invalid arguments.
    if (accessResults != nullptr) *accessResults = nullptr;
    if (self == nullptr || dataSetReference == nullptr || values == nullptr) {
        setError(error, IED_ERROR_USER_PROVIDED_INVALID_ARGUMENT);
        return;
    }
    try {
        std::vector<const MmsValue*> toWrite;
        // Pointers are borrowed from the caller's list for the duration of the write; nothing is
        // copied or freed here.
        for (LinkedList e = LinkedList_getNext(values); e != nullptr; e = LinkedList_getNext(e))
            toWrite.push_back(static_cast<const MmsValue*>(e->data));
        const auto written = self->connection.writeDataSet(dataSetReference, toWrite);
        setError(error, written.error);
        // The results list is built only on success and only when the caller asked for it.
        if (written.error != IED_ERROR_OK || accessResults == nullptr) return;
        *accessResults = LinkedList_create();
        // One data access error value per member in the answer's order, the success code standing
        // for a member written without error.
        for (const auto& result : written.value)
            LinkedList_add(*accessResults,
                           MmsValue_newDataAccessError(result.success ? DATA_ACCESS_ERROR_SUCCESS : result.error));
    } catch (...) {
        setError(error, IED_ERROR_UNKNOWN);
    }
}

// The unique_ptr member frees the values array along with the struct.
void ClientDataSet_destroy(ClientDataSet self) { delete self; }

MmsValue* ClientDataSet_getValues(ClientDataSet self) { return self != nullptr ? self->values.get() : nullptr; }

const char* ClientDataSet_getReference(ClientDataSet self) {
    return self != nullptr ? self->reference.c_str() : nullptr;
}

int ClientDataSet_getDataSetSize(ClientDataSet self) {
    // 0 both for a null handle and for a data set that has no values array.
    return self != nullptr && self->values ? MmsValue_getArraySize(self->values.get()) : 0;
}

// --- identity and files -------------------------------------------------------------------

namespace {

// Heap copy including the NUL so the C caller can free it with free(); null if allocation fails.
char* copyText(const std::string& text) {
    char* copy = static_cast<char*>(std::malloc(text.size() + 1));
    if (copy != nullptr) std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

}  // namespace

MmsServerIdentity* IedConnection_getServerIdentity(IedConnection self, IedClientError* error) {
    if (self == nullptr) {
        setError(error, IED_ERROR_USER_PROVIDED_INVALID_ARGUMENT);
        return nullptr;
    }
    try {
        const auto result = self->connection.identity();
        setError(error, result.error);
        if (result.error != IED_ERROR_OK) return nullptr;
        // calloc leaves all three string pointers null, so a partial failure can be cleaned up by
        // MmsServerIdentity_destroy, whose free() ignores the null ones.
        auto* identity = static_cast<MmsServerIdentity*>(std::calloc(1, sizeof(MmsServerIdentity)));
        // Thrown to reach the catch below, which reports IED_ERROR_UNKNOWN.
        if (identity == nullptr) throw std::bad_alloc();
        identity->vendorName = copyText(result.value.vendorName);
        identity->modelName = copyText(result.value.modelName);
        identity->revision = copyText(result.value.revision);
        if (identity->vendorName == nullptr || identity->modelName == nullptr || identity->revision == nullptr) {
            MmsServerIdentity_destroy(identity);
            throw std::bad_alloc();
        }
        return identity;
    } catch (...) {
        setError(error, IED_ERROR_UNKNOWN);
        return nullptr;
    }
}

// Frees each string and then the struct, matching the malloc and calloc calls used to build it.
void MmsServerIdentity_destroy(MmsServerIdentity* self) {
    if (self == nullptr) return;
    std::free(self->vendorName);
    std::free(self->modelName);
    std::free(self->revision);
    std::free(self);
}

LinkedList IedConnection_getFileDirectory(IedConnection self, IedClientError* error, const char* directoryName) {
    if (self == nullptr) {
        setError(error, IED_ERROR_USER_PROVIDED_INVALID_ARGUMENT);
        return nullptr;
    }
    try {
        // A null name becomes nullopt, which fileDirectory treats like an empty name: the server's
        // top folder.
        const auto directory = directoryName != nullptr ? std::optional<std::string>(directoryName) : std::nullopt;
        const auto result = self->connection.fileDirectory(directory);
        setError(error, result.error);
        if (result.error != IED_ERROR_OK) return nullptr;
        LinkedList list = LinkedList_create();
        if (list == nullptr) throw std::bad_alloc();
        LinkedList last = list;
        for (const auto& entry : result.value) {
            FileDirectoryEntry made = FileDirectoryEntry_create(entry.fileName.c_str(), entry.attributes.size,
                                                                entry.attributes.lastModified.value_or(0));
            // Appended by hand after the last element so the list is not walked again for each
            // entry.
            auto* element = static_cast<LinkedList>(std::calloc(1, sizeof(struct sLinkedList)));
            // On failure the entry, the element and the list built so far are freed before
            // throwing to the catch below.
            if (made == nullptr || element == nullptr) {
                FileDirectoryEntry_destroy(made);
                std::free(element);
                LinkedList_destroy(list);
                throw std::bad_alloc();
            }
            element->data = made;
            last->next = element;
            last = element;
        }
        return list;
    } catch (...) {
        setError(error, IED_ERROR_UNKNOWN);
        return nullptr;
    }
}

uint32_t IedConnection_getFile(IedConnection self, IedClientError* error, const char* fileName,
                               IedClientGetFileHandler handler, void* handlerParameter) {
    if (self == nullptr || fileName == nullptr || handler == nullptr) {
        setError(error, IED_ERROR_USER_PROVIDED_INVALID_ARGUMENT);
        return 0;
    }
    std::uint64_t bytes = 0;
    try {
        relvaro::client::FileLimits limits = self->connection.fileLimits();
        // Capped because the count is returned as uint32_t; since getFile never lets bytes exceed
        // the limit, the cast at the end cannot truncate. With a configured limit of 8 GiB,
        // transfers stop at 4294967295 octets.
        limits.maxFileBytes = std::min<std::uint64_t>(limits.maxFileBytes, UINT32_MAX);  // what the count can carry
        setError(error, relvaro::client::getFile(
                            self->connection.connection(), fileName, limits,
                            [&](std::span<std::uint8_t> piece) {
                                // A piece is never larger than the capped limit, so its size fits
                                // in uint32_t; the handler's bool decides whether reading goes on.
                                return handler(handlerParameter, piece.data(), static_cast<uint32_t>(piece.size()));
                            },
                            bytes));
    } catch (...) {
        setError(error, IED_ERROR_UNKNOWN);
    }
    // The octets already handed to the handler are returned even when error reports a failure.
    return static_cast<uint32_t>(bytes);
}

void IedConnection_deleteFile(IedConnection self, IedClientError* error, const char* fileName) {
    if (self == nullptr || fileName == nullptr) {
        setError(error, IED_ERROR_USER_PROVIDED_INVALID_ARGUMENT);
        return;
    }
    try {
        setError(error, self->connection.deleteFile(fileName));
    } catch (...) {
        setError(error, IED_ERROR_UNKNOWN);
    }
}

// One allocation holds both the struct and its name, so a single free() releases both; a null name
// is stored as an empty string.
FileDirectoryEntry FileDirectoryEntry_create(const char* fileName, uint32_t fileSize, uint64_t lastModified) {
    const std::size_t length = fileName != nullptr ? std::strlen(fileName) : 0;
    auto* entry = static_cast<FileDirectoryEntry>(std::malloc(sizeof(struct sFileDirectoryEntry) + length + 1));
    if (entry == nullptr) return nullptr;
    // entry + 1 is the first byte after the struct, where the name's length + 1 bytes were
    // reserved.
    entry->fileName = reinterpret_cast<char*>(entry + 1);
    if (length > 0) std::memcpy(entry->fileName, fileName, length);
    entry->fileName[length] = '\0';
    entry->fileSize = fileSize;
    entry->lastModified = lastModified;
    return entry;
}

// Frees the name too, since it lives in the same block.
void FileDirectoryEntry_destroy(FileDirectoryEntry self) { std::free(self); }

const char* FileDirectoryEntry_getFileName(FileDirectoryEntry self) {
    return self != nullptr ? self->fileName : nullptr;
}

uint32_t FileDirectoryEntry_getFileSize(FileDirectoryEntry self) { return self != nullptr ? self->fileSize : 0; }

uint64_t FileDirectoryEntry_getLastModified(FileDirectoryEntry self) {
    return self != nullptr ? self->lastModified : 0;
}

}  // extern "C"

// Gives C++ code the ClientConnection behind a C handle; null for a null handle.
relvaro::client::ClientConnection* relvaro::client::clientConnection(IedConnection handle) {
    return handle != nullptr ? &handle->connection : nullptr;
}

// These setters forward to the connection and ignore a null handle, as the C setters above do.
void relvaro::client::setFileLimits(IedConnection connection, const FileLimits& limits) {
    if (connection != nullptr) connection->connection.setFileLimits(limits);
}

void relvaro::client::setDirectoryFetch(IedConnection connection, DirectoryFetch order) {
    if (connection != nullptr) connection->connection.setDirectoryFetch(order);
}

void relvaro::client::setDirectoryLimits(IedConnection connection, const DirectoryLimits& limits) {
    if (connection != nullptr) connection->connection.setDirectoryLimits(limits);
}
