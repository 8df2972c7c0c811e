// Rows of the table for the services beyond browsing: controls and file transfer.
#pragma once

namespace relvaro::bench {

// Select-before-operate with enhanced security (select with value, operate, CommandTermination)
// at 0 and 20 ms added round trip, against its floor in round trips.
bool controlRoundTrips();
// A file fetched over the file services against the same bytes over raw TCP, and at 20 ms
// added round trip against its floor in round trips.
bool fileTransfer();

// For callgrind, which must see the client alone: serves a folder holding the 8 MiB record on
// 127.0.0.1 (prints "port N"), until stdin ends; and fetches it `times` times from a port,
// counting the octets only (prints "N fetches of B bytes").
int serveFiles();
int fetchFile(int port, int times);

}  // namespace relvaro::bench
