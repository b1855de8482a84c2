// Resource identifiers of Velmarik.ocx, shared by velmarik.rc and the code that loads them.
#pragma once

#define IDS_VELMARIK 1
#define IDS_VELMARIK_PPG 2
#define IDS_VELMARIK_PPG_CAPTION 200

#define IDB_VELMARIK 1
#define IDI_ABOUTDLL 1
#define IDD_ABOUTBOX_VELMARIK 1
#define IDD_PROPPAGE_VELMARIK 200
#define IDC_INOUT_LIST 201

#define IDR_TYPELIB 1
