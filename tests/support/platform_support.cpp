/*
 * Puts the platform calls behind the header's helpers, choosing the Windows or POSIX call at
 * compile time; none of them keeps state of its own.
 */
#include "tests/support/platform_support.h"

#include <cstdlib>
#include <ctime>

#include <asio/ip/tcp.hpp>

#ifdef _WIN32
#include <tlhelp32.h>
#include <windows.h>
#else
#include <dirent.h>
#endif

namespace relvaro::test {

int closedLoopbackPort() {
    asio::io_context io;
    asio::ip::tcp::acceptor acceptor(io, asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    // Binding to port 0 lets the system pick an unused port; the acceptor's destructor closes it
    // when the function returns.
    return acceptor.local_endpoint().port();  // closed as the acceptor goes
}

int threadCount() {
    int count = 0;
#ifdef _WIN32
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    // A failed snapshot gives 0. The snapshot lists the threads of every process, so each entry is
    // filtered by its owner.
    if (snapshot == INVALID_HANDLE_VALUE) return 0;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
        if (entry.th32OwnerProcessID == GetCurrentProcessId()) ++count;
    CloseHandle(snapshot);
#else
    // Each entry of /proc/self/task is one thread; the names starting with '.' are the directory's
    // own entries. A directory that cannot be opened gives 0.
    if (DIR* dir = opendir("/proc/self/task")) {
        while (const dirent* entry = readdir(dir))
            if (entry->d_name[0] != '.') ++count;
        closedir(dir);
    }
#endif
    return count;
}

unsigned ansiCodePage() {
#ifdef _WIN32
    return GetACP();
#else
    return 0;
#endif
}

void setEnvironment(const char* name, const char* value) {
#ifdef _WIN32
    _putenv_s(name, value != nullptr ? value : "");  // an empty value removes it
#else
    if (value != nullptr)
        setenv(name, value, 1);
    else
        unsetenv(name);
#endif
}

void setTimeZone(const char* tz) {
    setEnvironment("TZ", tz);
#ifdef _WIN32
    // The runtime reads TZ again only when tzset is called, so local-time conversions follow the
    // new zone after this call.
    _tzset();
#else
    tzset();
#endif
}

}  // namespace relvaro::test
