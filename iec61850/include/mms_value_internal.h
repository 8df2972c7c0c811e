/* Access to the integer store of an integer or unsigned MmsValue: its capacity in octets
 * decides which width of setter a writer may use. */
#ifndef RELVARO_MMS_VALUE_INTERNAL_H
#define RELVARO_MMS_VALUE_INTERNAL_H

#include "mms_value.h"

#ifdef __cplusplus
extern "C" {
#endif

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
