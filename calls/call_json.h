// A call record as JSON, the same object everywhere a record leaves the process: the tool's
// output, the broker, the web console, hooks. Field names as the record's.
#pragma once

#include <nlohmann/json.hpp>

#include "calls/call_record.h"

namespace velmarik::calls {

// Times as "2027-01-04T12:31:05.123Z" (null before they came); the fields in the record's order.
nlohmann::ordered_json CallRecordJson(const CallRecord& record);

}  // namespace velmarik::calls
