// relvaro-cli run in-process against the demo IED on loopback, with a file store of its own.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "iec61850/server/mms_server.h"
#include "tools/relvaro-cli/cli.h"
#include "tools/relvaro-ied/demo_model.h"

namespace relvaro::cli {

// CliRun holds what one in-process invocation of the CLI left behind. status starts at -1, and run
// always replaces it with runCli's return value.
struct CliRun {
    int status = -1;
    std::string out;
    std::string err;
    // nlohmann::json::parse throws when out is not exactly one JSON document, so call this only on
    // runs given --json that print a single object or array.
    nlohmann::json json() const { return nlohmann::json::parse(out); }
    // One JSON document per line (watch, report).
    std::vector<nlohmann::json> jsonLines() const {
        std::vector<nlohmann::json> lines;
        std::istringstream stream(out);
        // Each line is parsed on its own, so a blank line in out would throw. A final "\n" yields
        // no extra empty line because getline stops at the end of the stream.
        for (std::string line; std::getline(stream, line);) lines.push_back(nlohmann::json::parse(line));
        return lines;
    }
};

class CliTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device random;
        // Two random_device draws are joined into the folder name, so tests running side by side
        // each get a folder of their own.
        folder_ = std::filesystem::temp_directory_path() /
                  ("relvaro-cli-" + std::to_string(random()) + std::to_string(random()));
        // The "served" subfolder is the server's file store: files a test writes there are what
        // `files` lists and `get` fetches.
        std::filesystem::create_directories(folder_ / "served");
        model_ = demo::makeDemoIed(1);
        server::ServerOptions options;
        options.fileFolder = (folder_ / "served").string();
        options.identity.modelName = "cli-test";
        server_ = std::make_unique<server::MmsServer>(model_, options);
        // Port 0 lets the system pick a free port, which is read back below. If start fails,
        // ASSERT_TRUE ends SetUp and the test body does not run.
        ASSERT_TRUE(server_->start("127.0.0.1", 0));
        // host_ is what run puts in place of each "HOST" argument.
        host_ = "127.0.0.1:" + std::to_string(server_->port());
    }

    void TearDown() override {
        // The server is destroyed first, so it is no longer running when its file store is
        // removed.
        server_.reset();
        std::error_code ignored;
        // The error_code overload keeps a failed removal from throwing out of TearDown.
        std::filesystem::remove_all(folder_, ignored);
    }

    // Runs relvaro-cli with the arguments; "HOST" stands for the served IED's address.
    CliRun run(std::vector<std::string> arguments) const {
        // argv[0] is the program name, as a real main would receive it.
        std::vector<const char*> argv{"relvaro-cli"};
        // arguments is a by-value copy, so replacing "HOST" leaves the caller's vector alone. The
        // c_str pointers stay valid through runCli because the vector is not resized afterwards.
        for (std::string& argument : arguments) {
            if (argument == "HOST") argument = host_;
            argv.push_back(argument.c_str());
        }
        std::ostringstream out;
        std::ostringstream err;
        CliRun result;
        // runCli writes to the two string streams it is given, so output and errors can be
        // compared exactly.
        result.status = runCli(static_cast<int>(argv.size()), argv.data(), out, err);
        result.out = out.str();
        result.err = err.str();
        return result;
    }

    std::filesystem::path folder_;
    std::shared_ptr<demo::DemoIed> model_;
    std::unique_ptr<server::MmsServer> server_;
    std::string host_;
};

// A failure is one line naming the reason.
inline void expectOneLineError(const CliRun& run, int status, const std::string& reason) {
    // On a status mismatch, the captured error text is printed with the failure.
    EXPECT_EQ(run.status, status) << run.err;
    // The whole error stream must equal the single prefixed line, so any extra line also fails.
    EXPECT_EQ(run.err, "relvaro-cli: " + reason + "\n");
}

}  // namespace relvaro::cli
