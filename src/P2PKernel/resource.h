#ifndef P2PKERNEL_RESOURCE_H_
#define P2PKERNEL_RESOURCE_H_

// Resource identifiers shared by both programs.
#define IDS_APP_TITLE 103
#define IDD_ABOUTBOX 103
#define IDM_ABOUT 104
#define IDM_EXIT 105
#define IDI_MAIN_ICON 107
#define IDI_SMALL_ICON 108
#define IDC_MAIN 109
#define IDI_ABOUT_ICON 128

#ifndef IDC_STATIC
#define IDC_STATIC (-1)
#endif

#endif  // P2PKERNEL_RESOURCE_H_
