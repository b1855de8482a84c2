// velmarik mqtt: one control on its apartment, its lines' state and events on an MQTT broker,
// and, when allowed, calls taken from the broker.
#pragma once

#include <CLI/CLI.hpp>
#include <string>

#include "contacts/caller_names.h"
#include "tools/calls/calls_options.h"
#include "tools/core/interrupt.h"

namespace velmarik::mqtt {

struct MqttOptions {
    std::string strBroker;
    std::string strNode;  // empty: the host name
    std::string strPrefix = "velmarik";
    bool bAllowCalls = false;
    std::string strCaFile;
    std::string strCertFile;
    std::string strKeyFile;
    std::string strCredentialsFile;
    int nKeepAliveSeconds = 30;
    double dReconnectMaxSeconds = 60;
    int nMaxQueued = 1000;
    int nMaxCallsWaiting = 64;
    // Home Assistant's discovery: the prefix, or empty for none.
    std::string strHaPrefix;
    bool bHaLegacy = false;
    bool bHaRemove = false;
    // The tool's, copied in after parsing: -1 for the system's hidraw devices.
    int nSimulate = -1;
    std::string strAudioDevice;
    bool bJson = false;
    bool bVerbose = false;
    bool bTraceReports = false;  // -vv
    contacts::CallerNameSettings names;
    tool::CallsOptions calls;
};

CLI::App* AddMqttCommand(CLI::App& app, MqttOptions& options);

// The main thread. Runs until SIGINT or SIGTERM (exit 0, offline published); 2 for a usage
// error (a bad address, name or credentials file), 1 when the client cannot be set up. With
// simulated adapters, standard input takes the lines of velmarik run.
int RunMqtt(const MqttOptions& options, tool::CInterrupt& interrupt);

}  // namespace velmarik::mqtt
