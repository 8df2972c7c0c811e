// Builds the model of one IED's Server element: logical devices and nodes from their types
// with the DOI / SDI / DAI values, then the data sets and report control blocks of every node.
#pragma once

#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <pugixml.hpp>

#include "iec61850/model/ied_model.h"
#include "iec61850/scl/scl_templates.h"

namespace relvaro::scl::detail {

class ModelBuilder {
public:
    ModelBuilder(model::IedModel& model, TypeLibrary& types, std::string iedName);
    // Throws Failure.
    void build(const pugi::xml_node& server);

private:
    struct PlacedNode {
        std::string domain;
        std::string name;
        model::IedModel::Node* node;
        pugi::xml_node element;
    };
    struct Override {
        pugi::xml_node dai;
        pugi::xml_node val;
        bool used = false;
    };
    using Overrides = std::unordered_map<std::string, Override>;  // "DO.SDO.DA.BDA" or "DO.DA[ix]"

    void logicalDevice(const pugi::xml_node& element);
    void logicalNode(model::IedModel::Node& device, const std::string& domain, const pugi::xml_node& element);
    static void collectOverrides(const pugi::xml_node& element, const std::string& prefix, int depth, Overrides& out);
    void countValues(const pugi::xml_node& server);
    void dataObject(model::IedModel::Node& node, const DataObjectType& type, const std::string& path,
                    Overrides& overrides);
    void attribute(model::IedModel::Node& parent, const std::string& name, FunctionalConstraint fc, bool writable,
                   const AttributeType& type, const std::string& path, Overrides& overrides);
    mms::MmsValuePtr leafValue(const AttributeType& type, const std::string& path, Overrides& overrides);
    void dataSets(const PlacedNode& ln);
    void reportControls(const PlacedNode& ln);
    void count(std::size_t values, const pugi::xml_node& at);

    model::IedModel& model_;
    TypeLibrary& types_;
    std::string iedName_;
    std::unordered_map<std::string, std::string> domains_;  // LDevice inst -> domain
    std::unordered_set<std::string> domainNames_;
    std::vector<PlacedNode> nodes_;
    std::size_t values_ = 0;
};

}  // namespace relvaro::scl::detail
