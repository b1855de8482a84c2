// velmarik demo: a call from the first ring to the hang-up on a simulated adapter, with a short
// recording, each step announced as it happens.
#pragma once

#include <string>

#include "tools/core/interrupt.h"
#include "tools/core/tool_output.h"
#include "velmarik/velmarik.h"

namespace velmarik::tool {

// The control must have simulated adapters and none plugged in. strFileName names the WAV file
// as StartRecordFile takes it (a relative name goes under the record directory). 0 when every
// step did what it should, 1 otherwise; 128 + the signal (130, 143) when interrupted.
int RunDemo(CVelmarikControl& control, CToolOutput& output, CInterrupt& interrupt,
            const std::string& strFileName);

}  // namespace velmarik::tool
