/* MmsValue: one value of the MMS Data type, owned by whoever created or received it. */
#ifndef RELVARO_MMS_VALUE_H
#define RELVARO_MMS_VALUE_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    MMS_ARRAY = 0,
    MMS_STRUCTURE = 1,
    MMS_BOOLEAN = 2,
    MMS_BIT_STRING = 3,
    MMS_INTEGER = 4,
    MMS_UNSIGNED = 5,
    MMS_FLOAT = 6,
    MMS_OCTET_STRING = 7,
    MMS_VISIBLE_STRING = 8,
    MMS_GENERALIZED_TIME = 9,
    MMS_BINARY_TIME = 10,
    MMS_BCD = 11,
    MMS_OBJ_ID = 12,
    MMS_STRING = 13,
    MMS_UTC_TIME = 14,
    MMS_DATA_ACCESS_ERROR = 15
} MmsType;

typedef enum {
    DATA_ACCESS_ERROR_SUCCESS_NO_UPDATE = -3,
    DATA_ACCESS_ERROR_NO_RESPONSE = -2,
    DATA_ACCESS_ERROR_SUCCESS = -1,
    DATA_ACCESS_ERROR_OBJECT_INVALIDATED = 0,
    DATA_ACCESS_ERROR_HARDWARE_FAULT = 1,
    DATA_ACCESS_ERROR_TEMPORARILY_UNAVAILABLE = 2,
    DATA_ACCESS_ERROR_OBJECT_ACCESS_DENIED = 3,
    DATA_ACCESS_ERROR_OBJECT_UNDEFINED = 4,
    DATA_ACCESS_ERROR_INVALID_ADDRESS = 5,
    DATA_ACCESS_ERROR_TYPE_UNSUPPORTED = 6,
    DATA_ACCESS_ERROR_TYPE_INCONSISTENT = 7,
    DATA_ACCESS_ERROR_OBJECT_ATTRIBUTE_INCONSISTENT = 8,
    DATA_ACCESS_ERROR_OBJECT_ACCESS_UNSUPPORTED = 9,
    DATA_ACCESS_ERROR_OBJECT_NONE_EXISTENT = 10,
    DATA_ACCESS_ERROR_OBJECT_VALUE_INVALID = 11,
    DATA_ACCESS_ERROR_UNKNOWN = 12
} MmsDataAccessError;

typedef struct sMmsValue MmsValue;

/* --- construction --- */
MmsValue* MmsValue_newBoolean(bool value);
MmsValue* MmsValue_newBitString(int bitSize); /* all bits clear */
MmsValue* MmsValue_newIntegerFromInt32(int32_t value);
MmsValue* MmsValue_newIntegerFromInt64(int64_t value);
MmsValue* MmsValue_newUnsignedFromUint32(uint32_t value);
MmsValue* MmsValue_newFloat(float value);
MmsValue* MmsValue_newDouble(double value);
MmsValue* MmsValue_newOctetString(int size, int maxSize); /* size octets, all zero */
MmsValue* MmsValue_newVisibleString(const char* string);
MmsValue* MmsValue_newMmsString(const char* string);
MmsValue* MmsValue_newUtcTime(uint32_t timeval); /* seconds since 1970 */
MmsValue* MmsValue_newUtcTimeByMsTime(uint64_t timeval);
MmsValue* MmsValue_newBinaryTime(bool timeOfDay); /* 4 octets when timeOfDay, else 6 */
MmsValue* MmsValue_newDataAccessError(MmsDataAccessError accessError);
MmsValue* MmsValue_createEmptyStructure(int size); /* size elements, each NULL */
MmsValue* MmsValue_createEmptyArray(int size);
MmsValue* MmsValue_clone(const MmsValue* self);

/* Frees the value and everything it holds; NULL is ignored. */
void MmsValue_delete(MmsValue* self);

/* --- inspection --- */
MmsType MmsValue_getType(const MmsValue* self);
bool MmsValue_getBoolean(const MmsValue* self);
uint32_t MmsValue_getBitStringAsInteger(const MmsValue* self); /* bit 0 = first bit of the string */
int MmsValue_getBitStringSize(const MmsValue* self);
bool MmsValue_getBitStringBit(const MmsValue* self, int bitPos);
int32_t MmsValue_toInt32(const MmsValue* self); /* 0 when the encoding is longer than 4 octets */
int64_t MmsValue_toInt64(const MmsValue* self);
uint32_t MmsValue_toUint32(const MmsValue* self); /* 0 when the encoding is longer than 5 octets */
float MmsValue_toFloat(const MmsValue* self);     /* a 64-bit value is rounded to single precision */
double MmsValue_toDouble(const MmsValue* self);
uint8_t MmsValue_getFloatExponentWidth(const MmsValue* self); /* 8 single, 11 double */
const char* MmsValue_toString(const MmsValue* self);          /* the value's own text, NULL for other types */
uint32_t MmsValue_toUnixTimestamp(const MmsValue* self);
uint64_t MmsValue_getUtcTimeInMs(const MmsValue* self);
int MmsValue_getOctetStringSize(const MmsValue* self);
const uint8_t* MmsValue_getOctetStringBuffer(const MmsValue* self);
uint64_t MmsValue_getBinaryTimeAsUtcMs(const MmsValue* self);
int MmsValue_getArraySize(const MmsValue* self); /* elements of a structure or array */
MmsValue* MmsValue_getElement(const MmsValue* self, int index);
MmsDataAccessError MmsValue_getDataAccessError(const MmsValue* self);
bool MmsValue_equals(const MmsValue* self, const MmsValue* other);

/* --- change --- */
void MmsValue_setBoolean(MmsValue* self, bool value);
void MmsValue_setBitStringBit(MmsValue* self, int bitPos, bool value);
void MmsValue_setInt8(MmsValue* self, int8_t value);
void MmsValue_setInt16(MmsValue* self, int16_t value);
void MmsValue_setInt32(MmsValue* self, int32_t value);
void MmsValue_setInt64(MmsValue* self, int64_t value);
void MmsValue_setUint8(MmsValue* self, uint8_t value);
void MmsValue_setUint16(MmsValue* self, uint16_t value);
void MmsValue_setUint32(MmsValue* self, uint32_t value);
void MmsValue_setFloat(MmsValue* self, float value);
void MmsValue_setDouble(MmsValue* self, double value); /* stored at the value's own width */
void MmsValue_setVisibleString(MmsValue* self, const char* string);
void MmsValue_setMmsString(MmsValue* self, const char* string);
void MmsValue_setUtcTime(MmsValue* self, uint32_t timeval);
void MmsValue_setUtcTimeQuality(MmsValue* self, uint8_t timeQuality); /* the octet after the fraction */
void MmsValue_setOctetString(MmsValue* self, const uint8_t* buf, int size);
void MmsValue_setBinaryTime(MmsValue* self, uint64_t timestamp); /* ms since 1970; from 1984 on */
/* Takes over element (the previous one is freed). */
void MmsValue_setElement(MmsValue* self, int index, MmsValue* element);

#ifdef __cplusplus
}
#endif

#endif
