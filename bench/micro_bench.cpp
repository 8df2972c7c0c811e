// Micro benchmarks (Google Benchmark): the cost per name of decoding a 64 KB getNameList
// answer, and of the directory rules the browser asks for on a large logical device.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/bench_models.h"
#include "iec61850/client/directory.h"
#include "iec61850/mms/mms_pdu.h"
#include "iec61850/mms/name_list.h"

namespace {

using namespace relvaro;

// Every benchmark here works on the variable names of LD01, the one device of
// regroupedDemoDirectory(1, 1).
std::vector<std::string> largeDevice() {
    auto model = bench::regroupedDemoDirectory(1, 1);
    return model->variableNames("LD01");
}

void BM_DecodeNameListAnswer(benchmark::State& state) {
    const auto names = largeDevice();
    mms::GetNameListResponse response;
    std::size_t size = 0;
    // Cycles through the names, repeating them if needed, until the estimate (each name's length
    // plus 2) reaches 64000 bytes.
    for (std::size_t i = 0; size < 64000; ++i) {
        response.identifiers.push_back(names[i % names.size()]);
        size += response.identifiers.back().size() + 2;
    }
    // Encoded once, outside the loop, so only decodePdu and the append are timed.
    const mms::Bytes pdu = mms::encodeGetNameListResponse(1, response);
    for (auto _ : state) {
        const auto envelope = mms::decodePdu(pdu);
        // Into a fresh list, as the directory fetch takes a device's first answer.
        mms::NameList names;
        bool more = true;
        // DoNotOptimize on the result and on the list size keeps the decode from being dropped as
        // unused.
        benchmark::DoNotOptimize(mms::appendGetNameListResponse(envelope->serviceElement, names, more));
        benchmark::DoNotOptimize(names.size());
    }
    // Items are the names in one answer and bytes the PDU size, so the report reads as cost per
    // name and per byte.
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(response.identifiers.size()));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(pdu.size()));
}
BENCHMARK(BM_DecodeNameListAnswer);

client::NameDirectory largeDirectory() {
    client::NameDirectory directory;
    directory.push_back(client::DomainNames{"LD01", largeDevice()});
    return directory;
}

void BM_LogicalDeviceDirectory(benchmark::State& state) {
    const auto directory = largeDirectory();
    const client::DirectoryIndex index(directory);
    // Each iteration lists the whole device; items count the device's variables, so the rate is
    // per name.
    for (auto _ : state) benchmark::DoNotOptimize(index.logicalDeviceDirectory("LD01").names.size());
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(directory[0].variables.size()));
}
BENCHMARK(BM_LogicalDeviceDirectory);

void BM_LogicalNodeDirectory(benchmark::State& state) {
    const auto directory = largeDirectory();
    const client::DirectoryIndex index(directory);
    for (auto _ : state) {
        // One node's data objects, taken from the same prebuilt index.
        benchmark::DoNotOptimize(index.logicalNodeDirectory("LD01/P01LLN0", ACSI_CLASS_DATA_OBJECT).names.size());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(directory[0].variables.size()));
}
BENCHMARK(BM_LogicalNodeDirectory);

void BM_DataDirectory(benchmark::State& state) {
    const auto directory = largeDirectory();
    const client::DirectoryIndex index(directory);
    for (auto _ : state) {
        benchmark::DoNotOptimize(index.dataDirectory("LD01/P01LLN0.Mod").names.size());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(directory[0].variables.size()));
}
BENCHMARK(BM_DataDirectory);

void BM_DirectoryIndex(benchmark::State& state) {
    const auto directory = largeDirectory();
    // The index is rebuilt each iteration, so its construction is what is timed.
    for (auto _ : state) benchmark::DoNotOptimize(client::DirectoryIndex(directory).directory().size());
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(directory[0].variables.size()));
}
BENCHMARK(BM_DirectoryIndex);

}  // namespace

BENCHMARK_MAIN();
