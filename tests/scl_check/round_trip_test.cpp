// export-scl's round trip: an IED served, mirrored, written as SCL, read back and served again
// walks as the original does: the same names, the same types, the same configuration.
#include <gtest/gtest.h>

#include <string>

#include "iec61850/scl/model_comparison.h"
#include "iec61850/scl/scl_reader.h"
#include "iec61850/scl/scl_writer.h"
#include "tests/scl_check/model_check_support.h"
#include "tools/relvaro-ied/demo_model.h"

namespace relvaro::scl {
namespace {

TEST(SclRoundTrip, ExportedDemoServedAgainWalksAsTheDemo) {
    const auto demo = demo::makeDemoIed();
    const auto exported = test::serveAndMirror(demo);
    ASSERT_TRUE(exported);
    const SclModel loaded = loadSclText(writeScl(*exported), "exported.cid");
    ASSERT_FALSE(loaded.error) << loaded.error->text();
    const auto again = test::serveAndMirror(*loaded.model);
    ASSERT_TRUE(again);

    const auto differences = compareModels(demo->model(), *again);
    EXPECT_TRUE(differences.empty()) << differencesText(differences);
    test::expectSameWalk(demo->model(), *again);
}

}  // namespace
}  // namespace relvaro::scl
