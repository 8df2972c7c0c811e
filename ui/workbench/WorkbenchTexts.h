// The workbench's language-dependent texts: a table of its own beside the main window's, on the
// same language index (g_langIndex), rendered with Txt().
#pragma once

#include <QString>

#include "iec61850_client.h"
#include "ui/TextTable.h"

namespace workbench {

// The model tree's context menu.
extern const TextPair TX_MENU_VALUES;
extern const TextPair TX_MENU_DATA_SETS;
extern const TextPair TX_MENU_REPORTS;
extern const TextPair TX_MENU_CONTROLS;
extern const TextPair TX_MENU_FILES;

// The window and its tabs.
extern const TextPair TX_WORKBENCH;
extern const TextPair TX_TAB_VALUES;
extern const TextPair TX_TAB_TREND;
extern const TextPair TX_TAB_DATA_SETS;
extern const TextPair TX_TAB_REPORTS;
extern const TextPair TX_TAB_CONTROLS;
extern const TextPair TX_TAB_FILES;

// Shared commands.
extern const TextPair TX_REFRESH;
extern const TextPair TX_AUTO_REFRESH;
extern const TextPair TX_SECONDS;
extern const TextPair TX_CANCEL;
extern const TextPair TX_FILTER;
extern const TextPair TX_ALL;
extern const TextPair TX_ADD_TO_TREND;
extern const TextPair TX_EXPORT_CSV;
extern const TextPair TX_CLEAR;
extern const TextPair TX_PAUSE;
extern const TextPair TX_CSV_FILES;

// Columns.
extern const TextPair TX_COL_REFERENCE;
extern const TextPair TX_COL_FC;
extern const TextPair TX_COL_TYPE;
extern const TextPair TX_COL_VALUE;
extern const TextPair TX_COL_QUALITY;
extern const TextPair TX_COL_TIME;
extern const TextPair TX_COL_REASON;
extern const TextPair TX_COL_RPTID;
extern const TextPair TX_COL_SQNUM;
extern const TextPair TX_COL_ENTRYID;
extern const TextPair TX_COL_MEMBER;

// Status line.
extern const TextPair TX_CONNECTION_LOST;
extern const TextPair TX_WORKING;       // %1: what
extern const TextPair TX_FAILED;        // %1: what, %2: reason
extern const TextPair TX_DONE;          // %1: what
extern const TextPair TX_CANCELLED;     // %1: what
extern const TextPair TX_NOT_WRITABLE;  // %1: reference
extern const TextPair TX_WRITTEN;       // %1: reference, %2: value

// Values tab.
extern const TextPair TX_READING_NODE;  // %1: node
extern const TextPair TX_NODE_READ;     // %1: node, %2: rows
extern const TextPair TX_WRITE_TITLE;
extern const TextPair TX_NEW_VALUE_OF;  // %1: reference

// Trend tab.
extern const TextPair TX_SAMPLE_EVERY;
extern const TextPair TX_RESET_ZOOM;
extern const TextPair TX_REMOVE_SERIES;
extern const TextPair TX_TREND_HINT;

// Data sets tab.
extern const TextPair TX_READ_VALUES;
extern const TextPair TX_NEW_DATA_SET;
extern const TextPair TX_DELETE;
extern const TextPair TX_DELETE_DATA_SET;  // %1: name
extern const TextPair TX_DATA_SET_NAME;
extern const TextPair TX_PERSISTENT;
extern const TextPair TX_ASSOCIATION;
extern const TextPair TX_MEMBERS;
extern const TextPair TX_PICK_MEMBERS;
extern const TextPair TX_DELETABLE;
extern const TextPair TX_FIXED;

// Reports tab.
extern const TextPair TX_READ_BLOCK;
extern const TextPair TX_ENABLE;
extern const TextPair TX_DISABLE;
extern const TextPair TX_GI;
extern const TextPair TX_RESUME;
extern const TextPair TX_TRIGGERS;
extern const TextPair TX_OPTIONS;
extern const TextPair TX_INTEGRITY_MS;
extern const TextPair TX_BUFFER_MS;
extern const TextPair TX_GI_ON_ENABLE;
extern const TextPair TX_REPORT_LOG;
extern const TextPair TX_ROWS_DROPPED;  // %1: count
extern const TextPair TX_REPORTS_SEEN;  // %1: reports, %2: rows

// Controls tab.
extern const TextPair TX_COL_OBJECT;
extern const TextPair TX_COL_CONTROL_MODEL;
extern const TextPair TX_COL_STATE;
extern const TextPair TX_CONTROL_VALUE;
extern const TextPair TX_ON;
extern const TextPair TX_OFF;
extern const TextPair TX_OPEN;
extern const TextPair TX_CLOSE;
extern const TextPair TX_STOP_STEP;
extern const TextPair TX_LOWER;
extern const TextPair TX_HIGHER;
extern const TextPair TX_TEST;
extern const TextPair TX_INTERLOCK_CHECK;
extern const TextPair TX_SYNCHRO_CHECK;
extern const TextPair TX_ORIGINATOR;
extern const TextPair TX_SELECT;
extern const TextPair TX_OPERATE;
extern const TextPair TX_SELECTED_FOR;  // %1: seconds left
extern const TextPair TX_SELECTION_EXPIRED;
extern const TextPair TX_CONTROLS_FOUND;   // %1: node, %2: count
extern const TextPair TX_CONFIRM_OPERATE;  // %1: object
extern const TextPair TX_DONT_ASK_AGAIN;
extern const TextPair TX_BAD_CONTROL_VALUE;     // %1: text
extern const TextPair TX_CONTROL_REFUSED;       // %1: what, %2: error, %3: AddCause, %4: LastApplError's error
extern const TextPair TX_AWAITING_TERMINATION;  // %1: what
extern const TextPair TX_TERMINATION_POSITIVE;
extern const TextPair TX_TERMINATION_NEGATIVE;  // %1: AddCause, %2: error

// Files tab.
extern const TextPair TX_DOWNLOAD;
extern const TextPair TX_DOWNLOADED;   // %1: what, %2: local path
extern const TextPair TX_DELETE_FILE;  // %1: name
extern const TextPair TX_PLOT_RECORD;
extern const TextPair TX_COL_FILE;
extern const TextPair TX_COL_SIZE;
extern const TextPair TX_COL_MODIFIED;
// Server tab.
extern const TextPair TX_MENU_SERVER;
extern const TextPair TX_TAB_SERVER;
extern const TextPair TX_IDENTITY;
extern const TextPair TX_VENDOR;
extern const TextPair TX_MODEL;
extern const TextPair TX_REVISION;
extern const TextPair TX_NEGOTIATED;
extern const TextPair TX_MAX_PDU;
extern const TextPair TX_OUTSTANDING;
extern const TextPair TX_NESTING;
extern const TextPair TX_MMS_VERSION;
extern const TextPair TX_SERVICES;
extern const TextPair TX_PARAMETERS;
extern const TextPair TX_SCL;
extern const TextPair TX_EXPORT_SCL;
extern const TextPair TX_SCL_FILE;
extern const TextPair TX_BROWSE;
extern const TextPair TX_IED;
extern const TextPair TX_CHECK_SCL;
extern const TextPair TX_EXPORT_TEXT;
extern const TextPair TX_EXPORT_JSON;
extern const TextPair TX_SCL_FILES;
extern const TextPair TX_TEXT_FILES;
extern const TextPair TX_JSON_FILES;
extern const TextPair TX_COL_KIND;
extern const TextPair TX_COL_EXPECTED;
extern const TextPair TX_COL_FOUND;
extern const TextPair TX_READING_IDENTITY;
extern const TextPair TX_READING_MODEL;
extern const TextPair TX_EXPORTED;          // %1: file, %2: logical devices, %3: IED name
extern const TextPair TX_CHECKING;          // %1: file
extern const TextPair TX_CHECK_SAME;        // %1: IED name
extern const TextPair TX_CHECK_DIFFERS;     // %1: IED name, %2: count
extern const TextPair TX_FILE_NOT_READ;     // %1: reason
extern const TextPair TX_FILE_NOT_WRITTEN;  // %1: file
extern const TextPair TX_SAVED;             // %1: file

// The reason of a refusal or failure, in words.
QString ErrorText(IedClientError error);
QString AccessErrorText(int dataAccessError);
// Quality's validity and set detail bits, e.g. "good", "invalid: failure, oldData".
QString QualityText(unsigned bits);

}  // namespace workbench
