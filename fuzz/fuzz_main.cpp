// libFuzzer entry point of one target; RELVARO_FUZZ_TARGET names it (see fuzz_targets.h).
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fuzz/fuzz_targets.h"

namespace {

// Looks the target up once, on the first call, through a function-local static. The first entry of
// kTargets whose name equals RELVARO_FUZZ_TARGET wins, and an unknown name aborts.
const relvaro::fuzz::Target& target() {
    static const relvaro::fuzz::Target* const found = [] {
        for (const auto& t : relvaro::fuzz::kTargets)
            if (std::strcmp(t.name, RELVARO_FUZZ_TARGET) == 0) return &t;
        std::fprintf(stderr, "no fuzz target %s\n", RELVARO_FUZZ_TARGET);
        std::abort();
    }();
    return *found;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A broken invariant aborts, so libFuzzer reports it as a crash and keeps the input.
    if (const char* broken = target().run(relvaro::fuzz::ByteView(data, size))) {
        std::fprintf(stderr, "%s: broken invariant: %s\n", RELVARO_FUZZ_TARGET, broken);
        std::abort();
    }
    return 0;
}
