// The node's info topic and its times.
#include "tools/mqtt/node_info.h"

#include <ctime>

namespace velmarik::mqtt {

std::string IsoTime(std::chrono::system_clock::time_point time) {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
    const std::time_t nSeconds = static_cast<std::time_t>(ms / 1000);
    std::tm utc{};
    gmtime_r(&nSeconds, &utc);
    char szText[64];  // room for any int the format may print, as -Wformat-truncation asks
    std::snprintf(szText, sizeof szText, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                  static_cast<int>(ms % 1000));
    return szText;
}

std::string IsoTimeNow() {
    return IsoTime(std::chrono::system_clock::now());
}

std::string WithTime(const std::string& strJson, const std::string& strTime) {
    if (strJson.size() < 2 || strJson.front() != '{' || strJson.back() != '}') {
        return strJson;
    }
    std::string strStamped = strJson;
    strStamped.pop_back();
    strStamped += std::string(strJson.size() > 2 ? "," : "") + "\"time\":\"" + strTime + "\"}";
    return strStamped;
}

std::string NodeInfoJson(const NodeInfoSettings& settings, const std::string& strNode,
                         const LineSnapshot& lines) {
    remote::Json adapters = remote::Json::array();
    for (std::int32_t nLine = 0; nLine < LINE_COUNT; ++nLine) {
        const LineState& state = lines[static_cast<std::size_t>(nLine)];
        if (state.bPresent) {
            adapters.push_back(
                {{"line", nLine}, {"device", state.strDevice}, {"serialNo", state.strSerialNo}});
        }
    }
    return remote::Dump(remote::Json{{"version", settings.strVersion},
                                     {"host", settings.strHost},
                                     {"node", strNode},
                                     {"started", settings.strStarted},
                                     {"lines", LINE_COUNT},
                                     {"adapters", std::move(adapters)},
                                     {"options", settings.options}});
}

void CNodeInfo::SessionStarted(const LineSnapshot& lines) {
    std::lock_guard lock(m_mutex);
    m_lines = lines;
    Publish(true);
}

void CNodeInfo::LineChanged(std::int32_t nLine, const LineState& state) {
    if (nLine < 0 || nLine >= LINE_COUNT) {
        return;
    }
    std::lock_guard lock(m_mutex);
    m_lines[static_cast<std::size_t>(nLine)] = state;
    Publish(false);
}

// Only what the info shows decides whether it changed: a ring is no news to it.
void CNodeInfo::Publish(bool bAlways) {
    std::string strJson = NodeInfoJson(m_settings, m_topics.strNode, m_lines);
    if (!bAlways && strJson == m_strPublished) {
        return;
    }
    m_link.PublishState(m_topics.Info(), strJson);
    m_strPublished = std::move(strJson);
}

}  // namespace velmarik::mqtt
