// What fleet tools read of a node: PREFIX/NODE/info (retained) with the version, the host, the
// adapters and their serial numbers, the lines and the options that matter, and the ISO 8601
// times the node's messages carry.
#pragma once

#include <array>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>

#include "tools/mqtt/broker_link.h"
#include "tools/mqtt/line_states.h"
#include "tools/remote/bridge_protocol.h"

namespace velmarik::mqtt {

// 2027-01-04T13:17:41.123Z: UTC, to the millisecond.
std::string IsoTime(std::chrono::system_clock::time_point time);
std::string IsoTimeNow();

// {"event":…} as {"event":…,"time":"…"}: the time goes last, so that what a reader matched on
// before still leads. A text that is no JSON object is left as it is.
std::string WithTime(const std::string& strJson, const std::string& strTime);

struct NodeInfoSettings {
    std::string strVersion;
    std::string strHost;
    std::string strStarted;  // IsoTime of the node's start
    remote::Json options;    // the options that matter to a fleet tool
};

using LineSnapshot = std::array<LineState, LINE_COUNT>;

// {"version":…,"host":…,"node":…,"started":…,"lines":8,"adapters":[{"line":0,"device":…,
// "serialNo":…},…],"options":{…}}
std::string NodeInfoJson(const NodeInfoSettings& settings, const std::string& strNode,
                         const LineSnapshot& lines);

// Publishes the info at each session and whenever an adapter comes, goes or tells its serial
// number. Any thread.
class CNodeInfo {
  public:
    CNodeInfo(NodeInfoSettings settings, NodeTopics topics, CBrokerLink& link)
        : m_settings(std::move(settings)), m_topics(std::move(topics)), m_link(link) {}

    void SessionStarted(const LineSnapshot& lines);
    void LineChanged(std::int32_t nLine, const LineState& state);

  private:
    // With the lock held.
    void Publish(bool bAlways);

    const NodeInfoSettings m_settings;
    const NodeTopics m_topics;
    CBrokerLink& m_link;
    std::mutex m_mutex;
    LineSnapshot m_lines{};
    std::string m_strPublished;
};

}  // namespace velmarik::mqtt
