// The C surface: a thin layer over IedClient. No exception leaves it.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>

#include "client/client_tuning.h"
#include "client/ied_client.h"
#include "iec61850_client.h"

struct sIedConnection {
    relvaro::client::IedClient client;
};

namespace {

using relvaro::client::NamesResult;

void setError(IedClientError* error, IedClientError value) {
    if (error != nullptr) *error = value;
}

// A list of malloc'ed copies, appended in order without walking the list each time.
LinkedList toLinkedList(const std::vector<std::string>& names) {
    LinkedList head = LinkedList_create();
    if (head == nullptr) return nullptr;
    LinkedList last = head;
    for (const auto& name : names) {
        auto* element = static_cast<LinkedList>(std::calloc(1, sizeof(struct sLinkedList)));
        char* copy = static_cast<char*>(std::malloc(name.size() + 1));
        if (element == nullptr || copy == nullptr) {
            std::free(element);
            std::free(copy);
            LinkedList_destroy(head);
            return nullptr;
        }
        std::memcpy(copy, name.c_str(), name.size() + 1);
        element->data = copy;
        last->next = element;
        last = element;
    }
    return head;
}

template <typename Query>
LinkedList answerNames(IedConnection self, IedClientError* error, Query query) {
    if (self == nullptr) {
        setError(error, IED_ERROR_USER_PROVIDED_INVALID_ARGUMENT);
        return nullptr;
    }
    try {
        const NamesResult result = query(self->client);
        if (result.error != IED_ERROR_OK) {
            setError(error, result.error);
            return nullptr;
        }
        LinkedList list = toLinkedList(result.names);
        setError(error, list != nullptr ? IED_ERROR_OK : IED_ERROR_UNKNOWN);
        return list;
    } catch (...) {
        setError(error, IED_ERROR_UNKNOWN);
        return nullptr;
    }
}

}  // namespace

extern "C" {

IedConnection IedConnection_create(void) {
    try {
        return new sIedConnection();
    } catch (...) {
        return nullptr;
    }
}

void IedConnection_setConnectTimeout(IedConnection self, uint32_t timeoutInMs) {
    if (self != nullptr) self->client.connection().setConnectTimeout(std::chrono::milliseconds(timeoutInMs));
}

void IedConnection_setRequestTimeout(IedConnection self, uint32_t timeoutInMs) {
    if (self != nullptr) self->client.connection().setRequestTimeout(std::chrono::milliseconds(timeoutInMs));
}

void IedConnection_connect(IedConnection self, IedClientError* error, const char* hostname, int tcpPort) {
    if (self == nullptr || hostname == nullptr) {
        setError(error, IED_ERROR_USER_PROVIDED_INVALID_ARGUMENT);
        return;
    }
    try {
        setError(error, self->client.connect(hostname, tcpPort));
    } catch (...) {
        setError(error, IED_ERROR_UNKNOWN);
    }
}

void IedConnection_close(IedConnection self) {
    if (self == nullptr) return;
    try {
        self->client.close();
    } catch (...) {
    }
}

void IedConnection_destroy(IedConnection self) {
    if (self == nullptr) return;
    try {
        self->client.close();
    } catch (...) {
    }
    delete self;
}

LinkedList IedConnection_getLogicalDeviceList(IedConnection self, IedClientError* error) {
    return answerNames(self, error, [](relvaro::client::IedClient& c) { return c.logicalDevices(); });
}

LinkedList IedConnection_getLogicalDeviceDirectory(IedConnection self, IedClientError* error,
                                                   const char* logicalDeviceName) {
    if (logicalDeviceName == nullptr) {
        setError(error, IED_ERROR_USER_PROVIDED_INVALID_ARGUMENT);
        return nullptr;
    }
    return answerNames(self, error,
                       [&](relvaro::client::IedClient& c) { return c.logicalDeviceDirectory(logicalDeviceName); });
}

LinkedList IedConnection_getLogicalNodeDirectory(IedConnection self, IedClientError* error,
                                                 const char* logicalNodeReference, ACSIClass acsiClass) {
    if (logicalNodeReference == nullptr) {
        setError(error, IED_ERROR_USER_PROVIDED_INVALID_ARGUMENT);
        return nullptr;
    }
    return answerNames(self, error, [&](relvaro::client::IedClient& c) {
        return c.logicalNodeDirectory(logicalNodeReference, acsiClass);
    });
}

LinkedList IedConnection_getDataDirectoryFC(IedConnection self, IedClientError* error, const char* dataReference) {
    if (dataReference == nullptr) {
        setError(error, IED_ERROR_USER_PROVIDED_INVALID_ARGUMENT);
        return nullptr;
    }
    return answerNames(self, error, [&](relvaro::client::IedClient& c) { return c.dataDirectory(dataReference); });
}

LinkedList IedConnection_getLogicalNodeVariables(IedConnection self, IedClientError* error,
                                                 const char* logicalNodeReference) {
    if (logicalNodeReference == nullptr) {
        setError(error, IED_ERROR_USER_PROVIDED_INVALID_ARGUMENT);
        return nullptr;
    }
    return answerNames(self, error,
                       [&](relvaro::client::IedClient& c) { return c.logicalNodeVariables(logicalNodeReference); });
}

MmsVariableSpecification* IedConnection_getVariableSpecification(IedConnection self, IedClientError* error,
                                                                 const char* dataAttributeReference,
                                                                 FunctionalConstraint fc) {
    if (self == nullptr || dataAttributeReference == nullptr) {
        setError(error, IED_ERROR_USER_PROVIDED_INVALID_ARGUMENT);
        return nullptr;
    }
    try {
        auto result = self->client.variableSpecification(dataAttributeReference, fc);
        setError(error, result.error);
        if (result.error != IED_ERROR_OK) return nullptr;
        return new MmsVariableSpecification(std::move(result.type));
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
        auto result = self->client.read(objectReference, fc);
        setError(error, result.error);
        return result.error == IED_ERROR_OK ? result.value.release() : nullptr;
    } catch (...) {
        setError(error, IED_ERROR_UNKNOWN);
        return nullptr;
    }
}

void IedConnection_writeObject(IedConnection self, IedClientError* error, const char* objectReference,
                               FunctionalConstraint fc, const MmsValue* value) {
    if (self == nullptr || objectReference == nullptr || value == nullptr) {
        setError(error, IED_ERROR_USER_PROVIDED_INVALID_ARGUMENT);
        return;
    }
    try {
        setError(error, self->client.write(objectReference, fc, *value));
    } catch (...) {
        setError(error, IED_ERROR_UNKNOWN);
    }
}

}  // extern "C"

void relvaro::client::setDirectoryFetch(IedConnection connection, DirectoryFetch order) {
    if (connection != nullptr) connection->client.setDirectoryFetch(order);
}
