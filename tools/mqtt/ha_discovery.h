// Home Assistant's MQTT discovery: each line a device of its own (via the PC's device), with its
// entities read from the line's retained state and, with --allow-calls, the command topics. One
// device message per device (PREFIX/device/ID/config) or, for hubs older than that, one message
// per entity. Retained; taken back only by velmarik mqtt --ha-remove.
#pragma once

#include <bitset>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tools/mqtt/broker_link.h"
#include "tools/mqtt/line_states.h"
#include "tools/mqtt/node_info.h"

namespace velmarik::mqtt {

inline constexpr const char* HA_DEFAULT_PREFIX = "homeassistant";

struct HaSettings {
    std::string strPrefix = HA_DEFAULT_PREFIX;
    bool bLegacy = false;    // one config per entity
    bool bCommands = false;  // --allow-calls: dial, hang up, mute, hold
    std::string strVersion;
};

struct HaMessage {
    std::string strTopic;
    std::string strPayload;
};

// Identifiers are made of the node's name and the line only, so they stay what they were over
// restarts, replugs and another adapter on the line: velmarik_NODE (the PC) and
// velmarik_NODE_lineN, a '.' in the node's name written '_'.
std::string HaNodeId(const NodeTopics& topics);
std::string HaLineId(const NodeTopics& topics, std::int32_t nLine);

// The configs of the PC's device and of one line's, as they are announced.
std::vector<HaMessage> HaNodeConfigs(const HaSettings& settings, const NodeTopics& topics);
std::vector<HaMessage> HaLineConfigs(const HaSettings& settings, const NodeTopics& topics,
                                     std::int32_t nLine);
// Every topic a node of this name may have announced on, in either format, with or without the
// commands: --ha-remove clears each of them.
std::vector<std::string> HaAllConfigTopics(const std::string& strPrefix, const NodeTopics& topics);

// The hub's own status topic: "online" when it (re)starts and wants the configs again.
std::string HaStatusTopic(const std::string& strPrefix);
// A topic under the discovery prefix, where only nodes announce.
bool IsHaTopic(const std::string& strPrefix, std::string_view topic);

// Announces the lines this node has had an adapter on, and says which have one now
// (PREFIX/NODE/line/N/availability online or offline). Any thread.
class CHaDiscovery {
  public:
    CHaDiscovery(HaSettings settings, NodeTopics topics, CBrokerLink& link)
        : m_settings(std::move(settings)), m_topics(std::move(topics)), m_link(link) {}

    // A session began, or the hub came back: everything again.
    void Announce(const LineSnapshot& lines);
    void LineChanged(std::int32_t nLine, const LineState& state);

  private:
    // With the lock held.
    void AnnounceLine(std::int32_t nLine);
    void PublishAvailability(std::int32_t nLine, bool bPresent);

    const HaSettings m_settings;
    const NodeTopics m_topics;
    CBrokerLink& m_link;
    std::mutex m_mutex;
    std::bitset<LINE_COUNT> m_announced;
    std::bitset<LINE_COUNT> m_present;
};

}  // namespace velmarik::mqtt
