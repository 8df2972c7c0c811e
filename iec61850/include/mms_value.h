/* MmsValue: one value of the MMS Data type, owned by whoever created or received it. */
#ifndef RELVARO_MMS_VALUE_H
#define RELVARO_MMS_VALUE_H

#include <stdbool.h>
#include <stdint.h>

#include "mms_common.h"

#ifdef __cplusplus
extern "C" {
#endif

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

/* --- the integer store of an integer or unsigned value: its capacity in octets decides which
 * width of setter a writer may use --- */
typedef struct sAsn1PrimitiveValue Asn1PrimitiveValue;

/* The integer store of an MMS_INTEGER or MMS_UNSIGNED value, NULL for other types. */
Asn1PrimitiveValue* MmsValue_getIntegerPart(MmsValue* self);

/* Capacity of the store in octets (at least 8 for every integer or unsigned value). */
int Asn1PrimitiveValue_getMaxSize(const Asn1PrimitiveValue* self);

/* Octets currently used by the store's two's-complement encoding. */
int Asn1PrimitiveValue_getSize(const Asn1PrimitiveValue* self);

#ifdef __cplusplus
}
#endif

#endif
