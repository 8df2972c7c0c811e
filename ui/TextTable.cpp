/*
 * Defines the window's text pairs, the process-wide language index and the lookups that turn a
 * pair into a QString. The build stops unless the three vendor macros are defined; they are
 * spliced into the title prefix by literal concatenation.
 */
#include "ui/TextTable.h"

#include <cstdio>

#ifndef VENDOR_NAME_ZH
#error "VENDOR_NAME_ZH is set at build time"
#endif
#ifndef VENDOR_NAME_EN
#error "VENDOR_NAME_EN is set at build time"
#endif
#ifndef VENDOR_WEB_ADDRESS
#error "VENDOR_WEB_ADDRESS is set at build time"
#endif

// The compile date of this translation unit, the same in both the title and BuildDate.
#define BUILD_DATE __DATE__

const TextPair TXT_REMOTE_SERVER = {"远程服务器:", "Remote Server:"};
const TextPair TXT_CONNECT = {"连接", "Connect"};
const TextPair TXT_STOP = {"停止", "Stop"};
const TextPair TXT_CONNECT_FAILED = {"连接服务器失败", "conn server failed ..."};
const TextPair TXT_LANGUAGE = {"中文", "English"};
const TextPair TXT_TITLE_PREFIX = {"Relvaro[" VENDOR_NAME_ZH "][" VENDOR_WEB_ADDRESS "][",
                                   "Relvaro[" VENDOR_NAME_EN "][" VENDOR_WEB_ADDRESS "]["};
const TextPair TXT_WRITE_VALUE_CAPTION = {"写值", "Wrtie Value"};
const TextPair TXT_NEW_VALUE = {"新值", "New Value"};

int g_langIndex = 0;

// Any index other than 0 picks English, so an out-of-range index never reads past the pair.
QString Txt(const TextPair& pair, int langIndex) { return QString::fromUtf8(pair[langIndex == 0 ? 0 : 1]); }

QString Txt(const TextPair& pair) { return Txt(pair, g_langIndex); }

const char* BuildDate() { return BUILD_DATE; }

QString BuildWindowTitle() {
    char stamp[260] = {};
    // snprintf cuts the stamp to fit the buffer instead of overrunning it.
    std::snprintf(stamp, sizeof stamp, " Build: %s(MBCS)", BUILD_DATE);
    return Txt(TXT_TITLE_PREFIX) + QString::fromUtf8(stamp) + QStringLiteral("]");
}
