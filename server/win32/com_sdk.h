// The Windows and OLE headers as the server's files take them: without the macros that would
// rename the control's own MessageBox and DefWindowProc and the platforms' CreateEvent and
// CreateDirectory in every file that sees them.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <ocidl.h>
#include <ole2.h>
#include <olectl.h>
#include <windows.h>

#undef CreateEvent
#undef CreateDirectory
#undef MessageBox
#undef DefWindowProc
