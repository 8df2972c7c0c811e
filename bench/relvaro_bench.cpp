// relvaro-bench: the end-to-end figures of docs/PERFORMANCE.md, each a ratio of two times
// measured in the same run on 127.0.0.1 (this machine is shared and noisy).
//
//   relvaro-bench [discovery] [types] [roundtrip] [reports] [controls] [files]
//                                           prints rows of the table (all when none is named)
//   relvaro-bench decode N                  decodes a 64 KB getNameList answer N times (for
//                                           callgrind: the difference of two runs is N's cost)
//   relvaro-bench discover N PORT           N full discoveries of the IED on 127.0.0.1:PORT (for
//                                           callgrind, as decode: the process is the client alone)
//   relvaro-bench serve-files               serves the 8 MiB record until stdin ends
//   relvaro-bench fetch PORT N              fetches it N times (for callgrind, the client alone)
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_models.h"
#include "bench/bench_table.h"
#include "bench/echo_server.h"
#include "bench/latency_proxy.h"
#include "bench/services_bench.h"
#include "iec61850/client/client_connection.h"
#include "iec61850/client/client_tuning.h"
#include "iec61850/iso/iso_stack.h"
#include "iec61850/mms/mms_pdu.h"
#include "iec61850/mms/name_list.h"
#include "iec61850/server/mms_server.h"
#include "iec61850_client.h"

