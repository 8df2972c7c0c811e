/*
 * Relvaro IEC 61850 client API.
 *
 * A C-compatible surface over the project's own MMS stack. The names, shapes and
 * numbering follow the widely used client library API so that code written against
 * that API builds unchanged: opaque IedConnection, LinkedList whose head carries no
 * data, opaque MmsValue freed with MmsValue_delete.
 */
#ifndef RELVARO_IEC61850_CLIENT_H
#define RELVARO_IEC61850_CLIENT_H

#include <stdbool.h>
#include <stdint.h>

#include "iec61850_common.h"
#include "iso_connection_parameters.h"
#include "linked_list.h"
#include "mms_value.h"
#include "mms_variable_specification.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    IED_ERROR_OK = 0,
    IED_ERROR_NOT_CONNECTED = 1,
    IED_ERROR_ALREADY_CONNECTED = 2,
    IED_ERROR_CONNECTION_LOST = 3,
    IED_ERROR_SERVICE_NOT_SUPPORTED = 4,
    IED_ERROR_CONNECTION_REJECTED = 5,
    IED_ERROR_OUTSTANDING_CALL_LIMIT_REACHED = 6,
    IED_ERROR_USER_PROVIDED_INVALID_ARGUMENT = 10,
    IED_ERROR_ENABLE_REPORT_FAILED_DATASET_MISMATCH = 11,
    IED_ERROR_OBJECT_REFERENCE_INVALID = 12,
    IED_ERROR_UNEXPECTED_VALUE_RECEIVED = 13,
    IED_ERROR_TIMEOUT = 20,
    IED_ERROR_ACCESS_DENIED = 21,
    IED_ERROR_OBJECT_DOES_NOT_EXIST = 22,
    IED_ERROR_OBJECT_EXISTS = 23,
    IED_ERROR_OBJECT_ACCESS_UNSUPPORTED = 24,
    IED_ERROR_TYPE_INCONSISTENT = 25,
    IED_ERROR_TEMPORARILY_UNAVAILABLE = 26,
    IED_ERROR_OBJECT_UNDEFINED = 27,
    IED_ERROR_INVALID_ADDRESS = 28,
    IED_ERROR_HARDWARE_FAULT = 29,
    IED_ERROR_TYPE_UNSUPPORTED = 30,
    IED_ERROR_OBJECT_ATTRIBUTE_INCONSISTENT = 31,
    IED_ERROR_OBJECT_VALUE_INVALID = 32,
    IED_ERROR_OBJECT_INVALIDATED = 33,
    IED_ERROR_MALFORMED_MESSAGE = 34,
    IED_ERROR_SERVICE_NOT_IMPLEMENTED = 98,
    IED_ERROR_UNKNOWN = 99
} IedClientError;

typedef struct sIedConnection* IedConnection;

/* A closed connection with the defaults: connect time-out 10 s, request time-out 5 s. */
IedConnection IedConnection_create(void);

/* Time-outs in milliseconds; meant for tests. */
void IedConnection_setConnectTimeout(IedConnection self, uint32_t timeoutInMs);
void IedConnection_setRequestTimeout(IedConnection self, uint32_t timeoutInMs);

/* The MMS connection under an IedConnection, and the parameters of its association (the ACSE
 * authentication); both live as long as the IedConnection. */
typedef struct sMmsConnection* MmsConnection;
MmsConnection IedConnection_getMmsConnection(IedConnection self);
IsoConnectionParameters MmsConnection_getIsoConnectionParameters(MmsConnection self);

/* Resolves host, opens TCP and the MMS association; blocks until done or failed. */
void IedConnection_connect(IedConnection self, IedClientError* error, const char* hostname, int tcpPort);

/* Drops the TCP connection (no release exchange); does nothing when not connected. */
void IedConnection_close(IedConnection self);

/* Ends the receive thread and frees everything. */
void IedConnection_destroy(IedConnection self);

/* Directory services: the first call of a connection fetches the whole name directory,
 * later calls are answered from that copy. Returned lists belong to the caller. */
LinkedList IedConnection_getLogicalDeviceList(IedConnection self, IedClientError* error);
LinkedList IedConnection_getLogicalDeviceDirectory(IedConnection self, IedClientError* error,
                                                   const char* logicalDeviceName);
