// datasets and dataset: the data sets of the devices, and one data set's members with values.
#include <memory>
#include <string>
#include <vector>

#include "tools/relvaro-cli/commands.h"
#include "tools/relvaro-cli/value_format.h"

namespace relvaro::cli {

namespace {

struct DataSetsOptions {
    ConnectionOptions connection;
    std::string device;
    bool json = false;
};

// Lists the data sets of the one device given, or of every logical device the server names. Text
// lines are printed as each set is found, while JSON records are collected and printed as one
// array after the loop.
void runDataSets(const CliContext& context, const DataSetsOptions& options) {
    Connection connection(options.connection);
    // Starts as the one named device; the empty default is replaced by the full device list from
    // the server.
    std::vector<std::string> devices{options.device};
    if (options.device.empty()) devices = namesOf(connection.get().logicalDevices(), "logical devices");
    auto references = nlohmann::json::array();
    for (const std::string& device : devices) {
        for (const std::string& name : namesOf(connection.get().dataSets(device), device)) {
            // The device and the data set name are joined with a slash, e.g. device E1Q1CTRL and
            // name Events give "E1Q1CTRL/Events", before dataSetReference is applied.
            const std::string reference = dataSetReference(device + "/" + name);
            if (options.json)
                references.push_back({{"reference", reference}});
            else
                context.out << printableText(reference) << '\n';
        }
    }
    if (options.json) printJson(context.out, references);
}

// A non-empty create list selects creation and remove selects deletion; with neither, the command
// reads the set's members and values.
struct DataSetOptions {
    ConnectionOptions connection;
    std::string reference;
    std::vector<std::string> create;  // its members, LD/LN.DO.DA[FC]
    bool remove = false;
    bool json = false;
};

// Defines the data set with its members; they are checked before anything is sent.
void createDataSet(const CliContext& context, const DataSetOptions& options) {
    // Parsing every member first means one malformed member fails the command before a connection
    // is opened, so no request is sent.
    for (const std::string& member : options.create) parseFcReference(member);
    Connection connection(options.connection);
    check(connection.get().defineDataSet(options.reference, options.create), options.reference);
    if (options.json)
        printJson(context.out, {{"reference", options.reference}, {"created", true}, {"members", options.create}});
    else
        context.out << options.reference << ": created with " << options.create.size()
                    << (options.create.size() == 1 ? " member\n" : " members\n");
}

// A server that keeps the data set (its own, or one a report control block uses) says so.
void deleteDataSet(const CliContext& context, const DataSetOptions& options) {
    Connection connection(options.connection);
    const auto deleted = connection.get().deleteDataSet(options.reference);
    // A failed request goes through check, while a request that succeeded but answered false
    // becomes a CliError of its own.
    check(deleted.error, options.reference);
    if (!deleted.value)
        throw CliError(options.reference + ": not deleted (the server keeps it, or has none of that name)");
    if (options.json)
        printJson(context.out, {{"reference", options.reference}, {"deleted", true}});
    else
        context.out << options.reference << ": deleted\n";
}

void runDataSet(const CliContext& context, const DataSetOptions& options) {
    // Creation is tried before deletion; the command line refuses both together, so at most one of
    // these branches applies.
    if (!options.create.empty()) return createDataSet(context, options);
    if (options.remove) return deleteDataSet(context, options);
    Connection connection(options.connection);
    // The directory gives the member references in data set order and whether the set may be
    // deleted; it is read before the values so that each value can be labelled by its position.
    const auto directory = connection.get().dataSetDirectory(options.reference);
    checkDirectory(connection.get(), directory, options.reference);
    const std::vector<std::string>& members = directory.value.members;
    const bool deletable = directory.value.deletable;
    const auto read = connection.get().readDataSet(options.reference);
    check(read.error, options.reference);
    const std::vector<mms::MmsValuePtr>& values = read.value;
    auto membersJson = nlohmann::json::array();
    for (std::size_t i = 0; i < members.size(); ++i) {
        // Values are matched to members by index. A member past the end of the values read gets a
        // null value, which text output still prints and JSON output leaves without value fields.
        const MmsValue* value = i < values.size() ? values[i].get() : nullptr;
        const FcReference member = parseFcReference(members[i]);
        const auto type = fetchType(connection.get(), member.reference, member.fc);
        // When fetchType returns nothing, contextOf is given null and the value is described
        // without a type.
        const ValueContext named = contextOf(member.reference, type ? &*type : nullptr);
        if (options.json) {
            nlohmann::json record = {{"reference", member.reference}, {"fc", fcName(member.fc)}};
            if (value != nullptr) record.update(describedValue(value, named));
            membersJson.push_back(record);
        } else {
            context.out << printableText(members[i]) << " = " << printableText(valueText(value, named)) << '\n';
        }
    }
    // Only JSON output carries the deletable flag; text output prints the member lines alone.
    if (options.json)
        printJson(context.out, {{"reference", options.reference}, {"deletable", deletable}, {"members", membersJson}});
}

}  // namespace

void addDataSetCommands(CLI::App& app, CliContext& context) {
    // The options live in a shared_ptr that the callback captures, so they outlive this function
    // and are filled by parsing before the callback runs.
    auto list = std::make_shared<DataSetsOptions>();
    CLI::App* listCommand = app.add_subcommand("datasets", "list the data sets of every device (or of one)");
    addConnectionOptions(*listCommand, list->connection);
    listCommand->add_option("LD", list->device, "only this logical device");
    addJsonFlag(*listCommand, list->json);
    listCommand->footer("Example: relvaro-cli datasets 127.0.0.1:10102 E1Q1CTRL");
    listCommand->callback([&context, list] { runDataSets(context, *list); });

    auto one = std::make_shared<DataSetOptions>();
    CLI::App* oneCommand = app.add_subcommand("dataset", "print a data set's members and their values");
    addConnectionOptions(*oneCommand, one->connection);
    oneCommand->add_option("REF", one->reference, "the data set, LD/LN.name (or @name)")->required();
    auto* create = oneCommand->add_option("--create", one->create,
                                          "define the data set with these members (LD/LN.DO[.DA][FC], in order)");
    auto* remove = oneCommand->add_flag("--delete", one->remove, "delete the data set");
    // CLI11 rejects --create together with --delete before any callback runs.
    create->excludes(remove);
    addJsonFlag(*oneCommand, one->json);
    oneCommand->footer(
        "@name is the association's own data set, gone when the association ends; LD/LN.name stays\n"
        "until it is deleted. A server keeps its own data sets and those a report control block uses.\n"
        "Example: relvaro-cli dataset 127.0.0.1:10102 E1Q1CTRL/LLN0.Events\n"
        "         relvaro-cli dataset 127.0.0.1:10102 E1Q1CTRL/LLN0.Mine --create 'E1Q1CTRL/XCBR1.Pos[ST]' "
        "'E1Q1MEAS/MMXU1.TotW[MX]'\n"
        "         relvaro-cli dataset 127.0.0.1:10102 E1Q1CTRL/LLN0.Mine --delete");
    oneCommand->callback([&context, one] { runDataSet(context, *one); });
}

}  // namespace relvaro::cli
