// ACSE authentication (ISO 8650): the password mechanism of the station-network profile, and
// the care a secret needs on its way through the stack.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>

#include "iec61850/ber/ber.h"

namespace relvaro::iso {

using ber::Bytes;
using ber::ByteView;

// Overwrites octets that held a secret, in a way the compiler may not leave out.
void wipe(Bytes& octets);

// Octets of a secret (a password): wiped when they go, never printed.
class Secret {
public:
    Secret() = default;
    explicit Secret(ByteView octets);
    explicit Secret(std::string_view text);
    Secret(const Secret& other);
    Secret& operator=(const Secret& other);
    Secret(Secret&& other) noexcept;
    Secret& operator=(Secret&& other) noexcept;
    ~Secret();

    ByteView view() const { return octets_; }
    bool empty() const { return octets_.empty(); }

private:
    Bytes octets_;
};

// The first line of a file (without its line end) as a secret: how the programs take a password,
// so that it stands on no command line. Throws std::runtime_error with a reason that never holds
// the file's content; an empty first line is refused.
Secret readSecretFile(const std::filesystem::path& path);

// Keeps this process (which holds a secret) out of core dumps, where the system allows it.
void keepOutOfCoreDumps();

// Whether the offered octets are the expected secret, in a time that does not depend on where
// they first differ nor on the expected secret's length.
bool sameSecret(ByteView expected, ByteView offered);

enum class AuthenticationMechanism {
    None,      // no authentication fields in the AARQ
    Password,  // 2.2.3.1, the value a GraphicString
    Other,     // a mechanism or value form this stack does not speak
};

struct AcseAuthentication {
    AuthenticationMechanism mechanism = AuthenticationMechanism::None;
    Secret value;  // the password, for Password
};

// The acse-service-user diagnostics an AARE gives with its result.
namespace acse_diagnostic {
inline constexpr int kNull = 0;
inline constexpr int kNoReasonGiven = 1;
inline constexpr int kAuthenticationMechanismNotRecognised = 11;
inline constexpr int kAuthenticationFailure = 13;
inline constexpr int kAuthenticationRequired = 14;
}  // namespace acse_diagnostic

// The AARE's result when it refuses.
inline constexpr int kAcseRejectedPermanent = 1;

}  // namespace relvaro::iso
