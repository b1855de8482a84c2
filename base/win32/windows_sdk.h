// The Windows headers as the platform files take them: without the macros that would rename the
// platform interfaces' own CreateEvent and CreateDirectory in every file that sees them.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#undef CreateEvent
#undef CreateDirectory
