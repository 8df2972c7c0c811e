/*
 * Relvaro IEC 61850 client API: the parameters of a connection's association, for ACSE
 * authentication (the password mechanism).
 */
#ifndef RELVARO_ISO_CONNECTION_PARAMETERS_H
#define RELVARO_ISO_CONNECTION_PARAMETERS_H

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    ACSE_AUTH_NONE = 0,
    ACSE_AUTH_PASSWORD = 1,
    ACSE_AUTH_CERTIFICATE = 2,
    ACSE_AUTH_TLS = 3
} AcseAuthenticationMechanism;

typedef struct sAcseAuthenticationParameter* AcseAuthenticationParameter;

/* Mechanism ACSE_AUTH_NONE, no password. */
AcseAuthenticationParameter AcseAuthenticationParameter_create(void);
/* Wipes the password it holds. */
void AcseAuthenticationParameter_destroy(AcseAuthenticationParameter self);
void AcseAuthenticationParameter_setAuthMechanism(AcseAuthenticationParameter self,
                                                  AcseAuthenticationMechanism mechanism);
/* Copies the NUL-terminated password. */
void AcseAuthenticationParameter_setPassword(AcseAuthenticationParameter self, char* password);

typedef struct sIsoConnectionParameters* IsoConnectionParameters;

/* Takes a copy of the parameter for the next connects: with ACSE_AUTH_PASSWORD the association
 * request carries the password; NULL or another mechanism carries none (only the password
 * mechanism is spoken). The parameter may be destroyed afterwards. */
void IsoConnectionParameters_setAcseAuthenticationParameter(IsoConnectionParameters self,
                                                            AcseAuthenticationParameter acseAuthParameter);

#ifdef __cplusplus
}
#endif

#endif
