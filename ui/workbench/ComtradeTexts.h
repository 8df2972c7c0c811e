// The COMTRADE plot's language-dependent texts, in the workbench's manner (TextPair, Txt()).
#pragma once

#include "ui/TextTable.h"

namespace workbench {

extern const TextPair TX_CT_RESET_ZOOM;
extern const TextPair TX_CT_EXPORT_CSV;
extern const TextPair TX_CT_CSV_FILES;
extern const TextPair TX_CT_TIME_BASE;      // the combo's label
extern const TextPair TX_CT_AFTER_TRIGGER;  // time base: ms after the trigger
extern const TextPair TX_CT_ABSOLUTE;       // time base: the recorder's clock
extern const TextPair TX_CT_AXIS_AFTER_TRIGGER;
extern const TextPair TX_CT_AXIS_ABSOLUTE;
extern const TextPair TX_CT_TRIGGER;
extern const TextPair TX_CT_NONE;           // nothing opened yet
extern const TextPair TX_CT_SUMMARY;        // %1 station, %2 device, %3 analogue, %4 digital, %5 samples, %6 trigger
extern const TextPair TX_CT_REFUSED;        // %1: the reader's reason
extern const TextPair TX_CT_EXPORT_FAILED;  // %1: path
extern const TextPair TX_CT_HINT;

}  // namespace workbench
