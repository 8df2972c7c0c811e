// What an MmsServer serves: a name directory, reads and writes of named variables.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "iec61850_client.h"
#include "mms/mms_pdu.h"

namespace relvaro::server {

using mms::MmsValuePtr;

// Called from the server's thread; implementations lock as they need.
class ServedModel {
public:
    virtual ~ServedModel() = default;
    virtual std::vector<std::string> domainNames() = 0;
    virtual std::vector<std::string> variableNames(const std::string& domain) = 0;  // server order
    // A value, or an MMS_DATA_ACCESS_ERROR value (e.g. object-non-existent).
    virtual MmsValuePtr read(const std::string& domain, const std::string& item) = 0;
    virtual mms::WriteResult write(const std::string& domain, const std::string& item, const MmsValue& value) = 0;
};

// A crafted directory: any domains and names (duplicates, unsorted, thousands, any length),
// with scripted values for some of them. Reads of other names answer object-non-existent;
// writes replace a scripted value of the same type, otherwise object-access-denied.
class NameListModel : public ServedModel {
public:
    void addDomain(const std::string& domain, std::vector<std::string> variableNames);
    void setValue(const std::string& domain, const std::string& item, MmsValuePtr value);

    std::vector<std::string> domainNames() override;
    std::vector<std::string> variableNames(const std::string& domain) override;
    MmsValuePtr read(const std::string& domain, const std::string& item) override;
    mms::WriteResult write(const std::string& domain, const std::string& item, const MmsValue& value) override;

private:
    std::mutex mutex_;
    std::vector<std::pair<std::string, std::vector<std::string>>> domains_;
    std::map<std::pair<std::string, std::string>, MmsValuePtr> values_;
};

// An IEC 61850 model: LD / LN / DO / DA nodes with typed values. A data attribute carries its
// functional constraint; the MMS name of LN.DO.DA under FC is LN$FC$DO$DA, and the name list
// holds every level (LN, LN$FC, LN$FC$DO, ...) in model order. Reading an inner node gives a
// structure of its children in model order.
class IedModel : public ServedModel {
public:
    class Node {
    public:
        // Children; returns the new child. A data attribute without value is a structure.
        Node& dataObject(const std::string& name);
        Node& attribute(const std::string& name, FunctionalConstraint fc, MmsValuePtr value = nullptr,
                        bool writable = true);

        const std::string& name() const { return name_; }

    private:
        friend class IedModel;
        enum class Kind { LogicalDevice, LogicalNode, DataObject, DataAttribute };
        Kind kind_ = Kind::LogicalDevice;
        std::string name_;
        FunctionalConstraint fc_ = IEC61850_FC_NONE;
        MmsValuePtr value_;
        bool writable_ = true;
        std::vector<std::unique_ptr<Node>> children_;
    };

    Node& logicalDevice(const std::string& name);
    Node& logicalNode(Node& logicalDevice, const std::string& name);

    // Direct access for a running server (e.g. changing measured values); takes the model's lock.
    void setValue(const std::string& domain, const std::string& item, MmsValuePtr value);

    std::vector<std::string> domainNames() override;
    std::vector<std::string> variableNames(const std::string& domain) override;
    MmsValuePtr read(const std::string& domain, const std::string& item) override;
    mms::WriteResult write(const std::string& domain, const std::string& item, const MmsValue& value) override;

private:
    std::mutex mutex_;
    std::vector<std::unique_ptr<Node>> devices_;
};

}  // namespace relvaro::server
