// Resource ids shared by the resource script and the launcher code.
#pragma once

#define IDI_APPLICATION_ICON 1001
#define IDD_PROGRESS 103
#define IDD_LOCATE_RUNTIME 104
#define IDC_PROGRESS_BAR 1001
#define IDC_PROGRESS_STATUS 1002
#define IDC_PROGRESS_TEXT 1003
#define IDC_LOCATE_TEXT 1003
#define IDC_LOCATE_DOWNLOAD 1004
#define IDC_LOCATE_BROWSE 1005
