// The C surface of MmsVariableSpecification. No exception leaves it.
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "iec61850/mms/type_specification.h"

namespace {

// Linear search in which the first child with a duplicate name wins; index is written only on a
// hit, and non-structures never match.
MmsVariableSpecification* childNamed(MmsVariableSpecification* self, std::string_view name, int* index) {
    if (self == nullptr || self->type != MMS_STRUCTURE) return nullptr;
    for (std::size_t i = 0; i < self->elements.size(); ++i) {
        if (self->elements[i].name != name) continue;
        if (index != nullptr) *index = static_cast<int>(i);
        return &self->elements[i];
    }
    return nullptr;
}

// Follows a '$'-separated path through structures; calls step(child, index) for each part.
template <typename Step>
bool followPath(MmsVariableSpecification* self, std::string_view path, Step step) {
    // Each pass consumes one segment: for "A$B" it finds A, drops "A$", then finds B, and ends
    // because no '$' is left.
    while (self != nullptr) {
        const auto dollar = path.find('$');
        int index = 0;
        self = childNamed(self, path.substr(0, dollar), &index);
        // A missing child or a step that returns false ends the walk with false.
        if (self == nullptr || !step(self, index)) return false;
        if (dollar == std::string_view::npos) return true;
        path.remove_prefix(dollar + 1);
    }
    return false;
}

}  // namespace

extern "C" {

void MmsVariableSpecification_destroy(MmsVariableSpecification* self) { delete self; }

MmsType MmsVariableSpecification_getType(MmsVariableSpecification* self) {
    return self != nullptr ? self->type : MMS_DATA_ACCESS_ERROR;
}

const char* MmsVariableSpecification_getName(MmsVariableSpecification* self) {
    // An empty name reads as nullptr rather than "".
    return self != nullptr && !self->name.empty() ? self->name.c_str() : nullptr;
}

bool MmsVariableSpecification_isValueOfType(MmsVariableSpecification* self, const MmsValue* value) {
    // Only the top-level type is compared, not sizes, exponent widths or children.
    return self != nullptr && value != nullptr && self->type == MmsValue_getType(value);
}

int MmsVariableSpecification_getSize(MmsVariableSpecification* self) {
    // Null specifications and the types not listed give -1; a UTC time is always 8 and a boolean
    // 1.
    if (self == nullptr) return -1;
    switch (self->type) {
        case MMS_STRUCTURE: return static_cast<int>(self->elements.size());
        case MMS_ARRAY:
        case MMS_BIT_STRING:
        case MMS_INTEGER:
        case MMS_UNSIGNED:
        case MMS_FLOAT:
        case MMS_OCTET_STRING:
        case MMS_VISIBLE_STRING:
        case MMS_STRING:
        case MMS_BINARY_TIME:
        case MMS_BCD: return self->size;
        case MMS_UTC_TIME: return 8;
        case MMS_BOOLEAN: return 1;
        default: return -1;
    }
}

int MmsVariableSpecification_getExponentWidth(MmsVariableSpecification* self) {
    return self != nullptr && self->type == MMS_FLOAT ? self->exponentWidth : -1;
}

MmsVariableSpecification* MmsVariableSpecification_getChildSpecificationByIndex(MmsVariableSpecification* self,
                                                                                int index) {
    if (self == nullptr || self->type != MMS_STRUCTURE || index < 0 ||
        static_cast<std::size_t>(index) >= self->elements.size())
        return nullptr;
    return &self->elements[static_cast<std::size_t>(index)];
}

MmsVariableSpecification* MmsVariableSpecification_getChildSpecificationByName(MmsVariableSpecification* self,
                                                                               const char* name, int* index) {
    // A null name gives nullptr before the search, and index is only written when a child is
    // found.
    return name != nullptr ? childNamed(self, name, index) : nullptr;
}

MmsVariableSpecification* MmsVariableSpecification_getNamedVariableRecursive(MmsVariableSpecification* self,
                                                                             const char* nameId) {
    if (nameId == nullptr) return nullptr;
    MmsVariableSpecification* found = nullptr;
    // Every step records the child, so the final segment's specification is returned, for example
    // B inside A for "A$B".
    const bool ok = followPath(self, nameId, [&](MmsVariableSpecification* child, int) {
        found = child;
        return true;
    });
    return ok ? found : nullptr;
}

MmsVariableSpecification* MmsVariableSpecification_getArrayElementSpecification(MmsVariableSpecification* self) {
    // An array's element specification is kept as its first child.
    if (self == nullptr || self->type != MMS_ARRAY || self->elements.empty()) return nullptr;
    return &self->elements.front();
}

LinkedList MmsVariableSpecification_getStructureElements(MmsVariableSpecification* self) {
    if (self == nullptr || self->type != MMS_STRUCTURE) return nullptr;
    LinkedList list = LinkedList_create();
    if (list == nullptr) return nullptr;
    for (const auto& element : self->elements) {
        // Every name is copied into its own malloc'd buffer, and the caller owns the list along
        // with these strings.
        char* copy = static_cast<char*>(std::malloc(element.name.size() + 1));
        if (copy == nullptr) {
            LinkedList_destroy(list);
            return nullptr;
        }
        std::memcpy(copy, element.name.c_str(), element.name.size() + 1);
        LinkedList_add(list, copy);
    }
    return list;
}

MmsValue* MmsVariableSpecification_getChildValue(MmsVariableSpecification* self, MmsValue* value, const char* childId) {
    if (value == nullptr || childId == nullptr) return nullptr;
    MmsValue* current = value;
    // The spec and the value are walked together: each name's index in the spec selects the same
    // index in the value, so "A$B" with A at 1 and B at 0 yields element 0 of element 1.
    const bool ok = followPath(self, childId, [&](MmsVariableSpecification*, int index) {
        // A value level that is not a structure, has too few elements or holds a null entry fails
        // the walk; the result is borrowed from value.
        if (MmsValue_getType(current) != MMS_STRUCTURE || index >= MmsValue_getArraySize(current)) return false;
        current = MmsValue_getElement(current, index);
        return current != nullptr;
    });
    return ok ? current : nullptr;
}

}  // extern "C"
