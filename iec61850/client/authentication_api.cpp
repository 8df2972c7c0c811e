// The C API of the association's parameters: ACSE password authentication.
#include <cstring>
#include <optional>

#include "iec61850/client/c_api_internal.h"
#include "iec61850/iso/authentication.h"
#include "iso_connection_parameters.h"

// Holds the mechanism and password until IsoConnectionParameters_setAcseAuthenticationParameter
// copies them to a connection. The mechanism starts as none.
struct sAcseAuthenticationParameter {
    AcseAuthenticationMechanism mechanism = ACSE_AUTH_NONE;
    relvaro::iso::Secret password;
};

AcseAuthenticationParameter AcseAuthenticationParameter_create(void) {
    // Allocation failure returns nullptr, so no exception leaves the C function.
    try {
        return new sAcseAuthenticationParameter();
    } catch (...) {
        return nullptr;
    }
}

void AcseAuthenticationParameter_destroy(AcseAuthenticationParameter self) { delete self; }

void AcseAuthenticationParameter_setAuthMechanism(AcseAuthenticationParameter self,
                                                  AcseAuthenticationMechanism mechanism) {
    if (self != nullptr) self->mechanism = mechanism;
}

void AcseAuthenticationParameter_setPassword(AcseAuthenticationParameter self, char* password) {
    if (self == nullptr) return;
    try {
        // A null password clears the stored one. Any exception while building the Secret also
        // leaves it cleared.
        self->password = password != nullptr ? relvaro::iso::Secret(std::string_view(password, std::strlen(password)))
                                             : relvaro::iso::Secret();
    } catch (...) {
        self->password = relvaro::iso::Secret();
    }
}

// The handle is a member of the IedConnection, so it lives exactly as long as that connection.
MmsConnection IedConnection_getMmsConnection(IedConnection self) { return self != nullptr ? &self->mms : nullptr; }

IsoConnectionParameters MmsConnection_getIsoConnectionParameters(MmsConnection self) {
    return self != nullptr ? &self->parameters : nullptr;
}

void IsoConnectionParameters_setAcseAuthenticationParameter(IsoConnectionParameters self,
                                                            AcseAuthenticationParameter acseAuthParameter) {
    if (self == nullptr || self->connection == nullptr) return;
    try {
        // Only the password mechanism hands a password over. A null parameter, any other mechanism
        // or an exception sets none, so the association goes ahead without one.
        if (acseAuthParameter != nullptr && acseAuthParameter->mechanism == ACSE_AUTH_PASSWORD)
            self->connection->setPassword(acseAuthParameter->password);
        else
            self->connection->setPassword(std::nullopt);
    } catch (...) {
        self->connection->setPassword(std::nullopt);
    }
}
