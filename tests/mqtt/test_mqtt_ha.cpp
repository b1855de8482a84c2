// velmarik mqtt for a home-automation hub and fleet tools, against Debian's mosquitto: every
// discovery message checked against the hub's schema for MQTT discovery (required keys, the
// abbreviated names, unique ids unique and stable), each state topic a config names fed payloads
// its template reads (the templates evaluated here), each command topic reaching the line, and
// refused without --allow-calls; the hub's restart, a replug, the info topic, --ha-remove; times
// and transactions on the node's own topics.
#include <gtest/gtest.h>
#include <mqtt_protocol.h>

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/mqtt/mosquitto_broker.h"
#include "tests/mqtt/mqtt_test_client.h"
#include "tests/mqtt/node_process.h"

namespace velmarik::test {
namespace {

using Json = nlohmann::json;
using Milliseconds = std::chrono::milliseconds;

// These constants are built from each other, so their order counts: within one source file they
// are initialised from top to bottom, and BASE has to exist before EVENTS, CALL and the others add
// to it.
const std::string BASE = std::string("velmarik/") + NODE_NAME;
const std::string EVENTS = BASE + "/events";
const std::string CALL = BASE + "/call";
const std::string RESULT = BASE + "/result";
const std::string STATUS = BASE + "/status";
const std::string INFO = BASE + "/info";
const std::string HA = "homeassistant";
const std::string NODE_ID = std::string("velmarik_") + NODE_NAME;

// The result serves as a device id, as a topic level and as the front of the line's unique ids,
// for example LineId(0) + "_state". It therefore has to stay within what ID_PATTERN accepts.
std::string LineId(int nLine) {
    return NODE_ID + "_line" + std::to_string(nLine);
}
// Carries "online" or "offline" for one line. A line's entities must name this topic together with
// STATUS in their availability.
std::string Availability(int nLine) {
    return BASE + "/line/" + std::to_string(nLine) + "/availability";
}

// A refused connection is recorded as a failure, but the client is still returned: gtest's ASSERT
// macros need a void function, so EXPECT is the strongest check possible here. The user's name
// goes into the message because one test connects as several accounts.
std::unique_ptr<CMqttTestClient> Connect(const CMosquittoBroker& broker,
                                         const std::string& strUser) {
    MqttClientOptions options;
    options.nPort = broker.Port();
    options.strUser = strUser;
    options.strPassword = PasswordOf(strUser);
    auto pClient = std::make_unique<CMqttTestClient>(options);
    EXPECT_EQ(pClient->ConnectResult(), 0) << strUser;
    return pClient;
}

// Matches topic and payload to the letter, which suits plain-text topics such as STATUS and the
// availability topics. For JSON payloads use Holds, which does not depend on key order or on extra
// fields.
std::function<bool(const MqttMessage&)> On(const std::string& strTopic,
                                           const std::string& strPayload) {
    // The strings are captured by value. Callers pass temporaries, and the returned function is
    // called after those are gone, so a capture by reference would dangle.
    return [=](const MqttMessage& message) {
        return message.strTopic == strTopic && message.strPayload == strPayload;
    };
}

// Accepts whatever payload arrives, an empty one included, so a match alone does not show that a
// config is present rather than just cleared.
std::function<bool(const MqttMessage&)> OnTopic(const std::string& strTopic) {
    return [=](const MqttMessage& message) { return message.strTopic == strTopic; };
}

// A JSON object on the topic whose fields include the given ones.
std::function<bool(const MqttMessage&)> Holds(const std::string& strTopic, const Json& fields) {
    // A partial match: {"phase":"idle"} accepts {"phase":"idle","offHook":false}. Only the top
    // level is partial, though. A nested value such as args is compared whole, so [0,1] does not
    // match [0,1,2].
    return [=](const MqttMessage& message) {
        if (message.strTopic != strTopic) {
            return false;
        }
        // With false as the last argument the parser does not throw on text that is no JSON, such
        // as "online". It returns a discarded value, which the is_object test then turns away.
        const Json json = Json::parse(message.strPayload, nullptr, false);
        if (!json.is_object()) {
            return false;
        }
        for (const auto& [strKey, value] : fields.items()) {
            // The contains test has to come first, because operator[] on a const Json may not be
            // used with a missing key.
            if (!json.contains(strKey) || json[strKey] != value) {
                return false;
            }
        }
        return true;
    };
}

// Gives the failure messages the whole traffic, one message to a line, so that a wait that ran out
// can be understood from the test's output.
std::string Dump(const std::vector<MqttMessage>& messages) {
    std::string strText;
    for (const MqttMessage& message : messages) {
        strText += message.strTopic + " " + message.strPayload + "\n";
    }
    return strText;
}

// ---- The hub's schema, as its documentation for MQTT discovery gives it ----

// The abbreviations of the keys this node may use, and the long names that must not appear
// beside them (a hub takes either, but a message mixing both for one key is refused).
const std::map<std::string, std::string> ABBREVIATIONS{
    {"avty", "availability"},
    {"avty_mode", "availability_mode"},
    {"avty_t", "availability_topic"},
    {"cmd_t", "command_topic"},
    {"cmps", "components"},
    {"dev", "device"},
    {"dev_cla", "device_class"},
    {"ent_cat", "entity_category"},
    {"evt_typ", "event_types"},
    {"ic", "icon"},
    {"max", "max"},
    {"min", "min"},
    {"mode", "mode"},
    {"name", "name"},
    {"o", "origin"},
    {"ops", "options"},
    {"p", "platform"},
    {"pl_off", "payload_off"},
    {"pl_on", "payload_on"},
    {"pl_prs", "payload_press"},
    {"ptrn", "pattern"},
    {"qos", "qos"},
    {"stat_t", "state_topic"},
    {"uniq_id", "unique_id"},
    {"val_tpl", "value_template"},
    {"unit_of_meas", "unit_of_measurement"},
    {"stat_cla", "state_class"},
};
// These sets are lists of what is allowed. A key the node starts to send fails the tests until it
// is entered here, so a new key in a config needs a matching entry.
const std::set<std::string> DEVICE_KEYS{"ids", "name", "mf", "mdl", "sw", "hw", "sn", "via_device"};
const std::set<std::string> ORIGIN_KEYS{"name", "sw", "url"};
const std::set<std::string> AVAILABILITY_KEYS{"t", "pl_avail", "pl_not_avail", "val_tpl"};
const std::set<std::string> PLATFORMS{"sensor", "binary_sensor", "text",
                                      "button", "switch",        "event"};
// Used with regex_match, which must cover the whole text: "line_0" passes, while an empty id or
// one with a slash, which would add a topic level, fails.
const std::regex ID_PATTERN("[a-zA-Z0-9_-]+");

// One entity as a config announced it.
struct Entity {
    // In the device format several entities share this topic, one for each component. In the
    // legacy format each has its own.
    std::string strTopic;  // of its config
    std::string strPlatform;
    // For a component this also holds the shared availability where it has none of its own. The
    // platform is not in it: it was taken out into strPlatform.
    Json config;  // its own keys, the device's merged in
};

// The ASSERTs end only this function, not the test that led here. The failure is recorded and the
// caller goes on with the next check.
void CheckDevice(const Json& device, const std::string& strWhere) {
    ASSERT_TRUE(device.is_object()) << strWhere;
    for (const auto& [strKey, value] : device.items()) {
        EXPECT_TRUE(DEVICE_KEYS.contains(strKey)) << strWhere << ": dev." << strKey;
    }
    // The three conditions are tested in this order so that ids is read only once it is known to
    // be there, and asked for its size only once it is an array.
    ASSERT_TRUE(device.contains("ids") && device["ids"].is_array() && !device["ids"].empty())
        << strWhere;
    EXPECT_TRUE(device.contains("name")) << strWhere;
}

// Takes the null value a caller passes when the config has no origin: the first ASSERT then
// reports it instead of a lookup failing.
void CheckOrigin(const Json& origin, const std::string& strWhere) {
    ASSERT_TRUE(origin.is_object()) << strWhere;
    EXPECT_TRUE(origin.contains("name")) << strWhere;
    for (const auto& [strKey, value] : origin.items()) {
        EXPECT_TRUE(ORIGIN_KEYS.contains(strKey)) << strWhere << ": o." << strKey;
    }
}

// The keys of one entity, whichever format carried it.
void CheckEntityKeys(const Json& entity, const std::string& strPlatform,
                     const std::string& strWhere) {
    // Only the abbreviations are keys of this map, so a long name such as "state_topic" fails here
    // just as an unknown key does.
    for (const auto& [strKey, value] : entity.items()) {
        EXPECT_TRUE(ABBREVIATIONS.contains(strKey)) << strWhere << ": " << strKey;
    }
    EXPECT_TRUE(PLATFORMS.contains(strPlatform)) << strWhere << ": " << strPlatform;
    ASSERT_TRUE(entity.contains("uniq_id") && entity["uniq_id"].is_string()) << strWhere;
    EXPECT_TRUE(std::regex_match(entity["uniq_id"].get<std::string>(), ID_PATTERN)) << strWhere;
    // A button is not asked for a state topic, and neither are text and switch, though they may
    // have one. CheckStates later follows whatever state topic is present, whichever platform it
    // belongs to.
    const bool bReads =
        strPlatform == "sensor" || strPlatform == "binary_sensor" || strPlatform == "event";
    const bool bCommands =
        strPlatform == "text" || strPlatform == "button" || strPlatform == "switch";
    if (bReads) {
        EXPECT_TRUE(entity.contains("stat_t")) << strWhere;
    }
    if (bCommands) {
        EXPECT_TRUE(entity.contains("cmd_t")) << strWhere;
    }
    // An enum sensor has to list its options, because CheckStates compares each rendered state
    // with that list.
    if (entity.value("dev_cla", "") == "enum") {
        EXPECT_TRUE(entity.contains("ops") && entity["ops"].is_array()) << strWhere;
    }
    if (strPlatform == "event") {
        EXPECT_TRUE(entity.contains("evt_typ") && entity["evt_typ"].is_array()) << strWhere;
    }
    // In the device format the availability shared by the components has been merged in before
    // this call, so it is checked here once for each component that inherits it.
    if (entity.contains("avty")) {
        ASSERT_TRUE(entity["avty"].is_array()) << strWhere;
        for (const Json& item : entity["avty"]) {
            EXPECT_TRUE(item.contains("t")) << strWhere;
            for (const auto& [strKey, value] : item.items()) {
                EXPECT_TRUE(AVAILABILITY_KEYS.contains(strKey)) << strWhere << ": avty." << strKey;
            }
        }
    }
}

// Every config message received (retained, under the discovery prefix), checked; the entities
// they announce. Empty messages (removals) are skipped.
std::vector<Entity> CheckDiscovery(const std::vector<MqttMessage>& messages, bool bLegacy,
                                   const std::string& strPrefix = HA) {
    // This function returns a value and so cannot use ASSERT. It uses EXPECT and then skips the
    // config with continue where the rest of the checks would have nothing to read.
    std::vector<Entity> entities;
    std::map<std::string, std::string> latest;  // topic → the last config on it
    for (const MqttMessage& message : messages) {
        // Both ends of the topic are tested because the same subscription also delivers the hub's
        // own status topic, which is under the prefix but is not a config.
        if (message.strTopic.starts_with(strPrefix + "/") &&
            message.strTopic.ends_with("/config")) {
            // A later message replaces an earlier one, as retained messages do on the broker. A
            // config that was sent and then removed ends as an empty payload and is skipped below,
            // and one that was sent twice counts once, so it does not look like a duplicate id.
            latest[message.strTopic] = message.strPayload;
        }
    }
    std::set<std::string> uniqueIds;
    for (const auto& [strTopic, strPayload] : latest) {
        if (strPayload.empty()) {
            continue;
        }
        const Json config = Json::parse(strPayload, nullptr, false);
        EXPECT_TRUE(config.is_object()) << strTopic << " " << strPayload;
        if (!config.is_object()) {
            continue;
        }
        // PREFIX/device/ID/config, or PREFIX/PLATFORM/ID/OBJECT/config.
        std::vector<std::string> levels;
        // Splits the topic at its slashes. For "homeassistant/device/x/config" the first slash is
        // at 13, which gives "homeassistant" and moves nAt to 14; the next is at 20 and gives
        // "device". After the last level no slash is found, nAt becomes npos and the loop ends
        // with four levels.
        for (std::size_t nAt = 0; nAt != std::string::npos;) {
            const std::size_t nSlash = strTopic.find('/', nAt);
            levels.push_back(strTopic.substr(
                nAt, nSlash == std::string::npos ? std::string::npos : nSlash - nAt));
            nAt = nSlash == std::string::npos ? nSlash : nSlash + 1;
        }
        EXPECT_TRUE(config.contains("dev")) << strTopic;
        EXPECT_TRUE(config.contains("o")) << strTopic;
        // A missing device is passed on as null, so that CheckDevice reports it along with the
        // topic.
        CheckDevice(config.value("dev", Json()), strTopic);
        CheckOrigin(config.value("o", Json()), strTopic);
        if (!bLegacy) {
            EXPECT_EQ(levels.size(), 4u) << strTopic;
            EXPECT_EQ(levels[1], "device") << strTopic;
            EXPECT_TRUE(std::regex_match(levels[2], ID_PATTERN)) << strTopic;
            // A unique id belongs to an entity, not to the device, so in this format it may stand
            // only inside the components.
            EXPECT_FALSE(config.contains("uniq_id")) << strTopic;
            const bool bComponents =
                config.contains("cmps") && config["cmps"].is_object() && !config["cmps"].empty();
            EXPECT_TRUE(bComponents) << strTopic;
            if (!bComponents) {
                continue;
            }
            // The top level is held to a shorter list than an entity: the device, the origin, the
            // components and the few options they may share.
            for (const auto& [strKey, value] : config.items()) {
                EXPECT_TRUE(strKey == "dev" || strKey == "o" || strKey == "cmps" ||
                            strKey == "avty" || strKey == "avty_mode" || strKey == "qos" ||
                            strKey == "stat_t")
                    << strTopic << ": " << strKey;
            }
            for (const auto& [strObject, component] : config["cmps"].items()) {
                EXPECT_TRUE(std::regex_match(strObject, ID_PATTERN)) << strTopic;
                EXPECT_TRUE(component.contains("p")) << strTopic << " " << strObject;
                if (!component.contains("p")) {
                    continue;
                }
                // The platform has to be read before "p" is erased from the copy on the next
                // lines.
                const std::string strPlatform = component["p"];
                Json merged = component;
                merged.erase("p");
                // The shared availability holds for every component that has none of its own.
                if (!merged.contains("avty") && !merged.contains("avty_t") &&
                    config.contains("avty")) {
                    // Filling in the shared availability here lets the tests look at each entity
                    // in the same way, whether the availability was its own or the device's.
                    merged["avty"] = config["avty"];
                    // "latest" is what the hub assumes when no mode is given, so a config that
                    // leaves the mode out is not taken for one that says "all".
                    merged["avty_mode"] = config.value("avty_mode", "latest");
                }
                CheckEntityKeys(merged, strPlatform, strTopic + " " + strObject);
                merged["dev"] = config["dev"];
                entities.push_back({strTopic, strPlatform, merged});
            }
        } else {
            EXPECT_EQ(levels.size(), 5u) << strTopic;
            // In the legacy format the platform is the topic's second level and not a key, which
            // is why the config may not contain "p".
            const std::string strPlatform = levels[1];
            EXPECT_TRUE(std::regex_match(levels[2], ID_PATTERN)) << strTopic;
            EXPECT_TRUE(std::regex_match(levels[3], ID_PATTERN)) << strTopic;
            EXPECT_FALSE(config.contains("cmps")) << strTopic;
            EXPECT_FALSE(config.contains("p")) << strTopic;
            // The device and origin have been checked above, so they are taken out of the copy and
            // only the entity's own keys go through CheckEntityKeys. The entity stored below keeps
            // the full config.
            Json own = config;
            own.erase("dev");
            own.erase("o");
            CheckEntityKeys(own, strPlatform, strTopic);
            entities.push_back({strTopic, strPlatform, config});
        }
    }
    // The ids are compared across all the configs of this call, not within one device only. An
    // entity without an id counts as "", so two of those are reported as a duplicate as well.
    for (const Entity& entity : entities) {
        const std::string strId = entity.config.value("uniq_id", "");
        EXPECT_TRUE(uniqueIds.insert(strId).second) << "unique id twice: " << strId;
    }
    return entities;
}

// ---- value_json templates, as far as the node's configs use them ----

std::string RenderValue(const Json& value) {
    // These are the words Python uses for the values, as the hub's templates print them. A boolean
    // comes out as "True" and not as "ON", so a binary sensor either needs a template that chooses
    // between two words or payloads that name "True" and "False".
    if (value.is_null()) {
        return "None";
    }
    if (value.is_boolean()) {
        return value.get<bool>() ? "True" : "False";
    }
    // A string is returned without quotes, which dump() would add; the comparison with the options
    // or the on and off payloads would then fail.
    if (value.is_string()) {
        return value.get<std::string>();
    }
    return value.dump();
}

// What the hub renders of the payload with the template: "{{ value_json.KEY }}",
// "{{ value_json.KEY | default('X') }}", "{{ 'A' if value_json.KEY else 'B' }}", or the payload
// itself without one. nullopt where the template cannot read the payload (no JSON object, a
// field missing without a default): the hub would log an error and show nothing.
std::optional<std::string> Render(const std::string& strTemplate, const std::string& strPayload) {
    if (strTemplate.empty()) {
        return strPayload;
    }
    // Both patterns must match the whole template, with the spaces exactly as written. A template
    // in another form ends in the failure at the bottom, so a new form in the node's configs has
    // to be taught to this function first.
    static const std::regex FIELD(R"(\{\{ value_json\.(\w+)(?: \| default\('([^']*)'\))? \}\})");
    static const std::regex TERNARY(R"(\{\{ '([^']*)' if value_json\.(\w+) else '([^']*)' \}\})");
    const Json json = Json::parse(strPayload, nullptr, false);
    std::smatch match;
    if (std::regex_match(strTemplate, match, FIELD)) {
        // A payload that is no JSON object is unreadable even if the template has a default, since
        // the default stands in only for a missing field.
        if (!json.is_object()) {
            return std::nullopt;
        }
        if (!json.contains(match[1].str())) {
            // Tests whether the group took part in the match, not whether its text is empty.
            // default('') matches with an empty text and renders as "", while a template without a
            // default has no match for the group and gives nullopt.
            if (!match[2].matched) {
                return std::nullopt;
            }
            return match[2].str();
        }
        // A field that is present but null renders as "None" and does not fall back to the
        // default.
        return RenderValue(json[match[1].str()]);
    }
    if (std::regex_match(strTemplate, match, TERNARY)) {
        // Unlike a Python template that may take a missing field as false, this demands the field,
        // so a key that was renamed in the payload but not in the template is noticed.
        if (!json.is_object() || !json.contains(match[2].str())) {
            return std::nullopt;
        }
        const Json& value = json[match[2].str()];
        // A boolean decides by its value and null counts as false. With "{{ 'ON' if
        // value_json.muted else 'OFF' }}" the payload {"muted":false} gives "OFF".
        const bool bTrue = value.is_boolean() ? value.get<bool>() : !value.is_null();
        return bTrue ? match[1].str() : match[3].str();
    }
    ADD_FAILURE() << "a template this test cannot read: " << strTemplate;
    return std::nullopt;
}

// Every state topic an entity names received something, and every payload on it renders to a
// state the entity can take. An empty payload is the node clearing a retained message (a line
// without an adapter, whose entities are then unavailable): the hub ignores those.
void CheckStates(const std::vector<Entity>& entities, const std::vector<MqttMessage>& messages) {
    // Takes the messages as they were collected and waits for nothing. The test has to bring about
    // a payload on each state topic beforehand, or the count at the end of the loop stays at 0 and
    // fails.
    for (const Entity& entity : entities) {
        const Json& config = entity.config;
        if (!config.contains("stat_t")) {
            continue;
        }
        const std::string strTopic = config["stat_t"];
        const std::string strTemplate = config.value("val_tpl", "");
        const std::string strId = config.value("uniq_id", "");
        int nRead = 0;
        for (const MqttMessage& message : messages) {
            if (message.strTopic != strTopic || message.strPayload.empty()) {
                continue;
            }
            const std::optional<std::string> value = Render(strTemplate, message.strPayload);
            // The first unreadable payload ends the whole check, because there is no value for the
            // tests below to look at.
            ASSERT_TRUE(value) << strId << " cannot read " << message.strPayload;
            ++nRead;
            if (entity.strPlatform == "binary_sensor" || entity.strPlatform == "switch") {
                // ON and OFF are the hub's defaults for a config that names no payloads of its
                // own.
                const std::string strOn = config.value("pl_on", "ON");
                const std::string strOff = config.value("pl_off", "OFF");
                EXPECT_TRUE(*value == strOn || *value == strOff) << strId << ": " << *value;
            }
            if (entity.strPlatform == "event") {
                // The payload itself names the event, one of the entity's types.
                const Json event = Json::parse(*value, nullptr, false);
                // The rendered text is parsed again because an event entity takes a JSON object
                // with the event's type in it, not a bare word.
                ASSERT_TRUE(event.is_object() && event.contains("event_type")) << strId << *value;
                const std::vector<std::string> types = config["evt_typ"];
                EXPECT_NE(std::find(types.begin(), types.end(), event["event_type"]), types.end())
                    << strId << ": " << *value;
            }
            if (config.value("dev_cla", "") == "duration") {
                // Only whole, non-negative numbers pass, so a duration rendered as "None", "-1" or
                // "1.5" is an error.
                EXPECT_TRUE(std::regex_match(*value, std::regex("[0-9]+"))) << strId << *value;
            }
            if (config.value("dev_cla", "") == "enum") {
                const std::vector<std::string> options = config["ops"];
                EXPECT_NE(std::find(options.begin(), options.end(), *value), options.end())
                    << strId << ": " << *value;
            }
        }
        EXPECT_GT(nRead, 0) << strId << " got nothing on " << strTopic;
    }
}

// With a repeated id the later entity would replace the earlier one. CheckDiscovery has already
// reported such a repeat, so the size of this map can be used as the number of entities.
std::map<std::string, Json> ById(const std::vector<Entity>& entities) {
    std::map<std::string, Json> byId;
    for (const Entity& entity : entities) {
        byId[entity.config.value("uniq_id", "")] = entity.config;
    }
    return byId;
}

// The names are the ends of the unique ids: LineId(0) + "_" + "state". The lists are kept apart
// because the command entities may appear only when the node runs with --allow-calls.
const std::vector<std::string> LINE_READ_ENTITIES{
    "state", "off_hook", "ringing", "caller_number", "caller_name", "last_call_duration", "call"};
const std::vector<std::string> LINE_COMMAND_ENTITIES{"dial", "hang_up", "mute", "hold"};

// The node's configs for both lines and the PC are there, every line's availability said.
void WaitAnnounced(CMqttTestClient& client, bool bLegacy, int nAdapters = 2) {
    // A wait that fails here ends this function only; the test goes on and may report further
    // failures, of which the first is the one to read. The configs are looked for under the
    // default prefix HA, so a test with another prefix needs waits of its own.
    ASSERT_TRUE(client.WaitFor(On(STATUS, "online"), PROCESS_DEADLINE));
    for (int nLine = 0; nLine < nAdapters; ++nLine) {
        const std::string strConfig = bLegacy ? HA + "/sensor/" + LineId(nLine) + "/state/config"
                                              : HA + "/device/" + LineId(nLine) + "/config";
        ASSERT_TRUE(client.WaitFor(OnTopic(strConfig), PROCESS_DEADLINE)) << strConfig;
        ASSERT_TRUE(client.WaitFor(Holds(BASE + "/line/" + std::to_string(nLine) + "/state",
                                         {{"serialNo", "SIM000" + std::to_string(nLine)}}),
                                   PROCESS_DEADLINE));
    }
    for (int nLine = 0; nLine < 8; ++nLine) {
        ASSERT_TRUE(client.WaitFor(
            On(Availability(nLine), nLine < nAdapters ? "online" : "offline"), PROCESS_DEADLINE))
            << nLine;
    }
}

// A call record on the events topic: {"call":METHOD,"args":ARGS,...}.
std::function<bool(const MqttMessage&)> CallRecord(const std::string& strMethod, const Json& args) {
    return Holds(EVENTS, {{"call", strMethod}, {"args", args}});
}

// Runs one node through the whole life of its entities: announced, fed by real calls, commanded,
// and announced again for a restarted hub. The order matters, since the state checks need the
// calls made before them and the commands take their topics from the configs collected.
TEST(MqttHomeAssistant, DeviceDiscoveryMatchesTheSchemaAndItsTopicsWork) {
    CMosquittoBroker broker;
    // The reader subscribes before the node starts, so it also sees what is sent only once and not
    // kept by the broker.
    auto pReader = Connect(broker, READER_USER);
    ASSERT_EQ(pReader->Subscribe(HA + "/#"), 1);
    ASSERT_EQ(pReader->Subscribe(BASE + "/#"), 1);
    NodeOptions options;
    options.args = {"--simulate=2", "--allow-calls", "--ha-discovery"};
    CNodeProcess node(broker, options);
    WaitAnnounced(*pReader, false);

    // The states every read entity renders: idle, then a caller ringing, answered and put down,
    // which makes the call's events and the last call.
    node.Write("sim callerid 0 5551234\nsim ring 0 1\n");
    ASSERT_TRUE(pReader->WaitFor(
        Holds(BASE + "/line/0/state", {{"callerNumber", "5551234"}, {"phase", "ringing"}}),
        PROCESS_DEADLINE))
        << Dump(pReader->Received());
    node.Write("sim offhook 0\n");
    ASSERT_TRUE(
        pReader->WaitFor(Holds(BASE + "/line/0/state", {{"phase", "off_hook"}}), PROCESS_DEADLINE));
    ASSERT_TRUE(pReader->WaitFor(Holds(BASE + "/line/0/event", {{"event_type", "answered"}}),
                                 PROCESS_DEADLINE));
    node.Write("sim onhook 0\n");
    const auto lastCall = pReader->WaitFor(
        Holds(BASE + "/line/0/last_call", {{"disposition", "answered"}, {"number", "5551234"}}),
        PROCESS_DEADLINE);
    ASSERT_TRUE(lastCall) << Dump(pReader->Received());
    EXPECT_TRUE(pReader->WaitFor(Holds(BASE + "/line/0/event", {{"event_type", "ended"}}),
                                 PROCESS_DEADLINE));
    ASSERT_TRUE(pReader->WaitFor(
        Holds(BASE + "/line/0/state", {{"phase", "idle"}, {"offHook", false}}), PROCESS_DEADLINE));
    // Line 1 answers a call too, so that each line's call entities have had a payload.
    node.Write("sim callerid 1 5550001\nsim ring 1 1\n");
    ASSERT_TRUE(pReader->WaitFor(Holds(BASE + "/line/1/event", {{"event_type", "ring"}}),
                                 PROCESS_DEADLINE));
    node.Write("sim offhook 1\n");
    ASSERT_TRUE(pReader->WaitFor(Holds(BASE + "/line/1/event", {{"event_type", "answered"}}),
                                 PROCESS_DEADLINE));
    node.Write("sim onhook 1\n");
    ASSERT_TRUE(pReader->WaitFor(Holds(BASE + "/line/1/last_call", {{"disposition", "answered"}}),
                                 PROCESS_DEADLINE));
    node.Write("sim offhook 0\n");
    ASSERT_TRUE(pReader->WaitFor(Holds(BASE + "/line/0/state", {{"phase", "off_hook"}}),
                                 PROCESS_DEADLINE, 2));

    const std::vector<Entity> entities = CheckDiscovery(pReader->Received(), false);
    const std::map<std::string, Json> byId = ById(entities);
    for (int nLine = 0; nLine < 2; ++nLine) {
        for (const auto& names : {LINE_READ_ENTITIES, LINE_COMMAND_ENTITIES}) {
            for (const std::string& strObject : names) {
                const std::string strId = LineId(nLine) + "_" + strObject;
                // An ASSERT, because at() on the next line would throw for a missing id and end
                // the test with a less useful message.
                ASSERT_TRUE(byId.contains(strId)) << strId;
                const Json& config = byId.at(strId);
                EXPECT_EQ(config["dev"]["ids"], Json::array({LineId(nLine)}));
                // Ties the line's device to the node's own device, whose id is NODE_ID.
                EXPECT_EQ(config["dev"]["via_device"], NODE_ID);
                // Unavailable while the node is offline or the line has no adapter.
                std::set<std::string> availability;
                for (const Json& item : config["avty"]) {
                    availability.insert(item["t"].get<std::string>());
                }
                // Comparing sets ignores the order of the topics but still fails when one is
                // missing or a third is added.
                EXPECT_EQ(availability, (std::set<std::string>{STATUS, Availability(nLine)}));
                // With "all" an entity is available only while both topics say so. With "latest"
                // the last message on either topic would decide, and a node that went offline
                // could be hidden by a line's "online".
                EXPECT_EQ(config["avty_mode"], "all");
            }
        }
    }
    EXPECT_TRUE(byId.contains(NODE_ID + "_status"));
    EXPECT_EQ(byId.at(LineId(0) + "_state")["ops"],
              Json::array({"idle", "ringing", "off_hook", "held"}));
    // The same limit is tried from the other side below, where a number of 65 digits must be
    // refused.
    EXPECT_EQ(byId.at(LineId(0) + "_dial")["max"], 64);
    // Lines that never had an adapter are not announced.
    EXPECT_FALSE(byId.contains(LineId(2) + "_state"));
    CheckStates(entities, pReader->Received());
    // Retained: a hub that starts later finds them all.
    auto pLate = Connect(broker, READER_USER);
    ASSERT_EQ(pLate->Subscribe(HA + "/#"), 1);
    ASSERT_TRUE(pLate->WaitFor(OnTopic(HA + "/device/" + LineId(1) + "/config"), PROCESS_DEADLINE));
    ASSERT_TRUE(pLate->WaitFor(OnTopic(HA + "/device/" + NODE_ID + "/config"), PROCESS_DEADLINE));
    // The broker sets the retain flag on messages it sends because of a new subscription. The
    // first reader, which was subscribed when they were published, could not be used to show this.
    for (const MqttMessage& message : pLate->Received()) {
        EXPECT_TRUE(message.bRetain) << message.strTopic;
    }

    // Each command topic reaches its line as the call it stands for.
    auto pCaller = Connect(broker, CALLER_USER);
    // The braces in the last column make JSON arrays: {0, 1} is [0,1], and {0} is the array [0],
    // not the number 0. No two rows share both method and arguments, so the record of one command
    // cannot satisfy the wait for a later one. An empty payload stands for the one the button's
    // config names.
    const struct {
        std::string strObject;
        std::string strPayload;
        std::string strMethod;
        Json args;
    } COMMANDS[] = {
        {"mute", "ON", "Mute", {0, 1}}, {"mute", "OFF", "Mute", {0, 0}},
        {"hold", "ON", "Hold", {0, 1}}, {"hold", "OFF", "Hold", {0, 0}},
        {"hang_up", "", "OnHand", {0}}, {"dial", "5550100", "Dial", {0, "5550100"}},
    };
    for (const auto& command : COMMANDS) {
        const Json& config = byId.at(LineId(0) + "_" + command.strObject);
        const std::string strPayload =
            command.strPayload.empty() ? config["pl_prs"].get<std::string>() : command.strPayload;
        // Topic and press payload are read from the config and not written out, so this also shows
        // that the topic announced to the hub is the one the node listens on.
        ASSERT_EQ(pCaller->Publish(config["cmd_t"], strPayload), 0) << command.strObject;
        EXPECT_TRUE(pReader->WaitFor(CallRecord(command.strMethod, command.args), PROCESS_DEADLINE))
            << command.strObject << " " << strPayload << "\n"
            << node.Log();
    }
    // The switch's state follows what its command did.
    EXPECT_TRUE(
        pReader->WaitFor(Holds(BASE + "/line/0/state", {{"muted", true}}), PROCESS_DEADLINE));
    // Repeated because the commands have produced new states since the first check, such as a
    // muted line, and these have to be readable as well.
    CheckStates(entities, pReader->Received());
    // Picked up through the hook topic, and refused payloads and lines answered on result.
    ASSERT_EQ(pCaller->Publish(BASE + "/line/1/set/hook", "off"), 0);
    EXPECT_TRUE(pReader->WaitFor(CallRecord("OffHand", {1}), PROCESS_DEADLINE));
    // The payloads are case-sensitive: "on" is refused where "ON" is accepted. The error is
    // answered with the end of the topic as its id, since a plain payload has no id to give back.
    ASSERT_EQ(pCaller->Publish(BASE + "/line/1/set/mute", "on"), 0);
    EXPECT_TRUE(pReader->WaitFor(
        Holds(RESULT, {{"id", "line/1/set/mute"}, {"error", "set/mute takes ON or OFF"}}),
        PROCESS_DEADLINE));
    // One digit over the 64 that the dial entity allows.
    ASSERT_EQ(pCaller->Publish(BASE + "/line/1/set/dial", std::string(65, '1')), 0);
    EXPECT_TRUE(pReader->WaitFor(Holds(RESULT, {{"id", "line/1/set/dial"}}), PROCESS_DEADLINE));
    // The lines run from 0 to 7, so 8 is the first number out of range.
    ASSERT_EQ(pCaller->Publish(BASE + "/line/8/set/hook", "on"), 0);
    EXPECT_TRUE(pReader->WaitFor(Holds(RESULT, {{"id", "line/8/set/hook"}}), PROCESS_DEADLINE));
    // A refusal on the result topic does not by itself show that nothing was dialled. The events
    // must hold no Dial record other than the one for 5550100 from the table.
    for (const MqttMessage& message : pReader->Received()) {
        if (message.strTopic == EVENTS) {
            const Json event = Json::parse(message.strPayload);
            EXPECT_FALSE(event.value("call", "") == "Dial" && event["args"][1] != "5550100")
                << message.strPayload;
        }
    }
    // The node answers nowhere under the discovery prefix: a caller must not make it announce.
    ASSERT_EQ(pCaller->Publish(CALL, R"({"id":9,"call":"GetPhoneState","args":[0]})",
                               HA + "/device/velmarik_pc17_line0/config"),
              0);
    EXPECT_TRUE(pReader->WaitFor(
        [](const MqttMessage& message) {
            return message.strTopic == RESULT &&
                   message.strPayload.find("the response topic") != std::string::npos;
        },
        PROCESS_DEADLINE));
    // The wait of 0 looks only at what has already arrived, which is enough once the refusal above
    // has been seen. The text "result" is searched for because the topic rightly carries a config
    // too.
    EXPECT_FALSE(pReader->WaitFor(
        [](const MqttMessage& message) {
            return message.strTopic == HA + "/device/velmarik_pc17_line0/config" &&
                   message.strPayload.find("\"result\"") != std::string::npos;
        },
        Milliseconds(0)));
    // An account the broker does not let publish there never reaches the line.
    EXPECT_EQ(pReader->Publish(BASE + "/line/0/set/dial", "123"), MQTT_RC_NOT_AUTHORIZED);

    // The hub restarts: everything is announced again.
    const auto restarted = std::chrono::steady_clock::now();
    const auto Since = [restarted](const std::string& strTopic) {
        return [=](const MqttMessage& message) {
            return message.strTopic == strTopic && message.arrived > restarted;
        };
    };
    ASSERT_EQ(pCaller->Publish(HA + "/status", "online"), 0);
    ASSERT_TRUE(pReader->WaitFor(Since(HA + "/device/" + LineId(1) + "/config"), PROCESS_DEADLINE));
    ASSERT_TRUE(pReader->WaitFor(Since(Availability(7)), PROCESS_DEADLINE));
    // Holds only the second round, and CheckDiscovery runs over it alone. If the node left out a
    // device, or its own config had not come by now, the number of ids would fall short of the
    // first round.
    std::vector<MqttMessage> after;
    for (const MqttMessage& message : pReader->Received()) {
        if (message.arrived > restarted) {
            after.push_back(message);
        }
    }
    EXPECT_EQ(ById(CheckDiscovery(after, false)).size(), byId.size());
}

// Covers the other format, another prefix and a node without --allow-calls in one run.
// WaitAnnounced is tied to the default prefix, so the waits are written out here.
TEST(MqttHomeAssistant, LegacyDiscoveryWithoutCallsHasNoCommandsAndTakesNone) {
    CMosquittoBroker broker;
    auto pReader = Connect(broker, READER_USER);
    ASSERT_EQ(pReader->Subscribe("ha/#"), 1);
    ASSERT_EQ(pReader->Subscribe(BASE + "/#"), 1);
    NodeOptions options;
    options.args = {"--simulate=2", "--ha-discovery=ha", "--ha-discovery-legacy", "--ring-gap=1"};
    CNodeProcess node(broker, options);
    ASSERT_TRUE(pReader->WaitFor(On(STATUS, "online"), PROCESS_DEADLINE));
    for (int nLine = 0; nLine < 2; ++nLine) {
        ASSERT_TRUE(pReader->WaitFor(OnTopic("ha/sensor/" + LineId(nLine) + "/caller_name/config"),
                                     PROCESS_DEADLINE));
    }
    ASSERT_TRUE(pReader->WaitFor(On(Availability(7), "offline"), PROCESS_DEADLINE));
    // A ring nobody answers: the line rings from the first ring until the call is missed, the
    // pause after the ring included, and then has no caller.
    node.Write("sim callerid 1 5551234\nsim ring 1 1\n");
    ASSERT_TRUE(pReader->WaitFor(Holds(BASE + "/line/1/state", {{"callerNumber", "5551234"}}),
                                 PROCESS_DEADLINE));
    ASSERT_TRUE(pReader->WaitFor(Holds(EVENTS, {{"event", "OnPhoneRing"}, {"bState", 0}}),
                                 PROCESS_DEADLINE));
    ASSERT_TRUE(pReader->WaitFor(Holds(BASE + "/line/1/event", {{"event_type", "missed"}}),
                                 PROCESS_DEADLINE));
    ASSERT_TRUE(pReader->WaitFor(Holds(BASE + "/line/1/last_call", {{"disposition", "missed"}}),
                                 PROCESS_DEADLINE));
    {
        bool bRingEnded = false;
        bool bMissed = false;
        for (const MqttMessage& message : pReader->Received()) {
            const Json json = Json::parse(message.strPayload, nullptr, false);
            // The topic is compared first for a reason: payloads such as "online" are no JSON, and
            // value() throws on anything but an object. The && keeps it from being called for
            // them.
            if (message.strTopic == EVENTS && json.value("event", "") == "OnPhoneRing" &&
                json.value("bState", -1) == 0) {
                bRingEnded = true;
            }
            if (message.strTopic == BASE + "/line/1/event" &&
                json.value("event_type", "") == "missed") {
                bMissed = true;
            }
            // Between the end of the ring and the missed call, the line still rings.
            if (bRingEnded && !bMissed && message.strTopic == BASE + "/line/1/state") {
                EXPECT_EQ(json["ringing"], true) << message.strPayload;
            }
        }
    }
    ASSERT_TRUE(pReader->WaitFor(
        [](const MqttMessage& message) {
            const Json json = Json::parse(message.strPayload, nullptr, false);
            return message.strTopic == BASE + "/line/1/state" && json.is_object() &&
                   json["ringing"] == false && !json.contains("callerNumber");
        },
        PROCESS_DEADLINE))
        << Dump(pReader->Received());
    // An outbound call on line 0: no ring, but its end and the last call.
    node.Write("sim offhook 0\n");
    ASSERT_TRUE(
        pReader->WaitFor(Holds(BASE + "/line/0/state", {{"offHook", true}}), PROCESS_DEADLINE));
    node.Write("sim onhook 0\n");
    ASSERT_TRUE(pReader->WaitFor(Holds(BASE + "/line/0/last_call", {{"disposition", "outbound"}}),
                                 PROCESS_DEADLINE))
        << Dump(pReader->Received());
    EXPECT_TRUE(pReader->WaitFor(Holds(BASE + "/line/0/event", {{"event_type", "ended"}}),
                                 PROCESS_DEADLINE));

    const std::vector<Entity> entities = CheckDiscovery(pReader->Received(), true, "ha");
    const std::map<std::string, Json> byId = ById(entities);
    for (int nLine = 0; nLine < 2; ++nLine) {
        for (const std::string& strObject : LINE_READ_ENTITIES) {
            EXPECT_TRUE(byId.contains(LineId(nLine) + "_" + strObject)) << strObject;
        }
        for (const std::string& strObject : LINE_COMMAND_ENTITIES) {
            EXPECT_FALSE(byId.contains(LineId(nLine) + "_" + strObject)) << strObject;
        }
    }
    // Seven entities for each of two lines and two more that are not in the line lists: 2 * 7 + 2
    // = 16. An entity added to the node has to be counted here too.
    EXPECT_EQ(byId.size(), 2u * LINE_READ_ENTITIES.size() + 2u);
    for (const Entity& entity : entities) {
        EXPECT_FALSE(entity.config.contains("cmd_t")) << entity.strTopic;
    }
    CheckStates(entities, pReader->Received());

    // The command topics are not taken at all: nothing reaches the line. The hub's status,
    // published after them by the same client, is taken, so that they had their chance.
    auto pCaller = Connect(broker, CALLER_USER);
    ASSERT_EQ(pCaller->Publish(BASE + "/line/0/set/dial", "123"), 0);
    ASSERT_EQ(pCaller->Publish(BASE + "/line/0/set/hook", "off"), 0);
    ASSERT_EQ(pCaller->Publish("ha/status", "online"), 0);
    // The first such config came when the node started, so the second shows that the hub's status
    // was handled, and with it that the two commands published earlier have had their turn.
    ASSERT_TRUE(pReader->WaitFor(OnTopic("ha/sensor/" + LineId(1) + "/caller_name/config"),
                                 PROCESS_DEADLINE, 2));
    // A call of its own through the control, which runs calls in their order, as a last wait.
    node.Write("GetPhoneState 0\n");
    ASSERT_TRUE(node.Process().WaitForStdout([](const std::vector<std::string>& lines) {
        return !lines.empty() && lines.back().find("GetPhoneState") != std::string::npos;
    })) << node.Log();
    const std::string strLog = node.Log();
    // The search begins at "connected to", so that only what the node logged after connecting
    // counts.
    EXPECT_EQ(strLog.find("call: ", strLog.find("connected to")), std::string::npos) << strLog;
    for (const MqttMessage& message : pReader->Received()) {
        EXPECT_FALSE(message.strTopic == EVENTS &&
                     message.strPayload.find("\"call\":\"Dial\"") != std::string::npos);
        EXPECT_FALSE(message.strTopic == EVENTS &&
                     message.strPayload.find("\"OffHand\"") != std::string::npos);
        // The command topics are not even answered with an error, unlike a refused payload on a
        // node that allows calls.
        EXPECT_NE(message.strTopic, RESULT);
    }
}

// Unplugging must change only the availability and leave the config in place, so that the hub
// keeps its entities. A second run of the node then has to announce the very same ids.
TEST(MqttHomeAssistant, AReplugMakesTheLineUnavailableThenAvailableWithTheSameIds) {
    CMosquittoBroker broker;
    auto pReader = Connect(broker, READER_USER);
    ASSERT_EQ(pReader->Subscribe(HA + "/#"), 1);
    ASSERT_EQ(pReader->Subscribe(BASE + "/#"), 1);
    NodeOptions options;
    options.args = {"--simulate=2", "--allow-calls", "--ha-discovery"};
    // Declared outside the block because they have to outlive the first node, which is stopped
    // when the block ends.
    std::map<std::string, Json> firstIds;
    std::string strFirstConfig;
    {
        CNodeProcess node(broker, options);
        WaitAnnounced(*pReader, false);
        ASSERT_TRUE(pReader->WaitFor(
            [](const MqttMessage& message) {
                if (message.strTopic != INFO) {
                    return false;
                }
                const Json info = Json::parse(message.strPayload, nullptr, false);
                return info.is_object() && info["adapters"].size() == 2 &&
                       info["adapters"][1]["serialNo"] == "SIM0001";
            },
            PROCESS_DEADLINE));
        firstIds = ById(CheckDiscovery(pReader->Received(), false));
        // WaitAnnounced has already waited for this config, so it is found among the collected
        // messages. Its text is kept for the comparison with the second run.
        strFirstConfig =
            pReader->WaitFor(OnTopic(HA + "/device/" + LineId(1) + "/config"), PROCESS_DEADLINE)
                ->strPayload;

        node.Write("sim unplug 1\n");
        ASSERT_TRUE(pReader->WaitFor(On(Availability(1), "offline"), PROCESS_DEADLINE));
        ASSERT_TRUE(pReader->WaitFor(
            [](const MqttMessage& message) {
                const Json info = Json::parse(message.strPayload, nullptr, false);
                return message.strTopic == INFO && info.is_object() && info["adapters"].size() == 1;
            },
            PROCESS_DEADLINE));
        node.Write("sim plug\n");
        // The second "online" is the one after the replug, since the first came when the node
        // started.
        ASSERT_TRUE(pReader->WaitFor(On(Availability(1), "online"), PROCESS_DEADLINE, 2));
        // The info after the replug names the adapter again, with the serial number it told.
        ASSERT_TRUE(pReader->WaitFor(
            [](const MqttMessage& message) {
                if (message.strTopic != INFO) {
                    return false;
                }
                const Json info = Json::parse(message.strPayload, nullptr, false);
                return info.is_object() && info["adapters"].size() == 2 &&
                       info["adapters"][1]["line"] == 1 &&
                       !info["adapters"][1]["serialNo"].get<std::string>().empty();
            },
            PROCESS_DEADLINE, 2))
            << Dump(pReader->Received());
        // The config was never taken back.
        for (const MqttMessage& message : pReader->Received()) {
            // An empty retained message is how MQTT deletes a config, and the hub would then drop
            // the entities instead of showing them as unavailable.
            if (message.strTopic.starts_with(HA + "/")) {
                EXPECT_FALSE(message.strPayload.empty()) << message.strTopic;
            }
        }
    }
    // Unavailable with its node; another run announces the same devices and ids.
    ASSERT_TRUE(pReader->WaitFor(On(STATUS, "offline"), PROCESS_DEADLINE));
    auto pLate = Connect(broker, READER_USER);
    ASSERT_EQ(pLate->Subscribe(HA + "/#"), 1);
    ASSERT_EQ(pLate->Subscribe(BASE + "/#"), 1);
    CNodeProcess again(broker, options);
    WaitAnnounced(*pLate, false);
    const auto config =
        pLate->WaitFor(OnTopic(HA + "/device/" + LineId(1) + "/config"), PROCESS_DEADLINE);
    ASSERT_TRUE(config);
    // Compares the text itself, so even another order of the keys counts as a change.
    EXPECT_EQ(config->strPayload, strFirstConfig);
    const std::map<std::string, Json> secondIds = ById(CheckDiscovery(pLate->Received(), false));
    // Only the ids are gathered here, without their configs, and compared as sets, so an id that
    // is new fails just as one that is gone.
    std::set<std::string> first;
    std::set<std::string> second;
    for (const auto& [strId, entity] : firstIds) {
        first.insert(strId);
    }
    for (const auto& [strId, entity] : secondIds) {
        second.insert(strId);
    }
    EXPECT_EQ(first, second);
    const auto info = pLate->WaitFor(OnTopic(INFO), PROCESS_DEADLINE);
    ASSERT_TRUE(info);
    const Json json = Json::parse(info->strPayload);
    EXPECT_EQ(json["node"], NODE_NAME);
    EXPECT_TRUE(json["version"].is_string() && !json["version"].get<std::string>().empty());
    EXPECT_TRUE(json["host"].is_string());
    // The number of lines the node can serve, not the number of adapters, which is 2 in this run.
    EXPECT_EQ(json["lines"], 8);
    // --ha-discovery was given without a value, so this also pins the default prefix.
    EXPECT_EQ(json["options"]["haDiscovery"], HA);
    EXPECT_EQ(json["options"]["allowCalls"], true);
}

TEST(MqttHomeAssistant, HaRemoveTakesBackEveryConfig) {
    CMosquittoBroker broker;
    NodeOptions options;
    options.args = {"--simulate=2", "--allow-calls", "--ha-discovery"};
    {
        auto pReader = Connect(broker, READER_USER);
        ASSERT_EQ(pReader->Subscribe(HA + "/#"), 1);
        ASSERT_EQ(pReader->Subscribe(BASE + "/#"), 1);
        CNodeProcess node(broker, options);
        WaitAnnounced(*pReader, false);
    }
    NodeOptions remove;
    remove.args = {"--ha-remove"};
    // A run of its own, with no prefix named, so it has to clear the default one that the first
    // node used.
    CNodeProcess removal(broker, remove);
    removal.Process().CloseStdin();
    EXPECT_EQ(removal.Process().WaitExit(), 0) << removal.Log();
    removal.Forget();
    EXPECT_NE(removal.Log().find("removed the Home Assistant configs"), std::string::npos)
        << removal.Log();

    // Nothing retained is left under the prefix, and the node's own status is as it left it.
    auto pLate = Connect(broker, READER_USER);
    ASSERT_EQ(pLate->Subscribe(HA + "/#"), 1);
    ASSERT_EQ(pLate->Subscribe(STATUS), 1);
    ASSERT_TRUE(pLate->WaitFor(On(STATUS, "offline"), PROCESS_DEADLINE));
    // That something does not arrive cannot be waited for. After the status has come, this pause
    // gives any config still on its way the time to show up.
    std::this_thread::sleep_for(Milliseconds(300));
    for (const MqttMessage& message : pLate->Received()) {
        EXPECT_FALSE(message.strTopic.starts_with(HA + "/")) << message.strTopic;
    }
}

TEST(MqttFleet, TimesCallerNumberAndTransactions) {
    CMosquittoBroker broker;
    auto pReader = Connect(broker, READER_USER);
    ASSERT_EQ(pReader->Subscribe(BASE + "/#"), 1);
    CNodeProcess node(broker);
    ASSERT_TRUE(pReader->WaitFor(Holds(BASE + "/line/0/state", {{"serialNo", "SIM0000"}}),
                                 PROCESS_DEADLINE));
    // Demands exactly three digits of milliseconds and a closing Z for UTC; a local time with an
    // offset does not pass.
    const std::regex ISO_8601(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)");
    node.Write("sim callerid 0 5551234\nsim ring 0 1\n");
    // Without caller names the state still holds the caller's number.
    const auto state = pReader->WaitFor(
        Holds(BASE + "/line/0/state", {{"callerNumber", "5551234"}, {"ringing", true}}),
        PROCESS_DEADLINE);
    ASSERT_TRUE(state) << Dump(pReader->Received());
    const Json json = Json::parse(state->strPayload);
    // A missing time becomes an empty text, which fails the pattern and prints the payload instead
    // of throwing.
    EXPECT_TRUE(std::regex_match(json.value("time", ""), ISO_8601)) << state->strPayload;
    const auto event =
        pReader->WaitFor(Holds(EVENTS, {{"event", "OnIncomingPhone"}}), PROCESS_DEADLINE);
    ASSERT_TRUE(event);
    EXPECT_TRUE(std::regex_match(Json::parse(event->strPayload).value("time", ""), ISO_8601))
        << event->strPayload;

    auto pCaller = Connect(broker, CALLER_USER);
    // The second column is what must come back, with its type: 7 has to return as a number, and
    // "7" would not be equal to it. An unknown method must return its transaction too. The null in
    // the last row means that the answer may not contain the key at all.
    const struct {
        std::string strRequest;
        Json transaction;
    } ROWS[] = {
        {R"({"id":1,"call":"GetPhoneState","args":[0],"transaction":"t-42"})", "t-42"},
        {R"({"id":2,"call":"GetPhoneState","args":[0],"transaction":7})", 7},
        {R"({"id":3,"call":"NoSuchMethod","transaction":"t-43"})", "t-43"},
        {R"({"id":4,"call":"GetPhoneState","args":[0]})", nullptr},
    };
    for (const auto& row : ROWS) {
        ASSERT_EQ(pCaller->Publish(CALL, row.strRequest), 0);
        const int nId = Json::parse(row.strRequest)["id"];
        // Each row has an id of its own, so an earlier answer cannot be taken for this one. What
        // the call itself gave is not looked at, only that there is an answer and which
        // transaction it carries.
        const auto answer = pReader->WaitFor(Holds(RESULT, {{"id", nId}}), PROCESS_DEADLINE);
        ASSERT_TRUE(answer) << row.strRequest;
        const Json answerJson = Json::parse(answer->strPayload);
        if (row.transaction.is_null()) {
            EXPECT_FALSE(answerJson.contains("transaction")) << answer->strPayload;
        } else {
            EXPECT_EQ(answerJson["transaction"], row.transaction) << answer->strPayload;
        }
    }
}

}  // namespace
}  // namespace velmarik::test
