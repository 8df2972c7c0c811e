// Shared helpers of the tests: recorded frames and hex.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace relvaro::test {

std::vector<std::uint8_t> fromHex(std::string_view hex);
std::string toHex(const std::vector<std::uint8_t>& bytes);

// Bytes of one recorded frame, frame its number: the TCP payload for "session" and
// "continuation", the MMS PDU alone for the "*-mms" files of the services' recordings.
std::vector<std::uint8_t> recordedFrame(const std::string& file, int frame);

// The frames of a recording in order: number, direction, and the association ("c1", "c2")
// where a recording has several ("" otherwise).
struct RecordedFrameInfo {
    int number = 0;
    bool fromClient = false;
    std::string association;
};
std::vector<RecordedFrameInfo> recordedFrames(const std::string& file);

}  // namespace relvaro::test
