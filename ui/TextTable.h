// The window's language-dependent texts: pairs of a Chinese and an English text, and the
// process-wide language index that picks the member in force.
#pragma once

#include <array>

#include <QString>

// Element 0 Chinese, element 1 English; UTF-8 literals.
using TextPair = std::array<const char*, 2>;

extern const TextPair TXT_REMOTE_SERVER;
extern const TextPair TXT_CONNECT;
extern const TextPair TXT_STOP;
extern const TextPair TXT_CONNECT_FAILED;
extern const TextPair TXT_LANGUAGE;
extern const TextPair TXT_TITLE_PREFIX;
extern const TextPair TXT_WRITE_VALUE_CAPTION;
extern const TextPair TXT_NEW_VALUE;

// 0 Chinese (at every start), 1 English. Written only by the language button.
extern int g_langIndex;

// The member of pair in the language in force.
QString Txt(const TextPair& pair);
// The member of pair with the given index.
QString Txt(const TextPair& pair, int langIndex);

// The build date as the compiler writes it, e.g. "Sep  2 2024".
const char* BuildDate();

// "Relvaro[maker][web][ Build: <date>(MBCS)]" in the language in force.
QString BuildWindowTitle();
