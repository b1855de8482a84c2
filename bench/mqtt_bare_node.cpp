// The floor of a broker node: a bare libmosquitto client that publishes what a node of eight
// lines publishes, with nothing of the control behind it. It connects as a node does (MQTT 5, no
// Nagle, its account, the retained "offline" as its last will), says "online", takes the node's
// call topic, publishes the eight lines' retained states, and for every "sim key LINE KEY" on its
// standard input publishes the key's event at once; it ends at the end of its input or at
// SIGTERM, saying "offline". Arguments: host port node user password.
#include <mosquitto.h>
#include <mqtt_protocol.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

namespace {

constexpr int QOS = 1;
constexpr int LINES = 8;
std::atomic<bool> g_bStop{false};

void OnConnect(mosquitto* pMosq, void* pUser, int nReason, int, const mosquitto_property*) {
    if (nReason != 0) {
        return;
    }
    const std::string& strBase = *static_cast<const std::string*>(pUser);
    mosquitto_subscribe_v5(pMosq, nullptr, (strBase + "/call").c_str(), QOS,
                           MQTT_SUB_OPT_NO_LOCAL | MQTT_SUB_OPT_SEND_RETAIN_NEVER, nullptr);
    mosquitto_publish_v5(pMosq, nullptr, (strBase + "/status").c_str(), 6, "online", QOS, true,
                         nullptr);
    for (int nLine = 0; nLine < LINES; ++nLine) {
        const std::string strState =
            R"({"lAudioDeviceID":)" + std::to_string(nLine) +
            R"(,"present":true,"offHook":false,"ringing":false,"hold":false,"serial":"SIM000)" +
            std::to_string(nLine) + R"("})";
        mosquitto_publish_v5(
            pMosq, nullptr, (strBase + "/line/" + std::to_string(nLine) + "/state").c_str(),
            static_cast<int>(strState.size()), strState.data(), QOS, true, nullptr);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: %s host port node user password\n", argv[0]);
        return 2;
    }
    struct sigaction stop {};
    stop.sa_handler = [](int) { g_bStop = true; };
    sigaction(SIGTERM, &stop, nullptr);
    const std::string strBase = std::string("velmarik/") + argv[3];
    mosquitto_lib_init();
    mosquitto* pMosq = mosquitto_new(argv[3], true, const_cast<std::string*>(&strBase));
    mosquitto_int_option(pMosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
    mosquitto_int_option(pMosq, MOSQ_OPT_TCP_NODELAY, 1);
    mosquitto_will_set_v5(pMosq, (strBase + "/status").c_str(), 7, "offline", QOS, true, nullptr);
    mosquitto_username_pw_set(pMosq, argv[4], argv[5]);
    mosquitto_connect_v5_callback_set(pMosq, OnConnect);
    if (mosquitto_connect_bind_v5(pMosq, argv[1], std::atoi(argv[2]), 60, nullptr, nullptr) !=
            MOSQ_ERR_SUCCESS ||
        mosquitto_loop_start(pMosq) != MOSQ_ERR_SUCCESS) {
        std::fprintf(stderr, "cannot reach the broker\n");
        return 1;
    }
    std::string strLine;
    while (!g_bStop && std::getline(std::cin, strLine)) {
        int nLine = 0;
        int nKey = 0;
        if (std::sscanf(strLine.c_str(), "sim key %d %d", &nLine, &nKey) != 2) {
            continue;
        }
        const std::string strEvent = R"({"event":"OnPhoneKBDPress","lAudioDeviceID":)" +
                                     std::to_string(nLine) + R"(,"Key":)" +
                                     std::to_string('0' + nKey) + "}";
        mosquitto_publish_v5(pMosq, nullptr, (strBase + "/events").c_str(),
                             static_cast<int>(strEvent.size()), strEvent.data(), QOS, false,
                             nullptr);
    }
    mosquitto_publish_v5(pMosq, nullptr, (strBase + "/status").c_str(), 7, "offline", QOS, true,
                         nullptr);
    mosquitto_disconnect_v5(pMosq, 0, nullptr);
    mosquitto_loop_stop(pMosq, false);
    mosquitto_destroy(pMosq);
    mosquitto_lib_cleanup();
    return 0;
}