namespace {

using namespace relvaro;
using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;
using bench::formatSeconds;
using bench::median;
using bench::row;
using client::DirectoryFetch;

// Used both as the server's maxServOutstanding and as the window in the floor round-trip counts,
// e.g. 70 nodes need ceil(70 / 5) = 14 round trips.
constexpr int kOutstanding = 5;

// Takes ownership: the list is destroyed here, so the caller must not touch it afterwards. The
// walk starts at the element after the head, and each string is copied before the destroy.
std::vector<std::string> namesOf(LinkedList list) {
    std::vector<std::string> names;
    for (LinkedList e = LinkedList_getNext(list); e != nullptr; e = LinkedList_getNext(e)) {
        names.emplace_back(static_cast<const char*>(LinkedList_getData(e)));
    }
    LinkedList_destroy(list);
    return names;
}

// What the user gets from one discovery: the devices and each device's nodes.
using Seen = std::vector<std::vector<std::string>>;

// Connect + getLogicalDeviceList, timed; fills seen (untimed) when given.
std::optional<double> discoverOnce(std::uint16_t port, DirectoryFetch order, Seen* seen = nullptr) {
    // A new connection per call, so every timed discovery includes the association.
    IedConnection connection = IedConnection_create();
    client::setDirectoryFetch(connection, order);
    IedClientError error = IED_ERROR_UNKNOWN;
    const auto start = Clock::now();
    IedConnection_connect(connection, &error, "127.0.0.1", port);
    // The device list is asked for only when connect succeeded; otherwise devices stays null and
    // the result stays empty.
    LinkedList devices = error == IED_ERROR_OK ? IedConnection_getLogicalDeviceList(connection, &error) : nullptr;
    // The clock stops here, so the per-device lists gathered for seen add nothing to the time.
    const double seconds = Seconds(Clock::now() - start).count();
    std::optional<double> result;
    if (error == IED_ERROR_OK && devices != nullptr) {
        result = seconds;
        const auto names = namesOf(devices);
        // seen holds the device list first, then each device's node list in the same order, so two
        // runs compare equal only when both agree on everything.
        if (seen != nullptr) {
            seen->clear();
            seen->push_back(names);
            for (const auto& device : names) {
                seen->push_back(namesOf(IedConnection_getLogicalDeviceDirectory(connection, &error, device.c_str())));
            }
        }
    }
    // Reached on success and on failure alike, so the connection is always destroyed.
    IedConnection_destroy(connection);
    return result;
}

struct Scenario {
    std::string name;
    std::shared_ptr<server::ServedModel> model;
};

// Serves the scenario's model on a system-picked port, checks that both fetch orders see the same
// lists, then times both orders at 0, 5 and 20 ms of added round trip and prints their ratio and
// the pipelined time against a floor.
bool discovery(const Scenario& scenario) {
    server::ServerOptions options;
    options.maxServOutstanding = kOutstanding;
    server::MmsServer server(scenario.model, options);
    if (!server.start("127.0.0.1", 0)) return false;

    bench::DirectoryShape shape;
    if (!bench::probeDirectory(server.port(), shape)) return false;
    // Smallest and largest number of answers per device, shown in the label; 0-0 when the probe
    // found no devices.
    int minPieces = shape.piecesPerDevice.empty() ? 0 : shape.piecesPerDevice.front();
    int maxPieces = minPieces;
    for (const int p : shape.piecesPerDevice) {
        minPieces = std::min(minPieces, p);
        maxPieces = std::max(maxPieces, p);
    }
    const std::string label = scenario.name + " (" + std::to_string(shape.devices) + " LDs, " +
                              std::to_string(shape.names) + " names, " + std::to_string(minPieces) + "-" +
                              std::to_string(maxPieces) + " answers per LD)";

    // The same lists either way.
    Seen pipelinedSeen, sequentialSeen;
    // These untimed runs also prove that both fetch orders work before any timing starts.
    if (!discoverOnce(server.port(), DirectoryFetch::Pipelined, &pipelinedSeen) ||
        !discoverOnce(server.port(), DirectoryFetch::Sequential, &sequentialSeen)) {
        return false;
    }
    if (pipelinedSeen != sequentialSeen) {
        std::printf("| %s | pipelined and sequential lists DIFFER | | | | **missed** |\n", label.c_str());
        return false;
    }

    double pipelinedAtZero = 0;
    const int sequentialTrips = bench::sequentialRoundTrips(shape);
    const int floorTrips = bench::floorRoundTrips(shape, kOutstanding);
    // The 0 ms pass must come first: it sets pipelinedAtZero, which the floors of the later delays
    // add.
    for (const int delayMs : {0, 5, 20}) {
        // The proxy lives only for one delay; leaving the iteration destroys it and closes its
        // connections. At 0 ms the client talks to the server directly.
        std::optional<bench::LatencyProxy> proxy;
        std::uint16_t port = server.port();
        if (delayMs > 0) {
            proxy.emplace(server.port(), std::chrono::milliseconds(delayMs));
            port = proxy->port();
        }
        // Best of n: on a shared machine other work only ever adds time.
        const int repetitions = delayMs == 0 ? 15 : 3;
        std::vector<double> pipelined, sequential;
        for (int r = 0; r < repetitions; ++r) {
            // Sequential and pipelined alternate, so both see the same drift in machine load.
            const auto s = discoverOnce(port, DirectoryFetch::Sequential);
            const auto p = discoverOnce(port, DirectoryFetch::Pipelined);
            if (!s || !p) return false;
            sequential.push_back(*s);
            pipelined.push_back(*p);
        }
        const double p = *std::min_element(pipelined.begin(), pipelined.end());
        const double s = *std::min_element(sequential.begin(), sequential.end());
        if (delayMs == 0) pipelinedAtZero = p;
        const std::string at = " +" + std::to_string(delayMs) + " ms RTT";
        // Only at 20 ms must pipelining win by 2.5×; at the other delays it must merely not be
        // slower.
        const bool wanted = delayMs == 20;
        row("Discovery, " + label + at + ": sequential / pipelined", "pipelined " + formatSeconds(p),
            "sequential " + formatSeconds(s) + " (" + std::to_string(sequentialTrips) + " RT)", s / p, "×",
            wanted ? "≥ 2.5×" : "≥ 1×", s / p >= (wanted ? 2.5 : 1.0));
        if (delayMs > 0) {
            // Example: 12 floor round trips at 20 ms plus 0.010 s at 0 ms gives 0.25 s, and the
            // row passes if pipelined takes at most 0.375 s.
            const double floor = floorTrips * delayMs * 1e-3 + pipelinedAtZero;
            row("Discovery, " + label + at + ": pipelined / floor", "pipelined " + formatSeconds(p),
                "floor " + formatSeconds(floor) + " (" + std::to_string(floorTrips) + " RT × " +
                    std::to_string(delayMs) + " ms + " + formatSeconds(pipelinedAtZero) + ")",
                p / floor, "×", "≤ 1.5×", p / floor <= 1.5);
        }
    }
    return true;
}

// Typed discovery: the type of every logical node of every device, after the name directory.
// Sequential: one GetVariableAccessAttributes at a time; pipelined: ClientConnection::logicalNodeTypes.
std::optional<double> typesOnce(std::uint16_t port, bool pipelined, std::size_t* nodes = nullptr) {
    // Timing starts after connect and the device list. In the sequential branch the per-device
    // node lists are fetched inside the timed span, one request at a time.
    client::ClientConnection client;
    if (client.connect("127.0.0.1", port) != IED_ERROR_OK) return std::nullopt;
    const auto devices = client.logicalDevices();  // the directory, not timed
    if (devices.error != IED_ERROR_OK) return std::nullopt;
    std::size_t count = 0;
    const auto start = Clock::now();
    if (pipelined) {
        const auto types = client.logicalNodeTypes();
        if (types.error != IED_ERROR_OK) return std::nullopt;
        count = types.value.size();
    } else {
        for (const auto& device : devices.value) {
            for (const auto& node : client.logicalDeviceDirectory(device).value) {
                // Any failed node makes the whole run count as failed.
                if (client.variableSpecification(device + "/" + node, IEC61850_FC_NONE).error != IED_ERROR_OK)
                    return std::nullopt;
                ++count;
            }
        }
    }
    const double seconds = Seconds(Clock::now() - start).count();
    // nodes is written only when the run succeeds.
    if (nodes != nullptr) *nodes = count;
    return seconds;
}

// The same types through the API every caller has: one ClientConnection::ask of every node.
std::optional<double> typesAskedOnce(std::uint16_t port) {
    // Builds one Type query per node before the clock starts, so only ask itself is timed.
    client::ClientConnection client;
    if (client.connect("127.0.0.1", port) != IED_ERROR_OK) return std::nullopt;
    const auto devices = client.logicalDevices();  // the directory, not timed
    if (devices.error != IED_ERROR_OK) return std::nullopt;
    std::vector<client::ObjectQuery> queries;
    for (const auto& device : devices.value)
        for (const auto& node : client.logicalDeviceDirectory(device).value)
            queries.push_back({client::ObjectQuery::Kind::Type, device + "/" + node, IEC61850_FC_NONE});
    bool ok = true;
    const auto start = Clock::now();
    // The callback returns false once any answer has failed, and ok then makes the whole run
    // return no time.
    client.ask(queries, [&](std::size_t, client::ObjectAnswer answer) {
        ok = ok && answer.error == IED_ERROR_OK;
        return ok;
    });
    const double seconds = Seconds(Clock::now() - start).count();
    return ok ? std::optional<double>(seconds) : std::nullopt;
}

// Runs the typed discovery once untimed to count the nodes, then times sequential, pipelined and
// ask runs at 0 and 20 ms, best of each.
bool typedDiscovery() {
    auto model = demo::makeDemoIed(14);
    server::ServerOptions options;
    options.maxServOutstanding = kOutstanding;
    server::MmsServer server(model, options);
    if (!server.start("127.0.0.1", 0)) return false;

    // Round trips: one per node one after the other; pipelined, the nodes in windows.
    std::size_t nodes = 0;
    if (!typesOnce(server.port(), true, &nodes)) return false;
    // Integer ceiling of nodes / kOutstanding: 71 nodes give (71 + 4) / 5 = 15 round trips.
    const int floorTrips = static_cast<int>((nodes + kOutstanding - 1) / kOutstanding);
    const std::string label = "Typed discovery, demo IED --scale 14 (" + std::to_string(model->domainNames().size()) +
                              " LDs, " + std::to_string(nodes) + " LNs)";

    double pipelinedAtZero = 0;
    for (const int delayMs : {0, 20}) {
        std::optional<bench::LatencyProxy> proxy;
        std::uint16_t port = server.port();
        if (delayMs > 0) {
            proxy.emplace(server.port(), std::chrono::milliseconds(delayMs));
            port = proxy->port();
        }
        // Fewer repetitions under delay, where each run spends at least one 20 ms round trip per
        // window.
        const int repetitions = delayMs == 0 ? 9 : 2;
        std::vector<double> pipelined, sequential;
        for (int r = 0; r < repetitions; ++r) {
            const auto s = typesOnce(port, false);
            const auto p = typesOnce(port, true);
            if (!s || !p) return false;
            sequential.push_back(*s);
            pipelined.push_back(*p);
        }
        std::vector<double> asked;
        // ask runs after the pair loop, not interleaved with it.
        for (int r = 0; r < repetitions; ++r) {
            const auto a = typesAskedOnce(port);
            if (!a) return false;
            asked.push_back(*a);
        }
        const double p = *std::min_element(pipelined.begin(), pipelined.end());
        const double s = *std::min_element(sequential.begin(), sequential.end());
        const double a = *std::min_element(asked.begin(), asked.end());
        if (delayMs == 0) pipelinedAtZero = p;
        const std::string at = " +" + std::to_string(delayMs) + " ms RTT";
        if (delayMs > 0) {
            // Unlike the pipelined floor below, this one has no 0 ms term: 14 round trips × 20 ms
            // = 0.28 s, and ask passes at up to 0.336 s.
            const double floor = floorTrips * delayMs * 1e-3;
            row(label + " through ClientConnection::ask" + at + ": time / floor", "ask " + formatSeconds(a),
                "floor " + formatSeconds(floor) + " (" + std::to_string(floorTrips) + " RT × " +
                    std::to_string(delayMs) + " ms, " + std::to_string(kOutstanding) + " outstanding)",
                a / floor, "×", "≤ 1.2×", a / floor <= 1.2);
        } else {
            // At 0 ms the ask row only reports its ratio; it always passes.
            row(label + " through ClientConnection::ask" + at + ": time / logicalNodeTypes", "ask " + formatSeconds(a),
                "logicalNodeTypes " + formatSeconds(p), a / p, "×", "measured", true);
        }
        row(label + at + ": sequential / pipelined", "pipelined " + formatSeconds(p),
            "sequential " + formatSeconds(s) + " (" + std::to_string(nodes) + " RT)", s / p, "×",
            delayMs == 20 ? "≥ 2.5×" : "≥ 1×", s / p >= (delayMs == 20 ? 2.5 : 1.0));
        if (delayMs > 0) {
            const double floor = floorTrips * delayMs * 1e-3 + pipelinedAtZero;
            row(label + at + ": pipelined / floor", "pipelined " + formatSeconds(p),
                "floor " + formatSeconds(floor) + " (" + std::to_string(floorTrips) + " RT × " +
                    std::to_string(delayMs) + " ms + " + formatSeconds(pipelinedAtZero) + ")",
                p / floor, "×", "≤ 1.5×", p / floor <= 1.5);
        }
    }
    return true;
}

// Compares the median time to read one attribute against a plain TCP echo that moves the same
// number of bytes each way.
bool roundTrip() {
    auto model = demo::makeDemoIed(1);
    server::MmsServer server(model);
    if (!server.start("127.0.0.1", 0)) return false;
    const char* reference = "E1Q1CTRL/XCBR1.Pos.stVal";
    const FunctionalConstraint fc = IEC61850_FC_ST;

    // The bytes on the wire each way, for the echo of the same size.
    mms::ReadRequest request;
    // The same attribute as reference, in MMS form: domain, then item with $ separators and the
    // functional constraint.
    request.variables.push_back(mms::ObjectName{"E1Q1CTRL", "XCBR1$ST$Pos$stVal"});
    std::size_t requestBytes = 0;
    // Counts the bytes after the user-data wrap and splitting into TPKTs of 8192-byte TPDUs,
    // summed over all TPKTs.
    for (const auto& tpkt : iso::encodeDataTpkts(iso::encodeUserData(mms::encodeReadRequest(1, request)), 8192)) {
        requestBytes += tpkt.size();
    }
    std::size_t answerBytes = 0;
    {
        // Encodes the model's current value, so the answer's size matches what the timed reads
        // receive.
        auto value = model->read("E1Q1CTRL", "XCBR1$ST$Pos$stVal");
        for (const auto& tpkt :
             iso::encodeDataTpkts(iso::encodeUserData(mms::encodeReadResponse(1, {value.get()})), 8192)) {
            answerBytes += tpkt.size();
        }
    }

    // 3200 requests are made; the first 200 of both the reads and the echoes are dropped as
    // warm-up.
    constexpr int kRounds = 3000;
    constexpr int kWarmUp = 200;
    IedConnection connection = IedConnection_create();
    IedClientError error = IED_ERROR_UNKNOWN;
    IedConnection_connect(connection, &error, "127.0.0.1", server.port());
    if (error != IED_ERROR_OK) return false;
    std::vector<double> reads;
    for (int i = 0; i < kRounds + kWarmUp; ++i) {
        const auto start = Clock::now();
        MmsValue* value = IedConnection_readObject(connection, &error, reference, fc);
        const double seconds = Seconds(Clock::now() - start).count();
        // A failed read destroys the connection and fails the whole measurement.
        if (error != IED_ERROR_OK || value == nullptr) {
            IedConnection_destroy(connection);
            return false;
        }
        MmsValue_delete(value);
        if (i >= kWarmUp) reads.push_back(seconds);
    }
    IedConnection_destroy(connection);

    bench::EchoServer echo(requestBytes, answerBytes);
    const auto times = bench::echoRoundTrips(echo.port(), requestBytes, answerBytes, kRounds + kWarmUp);
    // An empty result means the echo run failed.
    if (times.empty()) return false;
    std::vector<double> echoes;
    for (std::size_t i = kWarmUp; i < times.size(); ++i) echoes.push_back(Seconds(times[i]).count());

    const double r = median(reads);
    const double e = median(echoes);
    row("Read round trip, one attribute, loopback (median of " + std::to_string(kRounds) + ")",
        "read " + formatSeconds(r),
        "TCP echo " + formatSeconds(e) + " (" + std::to_string(requestBytes) + " B out, " +
            std::to_string(answerBytes) + " B back)",
        r / e, "×", "≤ 2×", r / e <= 2.0);
    return true;
}

// Reports: the demo IED's unbuffered block on a data set of 20 members, a data change at a time
// (BufTm 0), each one a report; the time and CPU (server and client, one process) per report
// against a read round trip of the same session.
bool reportThroughput() {
    auto model = demo::makeDemoIed(1);
    std::vector<mms::ObjectName> members;
    // 8 indications × 2 attributes plus 4 stVal members make the 20 members.
    for (int i = 1; i <= 8; ++i)
        for (const char* attribute : {"$stVal", "$q"})
            members.push_back({"E1Q1CTRL", "GGIO1$ST$Ind" + std::to_string(i) + attribute});
    for (int i = 1; i <= 4; ++i) members.push_back({"E1Q1CTRL", "GGIO1$ST$SPCSO" + std::to_string(i) + "$stVal"});
    // Added before the server starts, so the report control block can name it.
    model->dataSets().add("E1Q1CTRL", "LLN0$Bench20", members);
    server::MmsServer server(model);
    if (!server.start("127.0.0.1", 0)) return false;
    IedConnection connection = IedConnection_create();
    IedClientError error = IED_ERROR_UNKNOWN;
    IedConnection_connect(connection, &error, "127.0.0.1", server.port());
    if (error != IED_ERROR_OK) return false;

    // Reads are timed before reports are enabled, so the two never compete.
    constexpr int kReads = 2000;
    std::vector<double> reads;
    for (int i = 0; i < kReads; ++i) {
        const auto start = Clock::now();
        MmsValue* value = IedConnection_readObject(connection, &error, "E1Q1CTRL/GGIO1.Ind1.stVal", IEC61850_FC_ST);
        reads.push_back(Seconds(Clock::now() - start).count());
        MmsValue_delete(value);
    }

    const char* reference = "E1Q1CTRL/LLN0.RP.urcbEvents01";
    ClientReportControlBlock rcb = IedConnection_getRCBValues(connection, &error, reference, nullptr);
    if (error != IED_ERROR_OK) return false;
    std::atomic<int> received{0};
    // received is shared between the handler and the loop below, hence atomic.
    IedConnection_installReportHandler(
        connection, reference, ClientReportControlBlock_getRptId(rcb),
        [](void* count, ClientReport) { static_cast<std::atomic<int>*>(count)->fetch_add(1); }, &received);
    ClientReportControlBlock_setTrgOps(rcb, TRG_OPT_DATA_CHANGED);
    ClientReportControlBlock_setOptFlds(
        rcb, RPT_OPT_SEQ_NUM | RPT_OPT_TIME_STAMP | RPT_OPT_REASON_FOR_INCLUSION | RPT_OPT_DATA_SET | RPT_OPT_CONF_REV);
    ClientReportControlBlock_setBufTm(rcb, 0);
    ClientReportControlBlock_setDataSetReference(rcb, "E1Q1CTRL/LLN0$Bench20");
    ClientReportControlBlock_setRptEna(rcb, true);
    // Writes only the listed elements; error is checked after the block is freed, so it is freed
    // on both paths.
    IedConnection_setRCBValues(
        connection, &error, rcb,
        RCB_ELEMENT_TRG_OPS | RCB_ELEMENT_OPT_FLDS | RCB_ELEMENT_BUF_TM | RCB_ELEMENT_DATSET | RCB_ELEMENT_RPT_ENA,
        true);
    ClientReportControlBlock_destroy(rcb);
    if (error != IED_ERROR_OK) return false;

    constexpr int kReports = 20000;
    // std::clock counts CPU time of the whole process, which here holds both server and client.
    const std::clock_t cpuStart = std::clock();
    const auto start = Clock::now();
    // A 60 s cap: if it expires before 20000 reports arrive, the measurement fails.
    const auto until = start + std::chrono::seconds(60);
    // At most 500 reports on their way at a time: the server queues 1000 per association and
    // drops beyond that, which is not what is measured here.
    for (int i = 0; i < kReports && Clock::now() < until; ++i) {
        while (i - received > 500 && Clock::now() < until) std::this_thread::yield();
        // i % 2 alternates the value, so each set is a data change and a report trigger.
        model->setValue("E1Q1CTRL", "GGIO1$ST$Ind1$stVal", mms::MmsValuePtr(MmsValue_newBoolean(i % 2 != 0)));
    }
    while (received < kReports && Clock::now() < until) std::this_thread::sleep_for(std::chrono::microseconds(200));
    const double wall = Seconds(Clock::now() - start).count();
    const double cpu = static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC;
    IedConnection_destroy(connection);
    if (received < kReports) return false;

    // E.g. 2 s for 20000 reports is 100 µs each; it passes only if that is at most the median
    // read.
    const double perReport = wall / kReports;
    const double r = median(reads);
    row("Reports, 20-member data set, data changes one by one (" + std::to_string(kReports) +
            "): time per report / read round trip",
        formatSeconds(perReport) + " (" + std::to_string(static_cast<int>(kReports / wall)) + " reports/s, CPU " +
            formatSeconds(cpu / kReports) + " per report)",
        "read " + formatSeconds(r), perReport / r, "×", "≤ 1×", perReport <= r);
    return true;
}

// A getNameList answer of the demo model's names that fills a 64 KB PDU.
mms::Bytes nameListAnswer(std::size_t& names) {
    auto model = bench::regroupedDemoDirectory(1, 1);
    const auto all = model->variableNames("LD01");
    mms::GetNameListResponse response;
    response.moreFollows = true;
    std::size_t size = 0;
    for (std::size_t i = 0; size < 64000; ++i) {
        const std::string& name = all[i % all.size()];
        response.identifiers.push_back(name);
        if (i >= all.size()) response.identifiers.back().append("x").append(std::to_string(i));
        size += response.identifiers.back().size() + 2;
    }
    names = response.identifiers.size();
    return mms::encodeGetNameListResponse(1, response);
}

// The client's receive path of one answer, as Connection::processFrames and the directory fetch
// take it: TPKT frames of 8192-byte TPDUs (viewed in the framer's buffer), reassembly, session
// and presentation (the MMS PDU viewed where it lies), the MMS envelope, the name list appended
// to the directory's storage.
int decode(int iterations) {
    std::size_t count = 0;
    const mms::Bytes pdu = nameListAnswer(count);
    mms::Bytes wire;
    // The whole answer as it arrives: the PDU in user data, split into 8192-byte TPDUs, with the
    // TPKTs laid end to end.
    for (const auto& tpkt : iso::encodeDataTpkts(iso::encodeUserData(pdu), 8192)) {
        wire.insert(wire.end(), tpkt.begin(), tpkt.end());
    }
    std::size_t decoded = 0;
    for (int i = 0; i < iterations; ++i) {
        // A fresh framer, reassembler and list each iteration, so every iteration decodes one
        // answer from scratch.
        iso::TpktFramer framer(65535);
        iso::CotpReassembler reassembler(65000 + 4096);
        mms::NameList directory;
        // The wire is fed in 16384-byte slices (the last one shorter), and every frame the framer
        // yields is taken after each slice.
        for (std::size_t at = 0; at < wire.size(); at += 16384) {
            framer.feed(mms::ByteView(wire.data() + at, std::min<std::size_t>(16384, wire.size() - at)));
            mms::ByteView tpdu;
            while (framer.next(tpdu) == iso::TpktFramer::Result::Frame) {
                const auto cotp = iso::decodeCotp(tpdu);
                // A malformed TPDU or a rejected fragment ends the run with exit code 1.
                if (!cotp || !reassembler.add(*cotp)) return 1;
                // Fragments accumulate until the last one completes the TSDU.
                if (!reassembler.complete()) continue;
                const auto data = iso::viewUserData(reassembler.tsdu());
                const auto envelope = data ? mms::decodePdu(data->mmsPdu) : std::nullopt;
                bool more = true;
                if (!envelope || !mms::appendGetNameListResponse(envelope->serviceElement, directory, more)) return 1;
            }
        }
        decoded += directory.size();
    }
    std::printf("%zu names of %zu bytes per answer, %zu decoded\n", count, wire.size(), decoded);
    // Succeeds only if every iteration decoded every name of the answer.
    return decoded == count * static_cast<std::size_t>(iterations) ? 0 : 1;
}

// What the browser does on Connect: the association, the device list (the whole name directory
// fetched), then each device's node list.
int discover(int iterations, int port) {
    // A port outside 1 to 65535 exits with 2, the usage error code.
    if (port <= 0 || port > 65535) return 2;
    Seen seen;
    for (int i = 0; i < iterations; ++i) {
        // seen is cleared by each call, so the count printed is that of the last discovery.
        if (!discoverOnce(static_cast<std::uint16_t>(port), DirectoryFetch::Pipelined, &seen)) return 1;
    }
    std::printf("%zu devices per discovery\n", seen.empty() ? 0 : seen.front().size());
    return 0;
}

}  // namespace

