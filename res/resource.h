#pragma once

// Numbers of the program's resources, controls and commands.

#define IDD_ABOUTBOX 100
#define IDS_ABOUTBOX 101
#define IDD_MAIN_DIALOG 102
#define IDR_MAINFRAME 128
#define IDM_ABOUTBOX 0x0010

#define IDC_PROGRESS 1000
#define IDC_STATUS 1001
#define IDC_INPUT_FILE 1002
#define IDC_COMPRESS 1003
#define IDC_DECOMPRESS 1004
#define IDC_BROWSE 1005
#define IDC_REMOVE_ZEROS 1006
#define IDC_STATIC (-1)
