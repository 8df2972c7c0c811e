// identify, files and get: the server's identity and its file store.
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <memory>
#include <span>
#include <system_error>

#include "tools/relvaro-cli/commands.h"
#include "tools/relvaro-cli/value_format.h"

namespace relvaro::cli {

namespace {

namespace fs = std::filesystem;

// Filled in by the option parser before the callback reads it; json switches the output to a
// single JSON object.
struct IdentifyOptions {
    ConnectionOptions connection;
    bool json = false;
};

// Opens one connection and asks for the identity; check ends the command on failure, so the three
// strings print only on success. In text mode printableText escapes any control bytes the server
// sends.
void runIdentify(const CliContext& context, const IdentifyOptions& options) {
    Connection connection(options.connection);
    const auto identity = connection.get().identity();
    check(identity.error, "identify");
    const std::string& vendor = identity.value.vendorName;
    const std::string& model = identity.value.modelName;
    const std::string& revision = identity.value.revision;
    if (options.json)
        printJson(context.out, {{"vendor", vendor}, {"model", model}, {"revision", revision}});
    else
        context.out << "vendor:   " << printableText(vendor) << "\nmodel:    " << printableText(model)
                    << "\nrevision: " << printableText(revision) << '\n';
}

// An empty directory means the top of the file store. A non-empty remove turns the command into a
// delete, and the parser refuses DIR and --delete together.
struct FilesOptions {
    ConnectionOptions connection;
    std::string directory;
    std::string remove;  // a file to delete instead of listing
    bool json = false;
};

// check ends the command on any error and names the file, so the confirmation prints only after
// the delete succeeded.
void deleteFile(const CliContext& context, const FilesOptions& options) {
    Connection connection(options.connection);
    check(connection.get().deleteFile(options.remove), options.remove);
    if (options.json)
        printJson(context.out, {{"name", options.remove}, {"deleted", true}});
    else
        context.out << options.remove << ": deleted\n";
}

void runFiles(const CliContext& context, const FilesOptions& options) {
    // A delete needs no listing, so it returns before the directory is asked for.
    if (!options.remove.empty()) return deleteFile(context, options);
    Connection connection(options.connection);
    const auto entries = connection.get().fileDirectory(options.directory);
    // An empty directory has no name of its own, so the error message names it "file directory"
    // instead.
    check(entries.error, options.directory.empty() ? "file directory" : options.directory);
    auto files = nlohmann::json::array();
    for (const auto& entry : entries.value) {
        const std::string& name = entry.fileName;
        const auto size = static_cast<std::uint32_t>(entry.attributes.size);
        // A missing modification time becomes 0, which both outputs treat as unknown: empty text,
        // and null in JSON.
        const std::uint64_t modified = entry.attributes.lastModified.value_or(0);
        const std::string modifiedText = modified != 0 ? isoUtc(modified) : "";
        if (options.json) {
            // An entry counts as a folder when its name ends with '/'; an empty name counts as a
            // file.
            files.push_back({{"name", name},
                             {"size", size},
                             {"lastModified", modified != 0 ? nlohmann::json(modifiedText) : nlohmann::json()},
                             {"folder", !name.empty() && name.back() == '/'}});
        } else {
            // Columns are the size right-aligned in 10 characters, the time left-aligned in 24,
            // then the name. The stream is set back to std::right so the next line's size is
            // right-aligned again.
            context.out << std::setw(10) << size << "  " << std::setw(24) << std::left << modifiedText << std::right
                        << "  " << printableText(name) << '\n';
        }
    }
    // JSON entries are gathered first and printed as one array, so an empty directory prints [].
    if (options.json) printJson(context.out, files);
}

struct GetOptions {
    ConnectionOptions connection;
    std::string remote;
    std::string local;
    bool force = false;
    bool json = false;
};

// Where a fetched file goes while it arrives; renamed to its place only when it is whole.
struct Download {
    // Held by reference, so a Download must not outlive the CliContext it reports progress to.
    const CliContext& context;
    std::ofstream stream;
    // Octets written so far; it feeds the progress line and the final size printed.
    std::uint64_t received = 0;

