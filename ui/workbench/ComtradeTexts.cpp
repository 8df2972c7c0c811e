/*
 * Holds each COMTRADE plot text as a Chinese and English pair, matching the header's declarations,
 * for Txt() to pick from. The summary, refusal and export-failure texts carry numbered %n places
 * that callers fill with arg(), and both languages keep the same numbers.
 */
#include "ui/workbench/ComtradeTexts.h"

namespace workbench {

const TextPair TX_CT_RESET_ZOOM = {"复位缩放", "Reset zoom"};
const TextPair TX_CT_EXPORT_CSV = {"导出 CSV…", "Export CSV…"};
const TextPair TX_CT_CSV_FILES = {"CSV 文件 (*.csv)", "CSV files (*.csv)"};
const TextPair TX_CT_TIME_BASE = {"时间:", "Time:"};
const TextPair TX_CT_AFTER_TRIGGER = {"相对触发 (ms)", "After trigger (ms)"};
const TextPair TX_CT_ABSOLUTE = {"绝对时间", "Absolute"};
const TextPair TX_CT_AXIS_AFTER_TRIGGER = {"触发后时间 (ms)", "Time after trigger (ms)"};
const TextPair TX_CT_AXIS_ABSOLUTE = {"时间 (录波器时钟)", "Time (recorder's clock)"};
const TextPair TX_CT_TRIGGER = {"触发", "Trigger"};
const TextPair TX_CT_NONE = {"未打开录波文件", "No record open"};
// The Chinese text puts the counts in the same numbered places as the English, so one chain of
// arg() calls fills either language.
const TextPair TX_CT_SUMMARY = {"%1 / %2:%3 个模拟通道,%4 个开关量通道,%5 个采样点,触发时刻 %6",
                                "%1 / %2: %3 analogue, %4 digital channels, %5 samples, trigger at %6"};
const TextPair TX_CT_REFUSED = {"无法读取录波:%1", "Record refused: %1"};
const TextPair TX_CT_EXPORT_FAILED = {"无法写入 %1", "Cannot write %1"};
const TextPair TX_CT_HINT = {"滚轮缩放时间,拖动平移", "Wheel zooms the time, dragging pans"};

}  // namespace workbench
