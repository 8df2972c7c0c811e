/*
 * Reads recorded sessions from text files under RELVARO_TEST_DATA_DIR, where each frame is a
 * header line starting "=== frame N " followed by lines of hex, and converts between hex and
 * bytes. recordedFrame gathers one frame's hex and decodes it, while recordedFrames parses only
 * the header lines.
 */
#include "tests/support/test_support.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace relvaro::test {

std::vector<std::uint8_t> fromHex(std::string_view hex) {
    std::vector<std::uint8_t> out;
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    int high = -1;
    for (char c : hex) {
        const int v = nibble(c);
        // Any other character is skipped, so "0a 1B" and "0a1b" both give 0A 1B; a trailing odd
        // digit is dropped.
        if (v < 0) continue;  // spaces and separators
        if (high < 0) {
            high = v;
        } else {
            out.push_back(static_cast<std::uint8_t>(high << 4 | v));
            high = -1;
        }
    }
    return out;
}

std::string toHex(const std::vector<std::uint8_t>& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (auto b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

std::vector<std::uint8_t> recordedFrame(const std::string& file, int frame) {
    std::ifstream in(std::string(RELVARO_TEST_DATA_DIR) + "/" + file + "-frames.txt");
    // The trailing space keeps frame 1 from matching frame 12.
    const std::string header = "=== frame " + std::to_string(frame) + " ";
    std::string line;
    // A frame's hex runs over the lines after its header, up to the next header.
    bool inFrame = false;
    std::string hex;
    while (std::getline(in, line)) {
        if (line.rfind("=== ", 0) == 0) {
            // Once inside the wanted frame, the next header of any kind ends it.
            if (inFrame) break;
            inFrame = line.rfind(header, 0) == 0;
        } else if (inFrame) {
            hex += line;
        }
    }
    // A frame with no hex lines gives an empty vector; a file that cannot be opened reads as empty
    // and throws.
    if (inFrame) return fromHex(hex);
    throw std::runtime_error("no recorded frame " + file + " " + std::to_string(frame));
}

std::vector<RecordedFrameInfo> recordedFrames(const std::string& file) {
    std::ifstream in(std::string(RELVARO_TEST_DATA_DIR) + "/" + file + "-frames.txt");
    std::vector<RecordedFrameInfo> frames;
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("=== frame ", 0) != 0) continue;
        // For example, "=== frame 6 server->client c1" gives number 6, fromClient false and
        // association "c1"; a third field starting with '(' is not taken as an association.
        std::istringstream fields(line.substr(10));
        RecordedFrameInfo frame;
        std::string direction, association;
        fields >> frame.number >> direction >> association;
        frame.fromClient = direction == "client->server";
        if (!association.empty() && association[0] != '(') frame.association = association;
        frames.push_back(frame);
    }
    // A file that cannot be opened or holds no frame headers throws, so a wrong name fails the
    // test instead of giving an empty list.
    if (frames.empty()) throw std::runtime_error("no recorded frames in " + file);
    return frames;
}

}  // namespace relvaro::test
