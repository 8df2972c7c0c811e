// Secrets: wiping and comparing.
#include "iec61850/iso/authentication.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>

#if defined(__linux__)
#include <sys/prctl.h>
#endif
#if !defined(_WIN32)
#include <sys/resource.h>
#endif

namespace relvaro::iso {

void wipe(Bytes& octets) {
    volatile std::uint8_t* p = octets.data();
    for (std::size_t i = 0; i < octets.size(); ++i) p[i] = 0;
    octets.clear();
}

Secret::Secret(ByteView octets) : octets_(octets.begin(), octets.end()) {}

Secret::Secret(std::string_view text) : octets_(text.begin(), text.end()) {}

Secret::Secret(const Secret& other) : octets_(other.octets_) {}

Secret& Secret::operator=(const Secret& other) {
    if (this != &other) {
        wipe(octets_);
        octets_ = other.octets_;
    }
    return *this;
}

Secret::Secret(Secret&& other) noexcept : octets_(std::move(other.octets_)) {}

Secret& Secret::operator=(Secret&& other) noexcept {
    if (this != &other) {
        wipe(octets_);
        octets_ = std::move(other.octets_);
    }
    return *this;
}

Secret::~Secret() { wipe(octets_); }

Secret readSecretFile(const std::filesystem::path& path) {
    // Anything past the first line is not read: a password file holds one line.
    constexpr std::size_t kMaxLine = 4096;
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read the password file " + path.string());
    Bytes line;
    line.reserve(kMaxLine + 1);  // no reallocation leaves copies behind
    char c = 0;
    while (line.size() <= kMaxLine && in.get(c) && c != '\n') line.push_back(static_cast<std::uint8_t>(c));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const bool tooLong = line.size() > kMaxLine;
    const bool empty = line.empty();
    Secret secret(line);
    wipe(line);
    if (tooLong) throw std::runtime_error("the first line of the password file " + path.string() + " is too long");
    if (empty) throw std::runtime_error("the password file " + path.string() + " holds no password");
    return secret;
}

void keepOutOfCoreDumps() {
#if defined(__linux__)
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
#endif
#if !defined(_WIN32)
    const rlimit none{0, 0};
    setrlimit(RLIMIT_CORE, &none);
#endif
}

bool sameSecret(ByteView expected, ByteView offered) {
    // The loop runs over the offered octets, whose length the peer knows anyway; every octet is
    // compared, and the expected length only enters through the final difference.
    unsigned difference = expected.size() == offered.size() ? 0u : 1u;
    for (std::size_t i = 0; i < offered.size(); ++i) {
        const std::uint8_t want = expected.empty() ? 0 : expected[i % expected.size()];
        difference |= static_cast<unsigned>(want ^ offered[i]);
    }
    return difference == 0 && !expected.empty();
}

}  // namespace relvaro::iso
