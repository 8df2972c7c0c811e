// The names of a list the client library returned, in list order; the list is released.
#pragma once

#include <string>
#include <vector>

#include "linked_list.h"

namespace relvaro::test {

inline std::vector<std::string> namesOf(LinkedList list) {
    std::vector<std::string> names;
    for (LinkedList e = LinkedList_getNext(list); e != nullptr; e = LinkedList_getNext(e)) {
        names.emplace_back(static_cast<const char*>(LinkedList_getData(e)));
    }
    LinkedList_destroy(list);
    return names;
}

}  // namespace relvaro::test
