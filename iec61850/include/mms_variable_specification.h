/* MmsVariableSpecification: the type of a variable as the server describes it
 * (GetVariableAccessAttributes); owned by whoever received it, freed with
 * MmsVariableSpecification_destroy. Children belong to their parent. */
#ifndef RELVARO_MMS_VARIABLE_SPECIFICATION_H
#define RELVARO_MMS_VARIABLE_SPECIFICATION_H

#include <stdbool.h>

#include "linked_list.h"
#include "mms_value.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct sMmsVariableSpecification MmsVariableSpecification;

/* Frees the type description and all its children; NULL is ignored. */
void MmsVariableSpecification_destroy(MmsVariableSpecification* self);

MmsType MmsVariableSpecification_getType(MmsVariableSpecification* self);

/* The component name inside a structure; NULL for the top of a description. */
const char* MmsVariableSpecification_getName(MmsVariableSpecification* self);

/* Whether value has the MmsType described here. */
bool MmsVariableSpecification_isValueOfType(MmsVariableSpecification* self, const MmsValue* value);

/* Structure and array: the number of elements. Bit string: its bits, integer and unsigned:
 * their bits, octet, visible and MMS string: their octets (negative: variable length up to
 * that many). Floating point: the format width. Binary time: 4 or 6, UTC time: 8, boolean:
 * 1. Otherwise -1. */
int MmsVariableSpecification_getSize(MmsVariableSpecification* self);

/* Floating point: the exponent width (8 single, 11 double); otherwise -1. */
int MmsVariableSpecification_getExponentWidth(MmsVariableSpecification* self);

/* Structure: the component at index (from 0), or NULL. */
MmsVariableSpecification* MmsVariableSpecification_getChildSpecificationByIndex(MmsVariableSpecification* self,
                                                                                int index);

/* Structure: the component of that name, or NULL; its index goes to *index when not NULL. */
MmsVariableSpecification* MmsVariableSpecification_getChildSpecificationByName(MmsVariableSpecification* self,
                                                                               const char* name, int* index);

/* The component reached through the structures by a path of names joined by '$'
 * ("mag$f"), or NULL. */
MmsVariableSpecification* MmsVariableSpecification_getNamedVariableRecursive(MmsVariableSpecification* self,
                                                                             const char* nameId);

/* Array: the element type, or NULL. */
MmsVariableSpecification* MmsVariableSpecification_getArrayElementSpecification(MmsVariableSpecification* self);

/* Structure: a new list of its component names, in order; NULL for other types. */
LinkedList MmsVariableSpecification_getStructureElements(MmsVariableSpecification* self);

/* The element of value (a structure of this type) that the path childId ("mag$f") names,
 * or NULL. The element belongs to value. */
MmsValue* MmsVariableSpecification_getChildValue(MmsVariableSpecification* self, MmsValue* value, const char* childId);

#ifdef __cplusplus
}
#endif

#endif
