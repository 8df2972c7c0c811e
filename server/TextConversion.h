// Text conversion between the server's strings, which are UTF-8, and the browser's 8-bit text:
// the ANSI code page on Windows, UTF-8 elsewhere (Qt reads a process's 8-bit text as UTF-8
// there, whatever the locale).
//
// None of these functions reports an error: malformed UTF-8 becomes the replacement character
// U+FFFD, and a character the target cannot hold becomes the target's default character ('?').
// ASCII passes through unchanged. Input ends at its first zero byte (or zero wide character).
#pragma once

#include <string>

// UTF-8 to wide text (UTF-16 on Windows, UTF-32 elsewhere).
std::wstring Utf8ToWide(const std::string& utf8);

// Wide text to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string WideToUtf8(const std::wstring& wide);

// Wide text to the process's 8-bit text encoding: the ANSI code page on Windows, UTF-8 elsewhere.
std::string WideToAnsi(const std::wstring& wide);

// WideToAnsi(Utf8ToWide(utf8)).
std::string Utf8ToAnsi(const std::string& utf8);

// The browser's 8-bit text to UTF-8 (on Windows from the ANSI code page; elsewhere the text is
// UTF-8 already and passes unchanged).
std::string AnsiToUtf8(const std::string& ansi);

#ifdef _WIN32
// Wide text to an explicit code page (936 for simplified Chinese), and back.
std::string WideToCodePage(const std::wstring& wide, unsigned int codePage);
std::wstring CodePageToWide(const std::string& text, unsigned int codePage);
#endif