LinkedList IedConnection_getLogicalNodeDirectory(IedConnection self, IedClientError* error,
                                                 const char* logicalNodeReference, ACSIClass acsiClass);
LinkedList IedConnection_getDataDirectoryFC(IedConnection self, IedClientError* error, const char* dataReference);

/* The node's variable names from the name directory: the rest x of every "LN$x", in server
 * order ("ST$Mod$stVal", ...). */
LinkedList IedConnection_getLogicalNodeVariables(IedConnection self, IedClientError* error,
                                                 const char* logicalNodeReference);

/* The type of "LD/LN.DO.DA" under fc (GetVariableAccessAttributes); with IEC61850_FC_NONE the
 * part after the slash is the item as written ("LD/LN": the whole node, one component per
 * constraint). The description belongs to the caller (MmsVariableSpecification_destroy). */
MmsVariableSpecification* IedConnection_getVariableSpecification(IedConnection self, IedClientError* error,
                                                                 const char* dataAttributeReference,
                                                                 FunctionalConstraint fc);

/* One MMS read; the value belongs to the caller. A data-access error from the server comes
 * back as a value of type MMS_DATA_ACCESS_ERROR with IED_ERROR_OK. */
MmsValue* IedConnection_readObject(IedConnection self, IedClientError* error, const char* objectReference,
                                   FunctionalConstraint fc);

/* One MMS write; value is only read. */
void IedConnection_writeObject(IedConnection self, IedClientError* error, const char* objectReference,
                               FunctionalConstraint fc, const MmsValue* value);

/* Data sets. A reference is "LD/LN.name" for a persistent data set, "@name" for one of the
 * association's own; members are "LD/LN.DO.DA[FC]" references. */
typedef struct sClientDataSet* ClientDataSet;

/* The data sets of a logical device, as "LN$name"; the list belongs to the caller. */
LinkedList IedConnection_getLogicalDeviceDataSets(IedConnection self, IedClientError* error, const char* ldName);

/* The member references of a data set; isDeletable (may be NULL) tells whether a client
 * defined it. */
LinkedList IedConnection_getDataSetDirectory(IedConnection self, IedClientError* error, const char* dataSetReference,
                                             bool* isDeletable);

/* Reads every member; fills dataSet when given (it must be of the same data set), otherwise
 * returns a new one, which belongs to the caller. */
ClientDataSet IedConnection_readDataSetValues(IedConnection self, IedClientError* error, const char* dataSetReference,
                                              ClientDataSet dataSet);

/* dataSetElements: a list of member references (char*). */
void IedConnection_createDataSet(IedConnection self, IedClientError* error, const char* dataSetReference,
                                 LinkedList dataSetElements);

/* True when the server deleted it; a data set of the model itself is not deleted. */
bool IedConnection_deleteDataSet(IedConnection self, IedClientError* error, const char* dataSetReference);

/* values: a list of MmsValue*, one per member, only read. accessResults (may be NULL) receives a
 * list of MmsValue* of type MMS_DATA_ACCESS_ERROR, one per member (DATA_ACCESS_ERROR_SUCCESS
 * for a written one); free it with LinkedList_destroyDeep(list, MmsValue_delete). */
void IedConnection_writeDataSetValues(IedConnection self, IedClientError* error, const char* dataSetReference,
                                      LinkedList values, LinkedList* accessResults);

void ClientDataSet_destroy(ClientDataSet self);
/* The member values as an MMS_ARRAY; it belongs to the data set. */
MmsValue* ClientDataSet_getValues(ClientDataSet self);
const char* ClientDataSet_getReference(ClientDataSet self);
int ClientDataSet_getDataSetSize(ClientDataSet self);

/* --- reports ---------------------------------------------------------------------------
 * A report control block (RCB) is named "LD/LN.RP.name" (unbuffered), "LD/LN.BR.name"
 * (buffered) or "LD/LN.name" (the reads try RP, then BR). */

typedef struct sClientReportControlBlock* ClientReportControlBlock;
typedef struct sClientReport* ClientReport;

/* Trigger options (TrgOps). */
#define TRG_OPT_DATA_CHANGED 1
#define TRG_OPT_QUALITY_CHANGED 2
#define TRG_OPT_DATA_UPDATE 4
#define TRG_OPT_INTEGRITY 8
#define TRG_OPT_GI 16

