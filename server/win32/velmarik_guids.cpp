// The one place that defines the GUIDs that velmarik_guids.h declares.
#include "server/win32/com_sdk.h"

// After the system headers, so that only this module's own GUIDs are defined here.
#include <initguid.h>

#include "server/win32/velmarik_guids.h"
