// Resource identifiers of the Relvaro window: dialogs, menus, commands, controls, strings.
#pragma once

// Dialogs
#define IDD_ABOUTBOX 100
#define IDD_MAIN_DIALOG 102
#define IDD_WRITE_VALUE 134

// Icon and menus
#define IDR_MAINFRAME 128
#define IDR_POPUP_ZH 130
#define IDR_POPUP_EN 131

// Strings
#define IDS_ABOUTBOX 101

// System-menu command of the about box (low four bits clear)
#define IDM_ABOUTBOX 0x0010

// Standard push buttons
#define IDOK 1
#define IDCANCEL 2

// Controls of the main window
#define IDC_DATA_TREE 1000
#define IDC_MODEL_TREE 1001
#define IDC_SERVER_ADDR 1002
#define IDC_CONNECT 1003
#define IDC_STATUS 1004
#define IDC_LANGUAGE 1005

// Controls of the write-value dialog
#define IDC_NEW_VALUE 1022

// Commands of the data tree's context menu
#define ID_COPY_NAME_ZH 32771
#define ID_WRITE_VALUE_ZH 32772
#define ID_WRITE_VALUE_EN 32773
#define ID_COPY_NAME_EN 32774

// The control without an ID
#define IDC_STATIC (-1)
