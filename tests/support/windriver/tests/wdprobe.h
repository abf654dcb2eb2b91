// Resource ids shared by wdprobe.rc and wdprobe.cpp.
#pragma once
#define IDD_PROBE 100
#define IDC_PROBE_TEXT 1003
#define IDC_PROBE_BAR 1001
#define IDC_PROBE_STATUS 1002
