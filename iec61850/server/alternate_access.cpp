/*
 * Walks a variable's value and its type specification together, so that an alternate access can
 * read a copy of one part or replace that part in place. follow resolves one step: an array index,
 * or a structure component matched by name in the type. locate chains follow from the root,
 * keeping the value and the type in step. selectPart clones whatever locate reaches. replacePart
 * locates the parent of the last step, resolves that step once more to get the slot, and puts in a
 * clone of the new part only when its layout matches the stored one.
 */
#include "iec61850/server/alternate_access.h"

#include "iec61850/server/served_model.h"

namespace relvaro::server {

namespace {

// The element of value (of type) that step selects, and its type; false when there is none.
bool follow(const MmsValue& value, const mms::TypeSpecification& type, const mms::AccessStep& step, int& index,
            const mms::TypeSpecification*& elementType) {
    const MmsType kind = MmsValue_getType(&value);
    if (step.index) {
        // An index step needs both the value and the type to be arrays, and the type must describe
        // exactly one element type.
        if (kind != MMS_ARRAY || type.type != MMS_ARRAY || type.elements.size() != 1) return false;
        if (*step.index >= static_cast<std::uint32_t>(MmsValue_getArraySize(&value))) return false;
        index = static_cast<int>(*step.index);
        elementType = &type.elements[0];
        return true;
    }
    if (kind != MMS_STRUCTURE || type.type != MMS_STRUCTURE) return false;
    for (std::size_t i = 0; i < type.elements.size(); ++i) {
        if (type.elements[i].name != step.component) continue;
        // A component's position in the type is taken as its position in the value, so a value
        // with fewer elements than the type names yields no part.
        if (static_cast<int>(i) >= MmsValue_getArraySize(&value)) return false;
        index = static_cast<int>(i);
        elementType = &type.elements[i];
        return true;
    }
    return false;
}

// The value the steps select, in place; null when they lead nowhere.
MmsValue* locate(MmsValue& value, const mms::TypeSpecification& type, const std::vector<mms::AccessStep>& steps,
                 const mms::TypeSpecification*& partType) {
    MmsValue* current = &value;
    partType = &type;
    for (const auto& step : steps) {
        int index = 0;
        const mms::TypeSpecification* next = nullptr;
        if (!follow(*current, *partType, step, index, next)) return nullptr;
        current = MmsValue_getElement(current, index);
        partType = next;
        if (!current) return nullptr;
    }
    return current;
}

}  // namespace

mms::MmsValuePtr selectPart(const MmsValue& value, const mms::TypeSpecification& type,
                            const std::vector<mms::AccessStep>& steps) {
    const mms::TypeSpecification* partType = nullptr;
    // locate does not change what it walks; the const_cast only spares a second walker.
    const MmsValue* part = locate(const_cast<MmsValue&>(value), type, steps, partType);
    return mms::MmsValuePtr(part ? MmsValue_clone(part) : nullptr);
}

PartWrite replacePart(MmsValue& value, const mms::TypeSpecification& type, const std::vector<mms::AccessStep>& steps,
                      const MmsValue& part) {
    // Replacing the whole variable is not done here; no steps means no part.
    if (steps.empty()) return PartWrite::NoSuchPart;
    // Locating the parent rather than the part gives the container and slot that
    // MmsValue_setElement needs: steps {a, b, [2]} walk to a.b, then [2] is resolved against it.
    const std::vector<mms::AccessStep> toParent(steps.begin(), steps.end() - 1);
    const mms::TypeSpecification* parentType = nullptr;
    MmsValue* parent = locate(value, type, toParent, parentType);
    int index = 0;
    const mms::TypeSpecification* elementType = nullptr;
    if (!parent || !follow(*parent, *parentType, steps.back(), index, elementType)) return PartWrite::NoSuchPart;
    const MmsValue* stored = MmsValue_getElement(parent, index);
    // Only a part with the stored element's layout replaces it, and the stored copy is a clone, so
    // part stays the caller's.
    if (!stored || !sameLayout(*stored, part)) return PartWrite::TypeInconsistent;
    MmsValue_setElement(parent, index, MmsValue_clone(&part));
    return PartWrite::Done;
}

}  // namespace relvaro::server
