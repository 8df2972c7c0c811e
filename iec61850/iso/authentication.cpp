// Secrets: wiping and comparing.
#include "iec61850/iso/authentication.h"

#include <algorithm>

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
