// IDispatch over the control's dispatch table: names to DISPIDs, and each call's arguments
// coerced to their declared types, the handler run and its result given back as declared.
#pragma once

#include <functional>
#include <span>

#include "control/velmarik_dispatch.h"
#include "server/win32/com_sdk.h"

namespace velmarik {

// GetIDsOfNames: rgszNames[0] a method, any further names its parameters (their positions),
// compared without regard to case as automation names are. DISP_E_UNKNOWNNAME, with
// DISPID_UNKNOWN in place, when any is unknown.
HRESULT GetDispatchIds(std::span<const MethodInfo> methods, LPOLESTR* rgszNames, UINT cNames,
                       DISPID* rgDispId);

// Runs a method for a host's Invoke. Each argument is taken out of a by-reference variant and
// changed to its parameter's type (VariantChangeType); a BstrRef parameter takes the host's
// VT_BYREF|VT_BSTR or VT_BYREF|VT_VARIANT and gets the handler's text back, byte by byte.
// Positional and named arguments are both taken; every parameter must be given. The result
// goes to pVarResult (when given) as VT_I2, VT_I4 or VT_EMPTY. *puArgErr names the argument
// (its index in rgvarg) that could not be coerced.
using DispatchRunner = std::function<DispatchResult(std::span<DispatchArg> args)>;
HRESULT InvokeDispatchMethod(const MethodInfo& method, WORD wFlags, DISPPARAMS* pDispParams,
                             VARIANT* pVarResult, UINT* puArgErr, const DispatchRunner& run);

}  // namespace velmarik
