// Rows of the table for the services beyond browsing: controls and file transfer.
#pragma once

namespace relvaro::bench {

// Select-before-operate with enhanced security (select with value, operate, CommandTermination)
// at 0 and 20 ms added round trip, against its floor in round trips.
bool controlRoundTrips();
// A file fetched over the file services against the same bytes over raw TCP, and at 20 ms
// added round trip against its floor in round trips.
bool fileTransfer();

}  // namespace relvaro::bench