// Tool modes match on exact argument counts and the first word; anything else must be a list of
// known table names.
int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "decode") == 0) return decode(std::atoi(argv[2]));
    if (argc == 4 && std::strcmp(argv[1], "discover") == 0) return discover(std::atoi(argv[2]), std::atoi(argv[3]));
    if (argc == 2 && std::strcmp(argv[1], "serve-files") == 0) return bench::serveFiles();
    if (argc == 4 && std::strcmp(argv[1], "fetch") == 0)
        return bench::fetchFile(std::atoi(argv[2]), std::atoi(argv[3]));
    // With no arguments, every table is run.
    bool all = argc == 1;
    bool ok = true;
    for (int i = 1; i < argc; ++i) {
        static const char* const known[] = {"discovery", "types", "roundtrip", "reports", "controls", "files"};
        if (std::none_of(std::begin(known), std::end(known),
                         [&](const char* k) { return std::strcmp(argv[i], k) == 0; })) {
            std::fprintf(
                stderr,
                "usage: relvaro-bench [discovery] [types] [roundtrip] [reports] [controls] [files] | decode N | "
                "discover N PORT | serve-files | fetch PORT N\n");
            return 2;
        }
    }
    auto wants = [&](const char* what) {
        if (all) return true;
        for (int i = 1; i < argc; ++i) {
            if (std::strcmp(argv[i], what) == 0) return true;
        }
        return false;
    };
    if (wants("discovery")) {
        // The call comes before && ok, so every measurement runs even after an earlier one has
        // failed.
        ok = discovery({"20 LDs regrouped from the demo IED", bench::regroupedDemoDirectory(20, 50000)}) && ok;
        ok = discovery({"demo IED --scale 14", demo::makeDemoIed(14)}) && ok;
    }
    if (wants("types")) ok = typedDiscovery() && ok;
    if (wants("roundtrip")) ok = roundTrip() && ok;
    if (wants("reports")) ok = reportThroughput() && ok;
    if (wants("controls")) ok = bench::controlRoundTrips() && ok;
    if (wants("files")) ok = bench::fileTransfer() && ok;
    if (!ok) std::fprintf(stderr, "relvaro-bench: a measurement failed\n");
    return ok ? 0 : 1;
}
