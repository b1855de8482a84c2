// The discovery messages, with the hub's abbreviated keys.
#include "tools/mqtt/ha_discovery.h"

#include <algorithm>
#include <array>

#include "tools/core/call_checks.h"
#include "tools/mqtt/line_calls.h"
#include "tools/remote/bridge_protocol.h"

namespace velmarik::mqtt {

namespace {

using remote::Json;

// Describes a node and its phone lines to a home-automation hub in retained config messages. Free
// functions derive ids, topics and JSON from the settings and two entity tables: one message per
// device, or one per entity with bLegacy. CHaDiscovery publishes them through the link; Announce
// sends the whole picture and LineChanged follows one line's presence, both keeping m_present and
// m_announced under m_mutex. A line's config goes out once an adapter has been seen on it, and
// from then on its availability tells whether the adapter is there.
constexpr const char* MAKER = "Velmarik";
constexpr const char* ONLINE = "online";
constexpr const char* OFFLINE = "offline";

// The object text ties a table row to its branch in LineComponent or NodeComponent and ends its
// unique id and legacy topic. A line row without a branch would get only its platform, id and QoS,
// and a changed text is a new entity to the hub.
struct Entity {
    std::string_view object;  // the last part of its unique id
    std::string_view platform;
    bool bCommand = false;  // only with --allow-calls
};

// In the order a hub lists them.
constexpr std::array<Entity, 11> LINE_ENTITIES{{
    {"state", "sensor", false},
    {"off_hook", "binary_sensor", false},
    {"ringing", "binary_sensor", false},
    {"caller_number", "sensor", false},
    {"caller_name", "sensor", false},
    {"last_call_duration", "sensor", false},
    {"call", "event", false},
    {"dial", "text", true},
    {"hang_up", "button", true},
    {"mute", "switch", true},
    {"hold", "switch", true},
}};

// NodeComponent treats every row but status as the version, so a third row needs a branch of its
// own there.
constexpr std::array<Entity, 2> NODE_ENTITIES{{
    {"status", "binary_sensor", false},
    {"version", "sensor", false},
}};

// For "ringing" this gives {{ 'ON' if value_json.ringing else 'OFF' }}. ON and OFF are the hub's
// default payloads for a binary sensor, so those entities name none.
std::string OnOffTemplate(std::string_view key) {
    return "{{ 'ON' if value_json." + std::string(key) + " else 'OFF' }}";
}

// One entity's own keys: what it shows and takes, without the device.
Json LineComponent(const Entity& entity, const NodeTopics& topics, std::int32_t nLine) {
    // Most line entities read this one state message, each picking its own key by template, so one
    // publication updates them together.
    const std::string strState = topics.LineState(nLine);
    Json json{{"p", entity.platform}};
    const std::string_view object = entity.object;
    if (object == "state") {
        json.update({{"name", "State"},
                     {"dev_cla", "enum"},
                     {"ops", Json::array({"idle", "ringing", "off_hook", "held"})},
                     {"stat_t", strState},
                     {"val_tpl", "{{ value_json.phase }}"},
                     {"ic", "mdi:phone-classic"}});
    } else if (object == "off_hook") {
        json.update({{"name", "Off hook"},
                     {"stat_t", strState},
                     {"val_tpl", OnOffTemplate("offHook")},
                     {"ic", "mdi:phone-off"}});
    } else if (object == "ringing") {
        json.update({{"name", "Ringing"},
                     {"stat_t", strState},
                     {"val_tpl", OnOffTemplate("ringing")},
                     {"ic", "mdi:phone-ring"}});
    } else if (object == "caller_number") {
        // The default filter gives an empty text when the state has no callerNumber.
        json.update({{"name", "Caller number"},
                     {"stat_t", strState},
                     {"val_tpl", "{{ value_json.callerNumber | default('') }}"},
                     {"ic", "mdi:phone-incoming"}});
    } else if (object == "caller_name") {
        json.update({{"name", "Caller name"},
                     {"stat_t", strState},
                     {"val_tpl", "{{ value_json.callerName | default('') }}"},
                     {"ic", "mdi:account"}});
    } else if (object == "last_call_duration") {
        json.update({{"name", "Last call duration"},
                     {"dev_cla", "duration"},
                     {"unit_of_meas", "s"},
                     {"stat_t", topics.LineLastCall(nLine)},
                     {"val_tpl", "{{ value_json.duration }}"},
                     {"ic", "mdi:timer-outline"}});
    } else if (object == "call") {
        // An event entity accepts only the types announced for it, so the list is built from the
        // shared table and not written out again.
        Json types = Json::array();
        for (const char* szType : CALL_EVENT_TYPES) {
            types.push_back(szType);
        }
        json.update({{"name", "Call"},
                     {"evt_typ", std::move(types)},
                     {"stat_t", topics.LineEvent(nLine)},
                     {"ic", "mdi:phone-log"}});
    } else if (object == "dial") {
        // The hub refuses text outside this pattern and length before sending it. That is only for
        // its user's sake: CommandCall puts every payload through the method table's checks again.
        json.update({{"name", "Dial"},
                     {"cmd_t", topics.LineCommand(nLine, "dial")},
                     {"ptrn", "[0-9*#Pp]+"},
                     {"min", 1},
                     {"max", tool::MAX_NUMBER_TEXT},
                     {"mode", "text"},
                     {"ic", "mdi:dialpad"}});
    } else if (object == "hang_up") {
        // A press sends "on" in lower case, which the hook command maps to OnHand. CommandCall
        // compares payloads exactly, so "ON" would be refused here, while mute and hold below need
        // the capitals.
        json.update({{"name", "Hang up"},
                     {"cmd_t", topics.LineCommand(nLine, "hook")},
                     {"pl_prs", "on"},
                     {"ic", "mdi:phone-hangup"}});
    } else if (object == "mute" || object == "hold") {
        // The object doubles as the command's name in the topic. Because a state topic is given,
        // the switch shows what the line reports, not what was last pressed: a refused command
        // leaves it where it was.
        const bool bMute = object == "mute";
        json.update({{"name", bMute ? "Mute" : "Hold"},
                     {"cmd_t", topics.LineCommand(nLine, object)},
                     {"pl_on", "ON"},
                     {"pl_off", "OFF"},
                     {"stat_t", strState},
                     {"val_tpl", OnOffTemplate(bMute ? "muted" : "held")},
                     {"ic", bMute ? "mdi:microphone-off" : "mdi:phone-paused"}});
    }
    json["uniq_id"] = HaLineId(topics, nLine) + "_" + std::string(object);
    json["qos"] = 1;
    return json;
}

Json NodeComponent(const Entity& entity, const NodeTopics& topics) {
    Json json{{"p", entity.platform}};
    if (entity.object == "status") {
        // Never unavailable itself: it is what tells that the node is gone.
        json.update({{"name", "Status"},
                     {"dev_cla", "connectivity"},
                     {"stat_t", topics.Status()},
                     {"pl_on", ONLINE},
                     {"pl_off", OFFLINE},
                     {"ent_cat", "diagnostic"}});
    } else {
        // The node's device message carries no shared availability, as status must stay readable
        // while the node is offline; version therefore names the topic itself. The hub's default
        // availability payloads are already online and offline.
        json.update({{"name", "Version"},
                     {"stat_t", topics.Info()},
                     {"val_tpl", "{{ value_json.version }}"},
                     {"avty_t", topics.Status()},
                     {"ent_cat", "diagnostic"},
                     {"ic", "mdi:information-outline"}});
    }
    json["uniq_id"] = HaNodeId(topics) + "_" + std::string(entity.object);
    json["qos"] = 1;
    return json;
}

// The hub requires an origin in a device message; in the legacy form it is optional.
Json Origin(const HaSettings& settings) {
    return {{"name", "velmarik"}, {"sw", settings.strVersion}};
}

Json NodeDevice(const HaSettings& settings, const NodeTopics& topics) {
    return {{"ids", Json::array({HaNodeId(topics)})},
            {"name", topics.strNode},
            {"mf", MAKER},
            {"mdl", "Phone node"},
            {"sw", settings.strVersion}};
}

// via_device repeats the id in NodeDevice's ids, which is how the hub places the line under its
// node; both must come from HaNodeId.
Json LineDevice(const HaSettings& settings, const NodeTopics& topics, std::int32_t nLine) {
    return {{"ids", Json::array({HaLineId(topics, nLine)})},
            {"name", topics.strNode + " line " + std::to_string(nLine)},
            {"mf", MAKER},
            {"mdl", "USB phone adapter line"},
            {"sw", settings.strVersion},
            {"via_device", HaNodeId(topics)}};
}

// A line is there while its node is online and an adapter is on it.
Json LineAvailability(const NodeTopics& topics, std::int32_t nLine) {
    // Both topics are needed, with avty_mode "all" beside them. When the node drops off, its last
    // will turns the status offline, but the line's own retained message may still say online.
    return Json::array(
        {Json{{"t", topics.Status()}, {"pl_avail", ONLINE}, {"pl_not_avail", OFFLINE}},
         Json{{"t", topics.LineAvailability(nLine)},
              {"pl_avail", ONLINE},
              {"pl_not_avail", OFFLINE}}});
}

std::string DeviceTopic(const std::string& strPrefix, const std::string& strId) {
    return strPrefix + "/device/" + strId + "/config";
}

// With prefix "ha", the mute switch of velmarik_office_line2 goes to
// ha/switch/velmarik_office_line2/mute/config. The platform is part of the topic, so moving an
// entity to another platform also moves its config.
std::string EntityTopic(const std::string& strPrefix, const Entity& entity,
                        const std::string& strId) {
    return strPrefix + "/" + std::string(entity.platform) + "/" + strId + "/" +
           std::string(entity.object) + "/config";
}

}  // namespace

// The id becomes a level of the discovery topics, where the hub takes only letters, digits,
// underscore and hyphen; hence the dots are replaced.
std::string HaNodeId(const NodeTopics& topics) {
    std::string strNode = topics.strNode;
    std::replace(strNode.begin(), strNode.end(), '.', '_');
    return "velmarik_" + strNode;
}

std::string HaLineId(const NodeTopics& topics, std::int32_t nLine) {
    return HaNodeId(topics) + "_line" + std::to_string(nLine);
}

// The device form gives one message with the components keyed by unique id, the legacy form one
// message per entity, each repeating the device and origin.
std::vector<HaMessage> HaNodeConfigs(const HaSettings& settings, const NodeTopics& topics) {
    const std::string strId = HaNodeId(topics);
    if (!settings.bLegacy) {
        Json components = Json::object();
        for (const Entity& entity : NODE_ENTITIES) {
            components[strId + "_" + std::string(entity.object)] = NodeComponent(entity, topics);
        }
        return {{DeviceTopic(settings.strPrefix, strId),
                 remote::Dump(Json{{"dev", NodeDevice(settings, topics)},
                                   {"o", Origin(settings)},
                                   {"cmps", std::move(components)}})}};
    }
    std::vector<HaMessage> messages;
    for (const Entity& entity : NODE_ENTITIES) {
        Json json = NodeComponent(entity, topics);
        // The legacy topic already names the platform; only a component inside a device message
        // needs "p".
        json.erase("p");
        json["dev"] = NodeDevice(settings, topics);
        json["o"] = Origin(settings);
        messages.push_back({EntityTopic(settings.strPrefix, entity, strId), remote::Dump(json)});
    }
    return messages;
}

std::vector<HaMessage> HaLineConfigs(const HaSettings& settings, const NodeTopics& topics,
                                     std::int32_t nLine) {
    const std::string strId = HaLineId(topics, nLine);
    std::vector<HaMessage> messages;
    Json components = Json::object();
    for (const Entity& entity : LINE_ENTITIES) {
        // Without bCommands the hub is offered no controls, only what it can read.
        if (entity.bCommand && !settings.bCommands) {
            continue;
        }
        Json json = LineComponent(entity, topics, nLine);
        if (!settings.bLegacy) {
            components[strId + "_" + std::string(entity.object)] = std::move(json);
            continue;
        }
        json.erase("p");
        json["dev"] = LineDevice(settings, topics, nLine);
        json["o"] = Origin(settings);
        // Each legacy message stands alone and so carries the availability itself; the device
        // message below states it once for its components.
        json["avty"] = LineAvailability(topics, nLine);
        json["avty_mode"] = "all";
        messages.push_back({EntityTopic(settings.strPrefix, entity, strId), remote::Dump(json)});
    }
    if (!settings.bLegacy) {
        messages.push_back({DeviceTopic(settings.strPrefix, strId),
                            remote::Dump(Json{{"dev", LineDevice(settings, topics, nLine)},
                                              {"o", Origin(settings)},
                                              {"avty", LineAvailability(topics, nLine)},
                                              {"avty_mode", "all"},
                                              {"cmps", std::move(components)}})});
    }
    return messages;
}

// Lists the topics of both forms, for each line and with the command entities, whatever the
// settings are now, so that configs left by a run with other settings are covered too. That makes
// 1 + 2 topics for the node and 1 + 11 for each line.
std::vector<std::string> HaAllConfigTopics(const std::string& strPrefix, const NodeTopics& topics) {
    std::vector<std::string> topicsToClear;
    const std::string strNodeId = HaNodeId(topics);
    topicsToClear.push_back(DeviceTopic(strPrefix, strNodeId));
    for (const Entity& entity : NODE_ENTITIES) {
        topicsToClear.push_back(EntityTopic(strPrefix, entity, strNodeId));
    }
    for (std::int32_t nLine = 0; nLine < LINE_COUNT; ++nLine) {
        const std::string strId = HaLineId(topics, nLine);
        topicsToClear.push_back(DeviceTopic(strPrefix, strId));
        for (const Entity& entity : LINE_ENTITIES) {
            topicsToClear.push_back(EntityTopic(strPrefix, entity, strId));
        }
    }
    return topicsToClear;
}

std::string HaStatusTopic(const std::string& strPrefix) {
    return strPrefix + "/status";
}

// The slash keeps out mere look-alikes: for prefix "ha", "ha" and "ha/status" match but
// "hall/status" does not. The size test comes first so that the index stays within the topic.
bool IsHaTopic(const std::string& strPrefix, std::string_view topic) {
    return topic == strPrefix || (topic.size() > strPrefix.size() && topic.starts_with(strPrefix) &&
                                  topic[strPrefix.size()] == '/');
}

void CHaDiscovery::Announce(const LineSnapshot& lines) {
    // Held while publishing, so that a LineChanged on another thread cannot slip in and have its
    // newer availability overwritten by this snapshot. The link calls its hooks without its own
    // lock, so a hook may come here without the two locks being taken in opposite orders.
    std::lock_guard lock(m_mutex);
    for (const HaMessage& message : HaNodeConfigs(m_settings, m_topics)) {
        m_link.PublishState(message.strTopic, message.strPayload);
    }
    for (std::int32_t nLine = 0; nLine < LINE_COUNT; ++nLine) {
        const auto n = static_cast<std::size_t>(nLine);
        m_present[n] = lines[n].bPresent;
        // Set but not cleared when the adapter goes: the hub then shows the line as unavailable
        // instead of losing it. A config that LineChanged gave to the link without a session was
        // dropped though marked as announced, and is sent again here.
        if (m_present[n]) {
            m_announced[n] = true;
        }
        if (m_announced[n]) {
            AnnounceLine(nLine);
        }
        // Sent even for a line not announced, which replaces an "online" retained from an earlier
        // run.
        PublishAvailability(nLine, m_present[n]);
    }
}

void CHaDiscovery::LineChanged(std::int32_t nLine, const LineState& state) {
    if (nLine < 0 || nLine >= LINE_COUNT) {
        return;
    }
    const auto n = static_cast<std::size_t>(nLine);
    std::lock_guard lock(m_mutex);
    // Only a change of presence matters here; ringing, hook and other changes of state end at this
    // test.
    if (m_present[n] == state.bPresent) {
        return;
    }
    m_present[n] = state.bPresent;
    // The config before the availability, so that the hub knows the topic it then reads.
    if (state.bPresent && !m_announced[n]) {
        m_announced[n] = true;
        AnnounceLine(nLine);
    }
    PublishAvailability(nLine, state.bPresent);
}

// The caller holds m_mutex.
void CHaDiscovery::AnnounceLine(std::int32_t nLine) {
    for (const HaMessage& message : HaLineConfigs(m_settings, m_topics, nLine)) {
        m_link.PublishState(message.strTopic, message.strPayload);
    }
}

void CHaDiscovery::PublishAvailability(std::int32_t nLine, bool bPresent) {
    m_link.PublishState(m_topics.LineAvailability(nLine), bPresent ? ONLINE : OFFLINE);
}

}  // namespace velmarik::mqtt
