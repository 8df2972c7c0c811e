// datasets and dataset: the data sets of the devices, and one data set's members with values.
#include <memory>

#include "tools/relvaro-cli/commands.h"
#include "tools/relvaro-cli/value_format.h"

namespace relvaro::cli {

namespace {

struct DataSetsOptions {
    ConnectionOptions connection;
    std::string device;
    bool json = false;
};

void runDataSets(const CliContext& context, const DataSetsOptions& options) {
    Connection connection(options.connection);
    IedClientError error = IED_ERROR_OK;
    std::vector<std::string> devices{options.device};
    if (options.device.empty()) {
        devices = takeNames(IedConnection_getLogicalDeviceList(connection.get(), &error));
        check(error, "logical devices");
    }
    auto references = nlohmann::json::array();
    for (const std::string& device : devices) {
        for (const std::string& name :
             takeNames(IedConnection_getLogicalDeviceDataSets(connection.get(), &error, device.c_str()))) {
            const std::string reference = dataSetReference(device + "/" + name);
            if (options.json)
                references.push_back({{"reference", reference}});
            else
                context.out << reference << '\n';
        }
        check(error, device);
    }
    if (options.json) printJson(context.out, references);
}

struct DataSetOptions {
    ConnectionOptions connection;
    std::string reference;
    bool json = false;
};

void runDataSet(const CliContext& context, const DataSetOptions& options) {
    Connection connection(options.connection);
    IedClientError error = IED_ERROR_OK;
    bool deletable = false;
    const auto members =
        takeNames(IedConnection_getDataSetDirectory(connection.get(), &error, options.reference.c_str(), &deletable));
    check(error, options.reference);
    std::unique_ptr<std::remove_pointer_t<ClientDataSet>, decltype(&ClientDataSet_destroy)> dataSet(
        IedConnection_readDataSetValues(connection.get(), &error, options.reference.c_str(), nullptr),
        &ClientDataSet_destroy);
    check(error, options.reference);
    const MmsValue* values = ClientDataSet_getValues(dataSet.get());
    auto membersJson = nlohmann::json::array();
    for (std::size_t i = 0; i < members.size(); ++i) {
        const MmsValue* value = static_cast<int>(i) < MmsValue_getArraySize(values)
                                    ? MmsValue_getElement(values, static_cast<int>(i))
                                    : nullptr;
        if (options.json) {
            const FcReference member = parseFcReference(members[i]);
            nlohmann::json record = {{"reference", member.reference}, {"fc", fcName(member.fc)}};
            if (value != nullptr) record.update(describedValue(value));
            membersJson.push_back(record);
        } else {
            context.out << members[i] << " = " << valueText(value) << '\n';
        }
    }
    if (options.json)
        printJson(context.out, {{"reference", options.reference}, {"deletable", deletable}, {"members", membersJson}});
}

}  // namespace

void addDataSetCommands(CLI::App& app, CliContext& context) {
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
    addJsonFlag(*oneCommand, one->json);
    oneCommand->footer("Example: relvaro-cli dataset 127.0.0.1:10102 E1Q1CTRL/LLN0.Events");
    oneCommand->callback([&context, one] { runDataSet(context, *one); });
}

}  // namespace relvaro::cli