/* Optional report fields (OptFlds). */
#define RPT_OPT_SEQ_NUM 1
#define RPT_OPT_TIME_STAMP 2
#define RPT_OPT_REASON_FOR_INCLUSION 4
#define RPT_OPT_DATA_SET 8
#define RPT_OPT_DATA_REFERENCE 16
#define RPT_OPT_BUFFER_OVERFLOW 32
#define RPT_OPT_ENTRY_ID 64
#define RPT_OPT_CONF_REV 128

/* The attributes IedConnection_setRCBValues writes. */
#define RCB_ELEMENT_RPT_ID 1
#define RCB_ELEMENT_RPT_ENA 2
#define RCB_ELEMENT_RESV 4
#define RCB_ELEMENT_DATSET 8
#define RCB_ELEMENT_CONF_REV 16
#define RCB_ELEMENT_OPT_FLDS 32
#define RCB_ELEMENT_BUF_TM 64
#define RCB_ELEMENT_SQ_NUM 128
#define RCB_ELEMENT_TRG_OPS 256
#define RCB_ELEMENT_INTG_PD 512
#define RCB_ELEMENT_GI 1024
#define RCB_ELEMENT_PURGE_BUF 2048
#define RCB_ELEMENT_ENTRY_ID 4096
#define RCB_ELEMENT_TIME_OF_ENTRY 8192
#define RCB_ELEMENT_RESV_TMS 16384
#define RCB_ELEMENT_OWNER 32768

/* Why a member is in a report; a member with several reasons has their sum. */
typedef enum {
    IEC61850_REASON_NOT_INCLUDED = 0,
    IEC61850_REASON_DATA_CHANGE = 1,
    IEC61850_REASON_QUALITY_CHANGE = 2,
    IEC61850_REASON_DATA_UPDATE = 4,
    IEC61850_REASON_INTEGRITY = 8,
    IEC61850_REASON_GI = 16,
    IEC61850_REASON_UNKNOWN = 32
} ReasonForInclusion;

/* Reads the whole RCB. Fills updateRcb when given, otherwise returns a new block, which
 * belongs to the caller; NULL on error. */
ClientReportControlBlock IedConnection_getRCBValues(IedConnection self, IedClientError* error, const char* rcbReference,
                                                    ClientReportControlBlock updateRcb);

/* Writes the attributes of parametersMask (RCB_ELEMENT_*) that the block can be given: the
 * reservation first, RptEna and GI last; all in one request when singleRequest, otherwise
 * one request each, stopping at the first refusal. ConfRev, SqNum, TimeofEntry and Owner are
 * the server's and never written. */
void IedConnection_setRCBValues(IedConnection self, IedClientError* error, ClientReportControlBlock rcb,
                                uint32_t parametersMask, bool singleRequest);

/* Called on the connection's receive thread, one report at a time in arrival order. The
 * report is valid during the call only. The handler must not wait for an answer of the same
 * connection. */
typedef void (*ReportCallbackFunction)(void* parameter, ClientReport report);

/* Reports whose RptID is rptId reach handler; with rptId NULL (or empty), those whose RptID
 * names the RCB itself. Replaces the handler installed for the same rcbReference. */
void IedConnection_installReportHandler(IedConnection self, const char* rcbReference, const char* rptId,
                                        ReportCallbackFunction handler, void* handlerParameter);
/* Once it returns, the handler is not called again. */
void IedConnection_uninstallReportHandler(IedConnection self, const char* rcbReference);

