// What the benchmarks serve, and what they measure it against.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "iec61850/server/served_model.h"
#include "tools/relvaro-ied/demo_model.h"

namespace relvaro::bench {

// The demo IED's names regrouped into `devices` logical devices "LD01", "LD02", ...: the demo
// model is scaled until it has at least minNames names; its logical devices are dealt out in
// turn, and each one's logical nodes get a prefix of their own ("P07PTOC1$ST$Op$general"), so
// that the devices are large (several pieces of name list each) and every name stays unique.
std::shared_ptr<server::NameListModel> regroupedDemoDirectory(int devices, std::size_t minNames);

// The whole name directory of a served model, in server order.
struct DirectoryShape {
    std::size_t devices = 0;
    std::size_t names = 0;
    int devicePieces = 0;                // getNameList answers for the domain list
    std::vector<int> piecesPerDevice;    // getNameList answers for each device, in order
    std::size_t largestAnswerBytes = 0;  // of any getNameList answer
};

// Counts the pieces the server at 127.0.0.1:port answers, asking one piece at a time.
// False when the server cannot be reached.
bool probeDirectory(std::uint16_t port, DirectoryShape& shape);

// Round trips of one discovery (association, domain list, all name lists):
//   sequential: one request at a time;
//   floor: with `outstanding` requests at once, the devices' name lists in waves of that many,
//          each device's continuations in order (a wave costs its longest device).
int sequentialRoundTrips(const DirectoryShape& shape);
int floorRoundTrips(const DirectoryShape& shape, int outstanding);

}  // namespace relvaro::bench
