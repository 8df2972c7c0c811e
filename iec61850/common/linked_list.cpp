// The list type of the C surface: a head element without data, then one element per entry.
#include "linked_list.h"

#include <cstdlib>

extern "C" {

// calloc zero-fills the head, so it starts with no data and no next element; a null result means
// the allocation failed.
LinkedList LinkedList_create(void) {
    auto* head = static_cast<LinkedList>(std::calloc(1, sizeof(struct sLinkedList)));
    return head;
}

// Each call walks to the last element, so adding costs time linear in the list's length. A failed
// allocation returns without adding anything.
void LinkedList_add(LinkedList list, void* data) {
    if (list == nullptr) return;
    auto* element = static_cast<LinkedList>(std::calloc(1, sizeof(struct sLinkedList)));
    if (element == nullptr) return;
    element->data = data;
    LinkedList last = list;
    while (last->next != nullptr) last = last->next;
    last->next = element;
}

LinkedList LinkedList_getNext(LinkedList listElement) { return listElement == nullptr ? nullptr : listElement->next; }

void* LinkedList_getData(LinkedList listElement) { return listElement == nullptr ? nullptr : listElement->data; }

// Counting starts after the data-less head, so the head is not an entry; a null list gives 0.
int LinkedList_size(LinkedList list) {
    int count = 0;
    for (LinkedList e = LinkedList_getNext(list); e != nullptr; e = e->next) ++count;
    return count;
}

// Each element's data is released with free, so it must come from the malloc family. The head's
// null data is a no-op for free.
void LinkedList_destroy(LinkedList list) {
    while (list != nullptr) {
        LinkedList next = list->next;
        std::free(list->data);
        std::free(list);
        list = next;
    }
}

// With a null function the data is left to its owner; destroyStatic relies on this.
void LinkedList_destroyDeep(LinkedList list, LinkedListValueDeleteFunction valueDeleteFunction) {
    while (list != nullptr) {
        LinkedList next = list->next;
        if (list->data != nullptr && valueDeleteFunction != nullptr) valueDeleteFunction(list->data);
        std::free(list);
        list = next;
    }
}

void LinkedList_destroyStatic(LinkedList list) { LinkedList_destroyDeep(list, nullptr); }

}  // extern "C"
