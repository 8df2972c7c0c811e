// The few things tests do that Windows and POSIX spell differently: a closed port, the thread
// count, the code page, the environment and the time zone.
#pragma once

namespace relvaro::test {

// A loopback port on which nobody listens: bound by the system's choice, read back, closed again.
int closedLoopbackPort();

// Threads of this process now.
int threadCount();

// The process's ANSI code page on Windows; 0 elsewhere.
unsigned ansiCodePage();

// Sets an environment variable of the process; nullptr removes it.
void setEnvironment(const char* name, const char* value);

// Makes the C runtime's local time follow TZ ("UTC0", "CST-8", "EST5"), or the system's zone
// when tz is nullptr.
void setTimeZone(const char* tz);

}  // namespace relvaro::test