ClientReportControlBlock ClientReportControlBlock_create(const char* rcbReference);
void ClientReportControlBlock_destroy(ClientReportControlBlock self);
char* ClientReportControlBlock_getObjectReference(ClientReportControlBlock self);
bool ClientReportControlBlock_isBuffered(ClientReportControlBlock self);
const char* ClientReportControlBlock_getRptId(ClientReportControlBlock self);
void ClientReportControlBlock_setRptId(ClientReportControlBlock self, const char* rptId);
bool ClientReportControlBlock_getRptEna(ClientReportControlBlock self);
void ClientReportControlBlock_setRptEna(ClientReportControlBlock self, bool rptEna);
bool ClientReportControlBlock_getResv(ClientReportControlBlock self);
void ClientReportControlBlock_setResv(ClientReportControlBlock self, bool resv);
/* As the server writes it: "LD/LN$name"; the setter takes "LD/LN.name" as well. */
const char* ClientReportControlBlock_getDataSetReference(ClientReportControlBlock self);
void ClientReportControlBlock_setDataSetReference(ClientReportControlBlock self, const char* dataSetReference);
uint32_t ClientReportControlBlock_getConfRev(ClientReportControlBlock self);
int ClientReportControlBlock_getOptFlds(ClientReportControlBlock self); /* RPT_OPT_* */
void ClientReportControlBlock_setOptFlds(ClientReportControlBlock self, int optFlds);
uint32_t ClientReportControlBlock_getBufTm(ClientReportControlBlock self);
void ClientReportControlBlock_setBufTm(ClientReportControlBlock self, uint32_t bufTm);
uint16_t ClientReportControlBlock_getSqNum(ClientReportControlBlock self);
int ClientReportControlBlock_getTrgOps(ClientReportControlBlock self); /* TRG_OPT_* */
void ClientReportControlBlock_setTrgOps(ClientReportControlBlock self, int trgOps);
uint32_t ClientReportControlBlock_getIntgPd(ClientReportControlBlock self);
void ClientReportControlBlock_setIntgPd(ClientReportControlBlock self, uint32_t intgPd);
bool ClientReportControlBlock_getGI(ClientReportControlBlock self);
void ClientReportControlBlock_setGI(ClientReportControlBlock self, bool gi);
bool ClientReportControlBlock_getPurgeBuf(ClientReportControlBlock self);
void ClientReportControlBlock_setPurgeBuf(ClientReportControlBlock self, bool purgeBuf);
bool ClientReportControlBlock_hasResvTms(ClientReportControlBlock self);
int16_t ClientReportControlBlock_getResvTms(ClientReportControlBlock self);
void ClientReportControlBlock_setResvTms(ClientReportControlBlock self, int16_t resvTms);
/* The octet string; it belongs to the block (the setter copies). */
MmsValue* ClientReportControlBlock_getEntryId(ClientReportControlBlock self);
void ClientReportControlBlock_setEntryId(ClientReportControlBlock self, MmsValue* entryId);
/* TimeofEntry in milliseconds since 1970. */
uint64_t ClientReportControlBlock_getEntryTime(ClientReportControlBlock self);
/* NULL when the server's block has no Owner; it belongs to the block. */
MmsValue* ClientReportControlBlock_getOwner(ClientReportControlBlock self);

/* The reference the handler was installed with. */
char* ClientReport_getRcbReference(ClientReport self);
char* ClientReport_getRptId(ClientReport self);
bool ClientReport_hasDataSetName(ClientReport self);
const char* ClientReport_getDataSetName(ClientReport self);
/* MMS_ARRAY with one element per data set member, in member order; a member this report
 * leaves out keeps the value of an earlier report (NULL before the first). */
MmsValue* ClientReport_getDataSetValues(ClientReport self);
bool ClientReport_hasReasonForInclusion(ClientReport self);
ReasonForInclusion ClientReport_getReasonForInclusion(ClientReport self, int elementIndex);
bool ClientReport_hasDataReference(ClientReport self);
/* In MMS form ("LD/LN$FC$DO$DA"); NULL for a member this report leaves out. */
const char* ClientReport_getDataReference(ClientReport self, int elementIndex);
bool ClientReport_hasSeqNum(ClientReport self);
uint16_t ClientReport_getSeqNum(ClientReport self);
bool ClientReport_hasSubSeqNum(ClientReport self);
uint16_t ClientReport_getSubSeqNum(ClientReport self);
bool ClientReport_getMoreSeqmentsFollow(ClientReport self);
bool ClientReport_hasBufOvfl(ClientReport self);
bool ClientReport_getBufOvfl(ClientReport self);
bool ClientReport_hasConfRev(ClientReport self);
uint32_t ClientReport_getConfRev(ClientReport self);
/* TimeOfEntry in milliseconds since 1970. */
bool ClientReport_hasTimestamp(ClientReport self);
uint64_t ClientReport_getTimestamp(ClientReport self);
/* The octet string; it belongs to the report. */
bool ClientReport_hasEntryId(ClientReport self);
MmsValue* ClientReport_getEntryId(ClientReport self);

/* The server's identity (MMS Identify); free it with MmsServerIdentity_destroy. */
typedef struct sMmsServerIdentity {
    char* vendorName;
    char* modelName;
    char* revision;
} MmsServerIdentity;

