// tree: the whole model (devices, nodes, objects, attributes with their FC), optionally with
// the types the server describes and the values it holds.
#include <map>
#include <memory>

#include "tools/relvaro-cli/commands.h"
#include "tools/relvaro-cli/value_format.h"

namespace relvaro::cli {

namespace {

struct TreeOptions {
    ConnectionOptions connection;
    bool types = false;
    bool values = false;
    bool json = false;
};

// An object or an attribute; an attribute has its FC and, on request, its type and value.
struct Element {
    std::string name;
    std::string fc;
    std::string type;
    nlohmann::json value;  // JSON form, null when not read
    std::string text;      // the value as text
    std::vector<Element> children;

    Element& child(const std::string& childName, const std::string& childFc) {
        for (Element& existing : children)
            if (existing.name == childName && existing.fc == childFc) return existing;
        return children.emplace_back(Element{childName, childFc, {}, nullptr, {}, {}});
    }
};

// Fills in the type and (when value is given) the values of element and its children, from the
// element's type description; parent names what holds the element.
void describe(Element& element, const std::string& parent, MmsVariableSpecification* type, const MmsValue* value);

// One child of a structure: its type and its part of the structure's value (null when not read).
void describeChild(Element& child, const std::string& parent, MmsVariableSpecification* type, const MmsValue* value) {
    int index = -1;
    MmsVariableSpecification* childType =
        MmsVariableSpecification_getChildSpecificationByName(type, child.name.c_str(), &index);
    const bool structure = value != nullptr && MmsValue_getType(value) == MMS_STRUCTURE;
    describe(child, parent, childType, structure && index >= 0 ? MmsValue_getElement(value, index) : nullptr);
}

void describe(Element& element, const std::string& parent, MmsVariableSpecification* type, const MmsValue* value) {
    if (type == nullptr) return;
    element.type = specificationText(type);
    for (Element& child : element.children) describeChild(child, holderName(element.name, parent), type, value);
    if (element.children.empty() && value != nullptr) {
        element.value = valueJson(value, type);
        element.text = valueText(value, {type, element.name, parent});
    }
}

// The objects of one node from its variable names ("ST$Mod$stVal"), in server order.
std::vector<Element> nodeObjects(client::ClientConnection& connection, const std::string& node) {
    const auto variables = namesOf(connection.logicalNodeVariables(node), node);
    Element root;
    for (const std::string& variable : variables) {
        std::vector<std::string> parts;
        for (std::size_t start = 0;;) {
            const auto dollar = variable.find('$', start);
            parts.push_back(variable.substr(start, dollar - start));
            if (dollar == std::string::npos) break;
            start = dollar + 1;
        }
        if (parts.size() < 2) continue;  // the FC alone
        Element* element = &root.child(parts[1], "");
        for (std::size_t i = 2; i < parts.size(); ++i) element = &element->child(parts[i], parts[0]);
    }
    return root.children;
}

// Types (one request for the node) and values (one read per object and FC).
void describeNode(client::ClientConnection& connection, const std::string& node, std::vector<Element>& objects,
                  bool values) {
    auto nodeType = connection.variableSpecification(node, IEC61850_FC_NONE);
    check(nodeType.error, node + " (type)");
    for (Element& object : objects) {
        std::map<std::string, std::vector<Element*>> byFc;
        for (Element& attribute : object.children) byFc[attribute.fc].push_back(&attribute);
        for (auto& [fc, attributes] : byFc) {
            const std::string path = fc + "$" + object.name;
            MmsVariableSpecification* objectType =
                MmsVariableSpecification_getNamedVariableRecursive(&nodeType.value, path.c_str());
            if (objectType == nullptr) continue;
            OwnedValue value(nullptr, &MmsValue_delete);
            if (values) {
                const std::string reference = node + "." + object.name;
                auto read = connection.read(reference, fcFromName(fc));
                check(read.error, reference + "[" + fc + "]");
                value.reset(read.value.release());
            }
            for (Element* attribute : attributes) describeChild(*attribute, object.name, objectType, value.get());
        }
    }
}

void printText(std::ostream& out, const Element& element, int depth, const TreeOptions& options) {
    out << std::string(static_cast<std::size_t>(depth) * 2, ' ') << printableText(element.name);
    if (!element.fc.empty()) out << '[' << element.fc << ']';
    if (options.types && !element.type.empty()) out << ' ' << printableText(element.type);
    if (options.values && !element.value.is_null()) out << " = " << printableText(element.text);
    out << '\n';
    for (const Element& child : element.children) printText(out, child, depth + 1, options);
}

nlohmann::json attributeJson(const Element& attribute, const TreeOptions& options) {
    nlohmann::json record = {{"name", attribute.name}, {"fc", attribute.fc}};
    if (options.types) record["type"] = attribute.type;
    if (options.values && attribute.children.empty()) {
        record["value"] = attribute.value;
        record["text"] = attribute.text;
    }
    if (!attribute.children.empty()) {
        auto& children = record["attributes"] = nlohmann::json::array();
        for (const Element& child : attribute.children) children.push_back(attributeJson(child, options));
    }
    return record;
}

void runTree(const CliContext& context, const TreeOptions& options) {
    Connection connection(options.connection);
    const auto devices = namesOf(connection.get().logicalDevices(), "logical devices");
    auto devicesJson = nlohmann::json::array();
    for (std::size_t d = 0; d < devices.size(); ++d) {
        const std::string& device = devices[d];
        const auto nodes = namesOf(connection.get().logicalDeviceDirectory(device), device);
        if (!options.json) context.out << printableText(device) << '\n';
        auto nodesJson = nlohmann::json::array();
        for (const std::string& nodeName : nodes) {
            const std::string node = device + "/" + nodeName;
            context.progress("tree: device " + std::to_string(d + 1) + "/" + std::to_string(devices.size()) + " " +
                             printableText(node));
            std::vector<Element> objects = nodeObjects(connection.get(), node);
            if (options.types || options.values) describeNode(connection.get(), node, objects, options.values);
            if (options.json) {
                auto objectsJson = nlohmann::json::array();
                for (const Element& object : objects) {
                    auto attributes = nlohmann::json::array();
                    for (const Element& attribute : object.children)
                        attributes.push_back(attributeJson(attribute, options));
                    objectsJson.push_back({{"name", object.name}, {"attributes", attributes}});
                }
                nodesJson.push_back({{"name", nodeName}, {"objects", objectsJson}});
            } else {
                context.out << "  " << printableText(nodeName) << '\n';
                for (const Element& object : objects) printText(context.out, object, 2, options);
            }
        }
        devicesJson.push_back({{"name", device}, {"nodes", nodesJson}});
    }
    context.progress("");
    if (options.json) printJson(context.out, {{"devices", devicesJson}});
}

}  // namespace

void addTreeCommand(CLI::App& app, CliContext& context) {
    auto options = std::make_shared<TreeOptions>();
    CLI::App* command =
        app.add_subcommand("tree", "print the whole model: devices, nodes, objects, attributes with FC");
    addConnectionOptions(*command, options->connection);
    command->add_flag("--types", options->types, "add each attribute's type as the server describes it");
    command->add_flag("--values", options->values, "add each basic attribute's value (one read per object and FC)");
    addJsonFlag(*command, options->json);
    command->footer("Example: relvaro-cli tree 127.0.0.1:10102 --types --values");
    command->callback([&context, options] { runTree(context, *options); });
}

}  // namespace relvaro::cli
