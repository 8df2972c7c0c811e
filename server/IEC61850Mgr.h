// IEC61850Mgr: one connection attempt to one IEC 61850 server, and the browser's
// questions to it (directory, read, write), answered synchronously.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "iec61850_client.h"

// Result carrier of the directory operations: key -> names in the order the library listed them.
using NameMap = std::map<std::string, std::vector<std::string>>;

class IEC61850Mgr {
public:
    IEC61850Mgr(const char* host, int port);
    virtual ~IEC61850Mgr();

    IEC61850Mgr(const IEC61850Mgr&) = delete;
    IEC61850Mgr& operator=(const IEC61850Mgr&) = delete;

    // Logical devices, appended to names; the library's list is kept in m_deviceList.
    bool GetLogicalDeviceList(std::vector<std::string>& names);
    // Logical nodes of one device; key: the device name.
    bool GetLogicalDeviceDirectory(std::string deviceName, NameMap& map);
    // Data objects of one node; key: "device/node".
    bool GetLogicalNodeDirectory(std::string deviceName, std::string nodeName, NameMap& map);
    // Children of "parentReference.name", each with its "[FC]" tag; key: that reference.
    bool GetDataDirectory(std::string parentReference, std::string name, NameMap& map);

    // Reads one attribute and renders it as text; value untouched when false.
    bool ReadValue(std::string reference, int fc, std::string* value);
    // Reads the attribute as a template, parses text into it and writes it back.
    bool WriteValue(std::string reference, int fc, std::string text);

    // Public on purpose: the window performs the opening step on these directly.
    std::string m_host;
    int m_port;
    IedConnection m_connection;
    LinkedList m_deviceList;
    IedClientError m_error;
};

// The opening step as the window performs it: creates the connection with the library's
// defaults and connects it to m_host:m_port; the outcome goes into m_error.
void OpenConnection(IEC61850Mgr& manager);