MmsServerIdentity* IedConnection_getServerIdentity(IedConnection self, IedClientError* error);
void MmsServerIdentity_destroy(MmsServerIdentity* self);

/* Files. Names are '/'-separated and relative to the server's file store. */
typedef struct sFileDirectoryEntry* FileDirectoryEntry;

/* The entries of a folder (NULL or "": the top folder) or of one file, every continuation
 * fetched: a list of FileDirectoryEntry; free it with
 * LinkedList_destroyDeep(list, (LinkedListValueDeleteFunction) FileDirectoryEntry_destroy)
 * (LinkedList_destroy frees it as well). Folders are listed as "name/". */
LinkedList IedConnection_getFileDirectory(IedConnection self, IedClientError* error, const char* directoryName);

/* Called with every piece of a file in order; returning false stops the transfer. */
typedef bool (*IedClientGetFileHandler)(void* parameter, uint8_t* buffer, uint32_t bytesRead);

/* Fetches a file piece by piece; returns the number of octets handed to the handler (the file's
 * size when it was read to its end). */
uint32_t IedConnection_getFile(IedConnection self, IedClientError* error, const char* fileName,
                               IedClientGetFileHandler handler, void* handlerParameter);

void IedConnection_deleteFile(IedConnection self, IedClientError* error, const char* fileName);

/* lastModified: milliseconds since 1970 (UTC), 0 when the server gave none. */
FileDirectoryEntry FileDirectoryEntry_create(const char* fileName, uint32_t fileSize, uint64_t lastModified);
void FileDirectoryEntry_destroy(FileDirectoryEntry self);
const char* FileDirectoryEntry_getFileName(FileDirectoryEntry self);
uint32_t FileDirectoryEntry_getFileSize(FileDirectoryEntry self);
uint64_t FileDirectoryEntry_getLastModified(FileDirectoryEntry self);

/* Controls (FC CO): operate, select, select with value and cancel of a controllable object. */

/* The last LastApplError the server sent for the object (all zero before one came). */
typedef struct {
    int ctlNum;
    int error; /* ControlLastApplError */
    ControlAddCause addCause;
} LastApplError;

typedef struct sControlObjectClient* ControlObjectClient;

/* Called on the connection's receive thread when an operation with enhanced security ends. */
typedef void (*CommandTerminationHandler)(void* parameter, ControlObjectClient controlClient);

/* objectReference "LD/LN.DO". Reads the object's CF ctlModel and its CO type; NULL when it is
 * not controllable. Destroy it before its connection. */
ControlObjectClient ControlObjectClient_create(const char* objectReference, IedConnection connection);
void ControlObjectClient_destroy(ControlObjectClient self);

const char* ControlObjectClient_getObjectReference(ControlObjectClient self);
ControlModel ControlObjectClient_getControlModel(ControlObjectClient self);
MmsType ControlObjectClient_getCtlValType(ControlObjectClient self);
/* The error of the last request: IED_ERROR_OK, or the refusal's or connection's error. */
IedClientError ControlObjectClient_getLastError(ControlObjectClient self);

/* operTime: ms since 1970 for a time-activated operation (objects with operTm), else 0. */
bool ControlObjectClient_operate(ControlObjectClient self, MmsValue* ctlVal, uint64_t operTime);
/* Select of select-before-operate with normal security: the read of SBO. */
bool ControlObjectClient_select(ControlObjectClient self);
/* Select of select-before-operate with enhanced security: the write of SBOw. */
bool ControlObjectClient_selectWithValue(ControlObjectClient self, MmsValue* ctlVal);
bool ControlObjectClient_cancel(ControlObjectClient self);

void ControlObjectClient_setOrigin(ControlObjectClient self, const char* orIdent, int orCat);
void ControlObjectClient_setTestMode(ControlObjectClient self, bool value);
void ControlObjectClient_setInterlockCheck(ControlObjectClient self, bool value);
void ControlObjectClient_setSynchroCheck(ControlObjectClient self, bool value);

LastApplError ControlObjectClient_getLastApplError(ControlObjectClient self);
void ControlObjectClient_setCommandTerminationHandler(ControlObjectClient self, CommandTerminationHandler handler,
                                                      void* handlerParameter);

#ifdef __cplusplus
}
#endif

#endif
