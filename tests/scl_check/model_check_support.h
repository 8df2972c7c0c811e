// What the SCL engine's tests share: a model served on loopback and mirrored, and the walk a
// client sees of two models compared.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "iec61850/scl/online_model.h"
#include "iec61850/server/mms_server.h"
#include "iec61850_client.h"

namespace relvaro::scl::test {

// Serves a model on 127.0.0.1 (a free port) and mirrors it; null when that fails.
inline std::shared_ptr<model::IedModel> serveAndMirror(std::shared_ptr<server::IedModel> model,
                                                       server::ServerOptions options = {}) {
    server::MmsServer server(model, options);
    EXPECT_TRUE(server.start("127.0.0.1", 0));
    IedConnection connection = IedConnection_create();
    IedClientError error = IED_ERROR_OK;
    IedConnection_connect(connection, &error, "127.0.0.1", server.port());
    EXPECT_EQ(error, IED_ERROR_OK);
    MirrorResult mirrored = mirrorOnlineModel(connection);
    EXPECT_EQ(mirrored.error, IED_ERROR_OK) << mirrored.failedReference;
    IedConnection_close(connection);
    IedConnection_destroy(connection);
    return mirrored.model;
}

// The same for a model as data (a copy of it is served).
inline std::shared_ptr<model::IedModel> serveAndMirror(const model::IedModel& model,
                                                       server::ServerOptions options = {}) {
    return serveAndMirror(std::make_shared<server::IedModel>(model), options);
}

// The same devices, variable names in the same order, and every logical node of the same type.
inline void expectSameWalk(const model::IedModel& expected, const model::IedModel& actual) {
    ASSERT_EQ(actual.domainNames(), expected.domainNames());
    for (const std::string& domain : expected.domainNames()) {
        const auto names = expected.variableNames(domain);
        ASSERT_EQ(actual.variableNames(domain), names) << domain;
        for (const std::string& name : names) {
            if (name.find('$') == std::string::npos) {
                EXPECT_EQ(actual.typeOf(domain, name), expected.typeOf(domain, name)) << domain << '/' << name;
            }
        }
    }
}

}  // namespace relvaro::scl::test
