// The plain command topics a home-automation hub publishes to: PREFIX/NODE/line/N/set/dial with
// the digits, …/set/hook with on (hang up) or off (pick up), …/set/mute and …/set/hold with ON or
// OFF. Each becomes the call a request would make, and then passes the same checks as one.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "tools/mqtt/mqtt_settings.h"
#include "tools/remote/bridge_protocol.h"

namespace velmarik::mqtt {

// A request may carry a "transaction" (a text or a number, as fleet tools send one) that its
// answer echoes, beside MQTT 5's correlation data; null when it has none.
remote::Json TransactionOf(std::string_view request);
// The answer with "transaction" added, when there is one.
std::string WithTransaction(const std::string& strAnswer, const remote::Json& transaction);

// The filter the node subscribes to (with --allow-calls): PREFIX/NODE/line/+/set/+.
std::string CommandFilter(const NodeTopics& topics);

// The call a command message makes, its id the topic below the node ("line/0/set/dial"), or
// why none: a topic or payload this node does not take. The call's arguments have passed the
// method table's checks and the bounds every remote call passes.
std::variant<remote::BridgeCall, remote::BridgeError> CommandCall(const NodeTopics& topics,
                                                                  std::string_view topic,
                                                                  std::string_view payload);

}  // namespace velmarik::mqtt
