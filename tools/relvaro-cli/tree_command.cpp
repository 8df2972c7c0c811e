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

// One node of the tree, and where its answers are in the batch of queries.
struct TreeNode {
    std::string name;       // as the device lists it
    std::string reference;  // "LD/LN"
    std::vector<Element> objects;
    std::size_t typeQuery = 0;
    std::vector<std::size_t> readQueries;  // per object and FC, in describeNode's order
};

// Each object's attributes by FC, in FC order.
std::map<std::string, std::vector<Element*>> attributesByFc(Element& object) {
    std::map<std::string, std::vector<Element*>> byFc;
    for (Element& attribute : object.children) byFc[attribute.fc].push_back(&attribute);
    return byFc;
}

// The queries of the node's type (one for the node) and values (one read per object and FC).
void queryNode(TreeNode& node, bool values, std::vector<client::ObjectQuery>& queries) {
    node.typeQuery = queries.size();
    queries.push_back({client::ObjectQuery::Kind::Type, node.reference, IEC61850_FC_NONE});
    if (!values) return;
    for (Element& object : node.objects) {
        for (const auto& [fc, attributes] : attributesByFc(object)) {
            node.readQueries.push_back(queries.size());
            queries.push_back({client::ObjectQuery::Kind::Value, node.reference + "." + object.name, fcFromName(fc)});
        }
    }
}

// Types and values from the node's answers; the first error in the order of the requests ends
// the command, as asked one by one.
void describeNode(TreeNode& node, std::vector<client::ObjectAnswer>& answers, bool values) {
    client::ObjectAnswer& nodeType = answers[node.typeQuery];
    check(nodeType.error, node.reference + " (type)");
    std::size_t read = 0;
    for (Element& object : node.objects) {
        for (auto& [fc, attributes] : attributesByFc(object)) {
            client::ObjectAnswer* answer = values ? &answers[node.readQueries[read++]] : nullptr;
            const std::string path = fc + "$" + object.name;
            MmsVariableSpecification* objectType =
                MmsVariableSpecification_getNamedVariableRecursive(&nodeType.type, path.c_str());
            if (objectType == nullptr) continue;
            if (answer != nullptr) check(answer->error, node.reference + "." + object.name + "[" + fc + "]");
            const MmsValue* value = answer != nullptr ? answer->value.get() : nullptr;
            for (Element* attribute : attributes) describeChild(*attribute, object.name, objectType, value);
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
    // The objects come from the name directory; types and values from the server, every node's
    // requests in one batch, as many in flight as the server allows.
    std::vector<std::vector<TreeNode>> nodesOf(devices.size());
    std::vector<client::ObjectQuery> queries;
    for (std::size_t d = 0; d < devices.size(); ++d) {
        for (const std::string& nodeName : namesOf(connection.get().logicalDeviceDirectory(devices[d]), devices[d])) {
            TreeNode& node = nodesOf[d].emplace_back();
            node.name = nodeName;
            node.reference = devices[d] + "/" + nodeName;
            node.objects = nodeObjects(connection.get(), node.reference);
            if (options.types || options.values) queryNode(node, options.values, queries);
        }
    }
    std::vector<client::ObjectAnswer> answers(queries.size());
    std::size_t answered = 0;
    connection.get().ask(queries, [&](std::size_t index, client::ObjectAnswer answer) {
        answers[index] = std::move(answer);
        if (++answered % 64 == 0 || answered == queries.size())
            context.progress("tree: " + std::to_string(answered) + "/" + std::to_string(queries.size()) +
                             " types and values");
        return true;
    });
    context.progress("");

    auto devicesJson = nlohmann::json::array();
    for (std::size_t d = 0; d < devices.size(); ++d) {
        if (!options.json) context.out << printableText(devices[d]) << '\n';
        auto nodesJson = nlohmann::json::array();
        for (TreeNode& node : nodesOf[d]) {
            if (options.types || options.values) describeNode(node, answers, options.values);
            if (options.json) {
                auto objectsJson = nlohmann::json::array();
                for (const Element& object : node.objects) {
                    auto attributes = nlohmann::json::array();
                    for (const Element& attribute : object.children)
                        attributes.push_back(attributeJson(attribute, options));
                    objectsJson.push_back({{"name", object.name}, {"attributes", attributes}});
                }
                nodesJson.push_back({{"name", node.name}, {"objects", objectsJson}});
            } else {
                context.out << "  " << printableText(node.name) << '\n';
                for (const Element& object : node.objects) printText(context.out, object, 2, options);
            }
        }
        devicesJson.push_back({{"name", devices[d]}, {"nodes", nodesJson}});
    }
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
