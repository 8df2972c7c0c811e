/* A singly linked list whose head element carries no data. */
#ifndef RELVARO_LINKED_LIST_H
#define RELVARO_LINKED_LIST_H

#ifdef __cplusplus
extern "C" {
#endif

typedef struct sLinkedList* LinkedList;

struct sLinkedList {
    void* data;
    struct sLinkedList* next;
};

/* A new empty list (just the head). */
LinkedList LinkedList_create(void);

/* Appends data (taken over by the list) at the end. */
void LinkedList_add(LinkedList list, void* data);

/* The element after listElement, or NULL at the end. */
LinkedList LinkedList_getNext(LinkedList listElement);

void* LinkedList_getData(LinkedList listElement);

/* Number of data elements (the head not counted). */
int LinkedList_size(LinkedList list);

/* Frees the list, its elements and the data of each element (with free()). NULL is ignored. */
void LinkedList_destroy(LinkedList list);

typedef void (*LinkedListValueDeleteFunction)(void*);

/* The same, freeing each element's data with valueDeleteFunction (e.g. MmsValue_delete). */
void LinkedList_destroyDeep(LinkedList list, LinkedListValueDeleteFunction valueDeleteFunction);

/* Frees the list and its elements, not the data. */
void LinkedList_destroyStatic(LinkedList list);

#ifdef __cplusplus
}
#endif

#endif