    // Called through the getFile callback for each piece, and its result is handed back to
    // getFile. It is false after an interrupt or once the stream has failed. The interrupt check
    // comes first, so no piece is written after Ctrl+C.
    bool take(std::span<const std::uint8_t> piece) {
        if (InterruptScope::interrupted()) return false;
        stream.write(reinterpret_cast<const char*>(piece.data()), static_cast<std::streamsize>(piece.size()));
        received += piece.size();
        context.progress("get: " + std::to_string(received) + " octets");
        return static_cast<bool>(stream);
    }
};

void runGet(const CliContext& context, const GetOptions& options) {
    // Without LOCAL, the last component of REMOTE is used: "COMTRADE/E1Q1_0001.cfg" gives
    // "E1Q1_0001.cfg". A REMOTE ending in '/' gives an empty name, which the next line refuses.
    const fs::path local = options.local.empty() ? fs::path(options.remote).filename() : fs::path(options.local);
    if (local.empty()) throw CliError("'" + options.remote + "' names no file; give LOCAL", 2);
    std::error_code status;
    // The error_code overload returns false when existence cannot be determined, so in that case
    // the fetch goes on.
    if (fs::exists(local, status) && !options.force)
        throw CliError(local.string() + " exists; add --force to overwrite it", 2);
    // The connection opens only after the local checks, so a refused name costs no connection.
    Connection connection(options.connection);
    fs::path partial = local;
    // Data goes to LOCAL plus ".part" (fault.cfg.part), so LOCAL itself never holds a partial
    // file.
    partial += ".part";
    InterruptScope interrupt;  // before the partial file exists: Ctrl+C removes it
    // trunc overwrites any .part file left from an earlier run.
    Download download{context, std::ofstream(partial, std::ios::binary | std::ios::trunc)};
    if (!download.stream) throw CliError("cannot write " + partial.string());
    const IedClientError error =
        connection.get()
            .getFile(options.remote, [&](std::span<std::uint8_t> piece) { return download.take(piece); })
            .error;
    // flush shows whether every write reached the file; its result is taken before close.
    const bool written = static_cast<bool>(download.stream.flush());
    download.stream.close();
    // Clears the progress line before any result or error is printed.
    context.progress("");
    // An interrupt wins over any transfer error: the partial file is removed and the command ends
    // with 130.
    if (InterruptScope::interrupted()) {
        fs::remove(partial, status);
        throw CliError("get interrupted; " + partial.string() + " removed", 130);
    }
    // On a transfer or write error the partial file is removed first. A transfer error is then
    // reported through check before a write error is.
    if (error != IED_ERROR_OK || !written) fs::remove(partial, status);
    check(error, options.remote);
    if (!written) throw CliError("cannot write " + partial.string());
    // LOCAL appears only here, whole. rename replaces an existing LOCAL, which the earlier check
    // allows only with --force.
    fs::rename(partial, local, status);
    if (status) throw CliError("cannot write " + local.string() + ": " + status.message());
    if (options.json)
        printJson(context.out, {{"remote", options.remote}, {"local", local.string()}, {"size", download.received}});
    else
        context.out << options.remote << " -> " << local.string() << " (" << download.received << " octets)\n";
}

}  // namespace

// Each command's options live in a shared_ptr captured by its callback, so they outlive this
// function and are filled by the parser before the callback runs. context is captured by reference
// and must outlive the parsing.
void addServerCommands(CLI::App& app, CliContext& context) {
    auto identify = std::make_shared<IdentifyOptions>();
    CLI::App* identifyCommand = app.add_subcommand("identify", "print the server's vendor, model and revision");
    addConnectionOptions(*identifyCommand, identify->connection);
    addJsonFlag(*identifyCommand, identify->json);
    identifyCommand->footer("Example: relvaro-cli identify 127.0.0.1:10102");
    identifyCommand->callback([&context, identify] { runIdentify(context, *identify); });

    auto files = std::make_shared<FilesOptions>();
    CLI::App* filesCommand = app.add_subcommand("files", "list the server's files: size, last modified, name");
    addConnectionOptions(*filesCommand, files->connection);
    auto* folder = filesCommand->add_option("DIR", files->directory, "a folder of the file store (default: the top)");
    // --delete excludes DIR, so a delete and a folder listing cannot be asked for at once.
    filesCommand->add_option("--delete", files->remove, "delete this file (its path in the file store) instead")
        ->excludes(folder);
    addJsonFlag(*filesCommand, files->json);
    filesCommand->footer(
        "Folders end with '/'.\nExample: relvaro-cli files 127.0.0.1:10102 COMTRADE\n"
        "         relvaro-cli files 127.0.0.1:10102 --delete COMTRADE/E1Q1_0001.cfg");
    filesCommand->callback([&context, files] { runFiles(context, *files); });

    auto get = std::make_shared<GetOptions>();
    CLI::App* getCommand = app.add_subcommand("get", "fetch a file from the server");
    addConnectionOptions(*getCommand, get->connection);
    getCommand->add_option("REMOTE", get->remote, "the file on the server")->required();
    getCommand->add_option("LOCAL", get->local, "where to put it (default: its name in the current folder)");
    getCommand->add_flag("--force", get->force, "overwrite LOCAL when it exists (refused otherwise)");
    addJsonFlag(*getCommand, get->json);
    getCommand->footer(
        "LOCAL is never overwritten without --force; it appears only when the whole file arrived.\n"
        "Example: relvaro-cli get 127.0.0.1:10102 COMTRADE/E1Q1_0001.cfg fault.cfg");
    getCommand->callback([&context, get] { runGet(context, *get); });
}

}  // namespace relvaro::cli
