// Resource ids shared by wdprobe.rc and wdprobe.cpp.
#pragma once
#define IDD_PROBE 100
#define IDC_PROBE_TEXT 1003
#define IDC_PROBE_BAR 1001
#define IDC_PROBE_STATUS 1002
#define IDD_FORM 101
#define IDC_FORM_NAME 1152
#define IDC_FORM_REMEMBER 1200
