// The record every item of the model tree and the data tree carries.
#pragma once

#include <string>

struct TreeItemData {
    // Model tree: 0 root, 1 logical device, 2 logical node.
    // Data tree: 1 the opened logical node, 3 data object, 4 anything below a data object.
    int kind = 0;
    // Data tree: the full reference of the parent item (the node reference for kinds 1 and 3).
    std::string reference;
    // The item's children have been fetched.
    bool loaded = false;
};
