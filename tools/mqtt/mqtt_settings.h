// What velmarik mqtt is told: the broker's address, the names in its topics, the account it logs
// in with, and how long it waits between attempts to reach the broker.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <string_view>

namespace velmarik::mqtt {

struct BrokerAddress {
    std::string strHost;  // a name or an address; IPv6 without its brackets
    int nPort = 0;
    bool bTls = false;
};

// mqtt://HOST[:PORT] (1883) or mqtts://HOST[:PORT] (8883); an IPv6 address in brackets. A user
// name or password in the address is refused without repeating the address, since it would then
// sit in the process list and in shell histories.
struct BrokerAddressCheck {
    std::optional<BrokerAddress> address;
    std::string strError;
};
BrokerAddressCheck ParseBrokerUrl(std::string_view url);

// A node is one topic level: letters, digits, '-', '_' and '.', as host names are. A prefix is
// one or more such levels separated by '/'. Neither may hold the wildcards '+' and '#'.
bool IsValidNodeName(std::string_view name);
bool IsValidTopicPrefix(std::string_view prefix);

// The topics of one node.
struct NodeTopics {
    std::string strPrefix;
    std::string strNode;

    std::string Base() const { return strPrefix + "/" + strNode; }
    std::string Status() const { return Base() + "/status"; }
    std::string Events() const { return Base() + "/events"; }
    std::string Call() const { return Base() + "/call"; }
    std::string Result() const { return Base() + "/result"; }
    std::string Info() const { return Base() + "/info"; }
    std::string Line(int nLine) const { return Base() + "/line/" + std::to_string(nLine); }
    std::string LineState(int nLine) const { return Line(nLine) + "/state"; }
    std::string LineAvailability(int nLine) const { return Line(nLine) + "/availability"; }
    // What the line takes: dial, hook, mute, hold.
    std::string LineCommand(int nLine, std::string_view command) const {
        return Line(nLine) + "/set/" + std::string(command);
    }
    std::string LineCall(int nLine) const { return Line(nLine) + "/call"; }
    std::string LineEvent(int nLine) const { return Line(nLine) + "/event"; }
    std::string LineLastCall(int nLine) const { return Line(nLine) + "/last_call"; }
    std::string Calls() const { return Base() + "/calls"; }
};

// A caller names the topic its result goes to, and the node publishes there with its own rights.
// A topic of the bridge's own tree (any node's status, events, call, calls, info, a line's state,
// call, event, last call, availability or commands) is refused,
// so that a caller cannot make a node speak where only nodes speak, nor call itself in a loop.
bool IsAllowedResponseTopic(const NodeTopics& topics, std::string_view topic);

struct Credentials {
    std::string strUsername;
    std::string strPassword;
};

// From FILE when given (its first line the user name, its second the password), else from the
// environment's VELMARIK_MQTT_USERNAME and VELMARIK_MQTT_PASSWORD; none when neither is there.
// The error never holds the password; strWarning names a file that others may read.
struct CredentialsCheck {
    std::optional<Credentials> credentials;
    std::string strError;
    std::string strWarning;
    bool bInterrupted = false;
};
// The file is read as it comes (a FIFO from a secrets store included), at most a few KB of it,
// waitReadable blocking until its descriptor is readable: false (a signal) ends the reading, with
// bInterrupted set. None: a wait that nothing ends.
using GetEnv = std::function<std::optional<std::string>(const char* szName)>;
using WaitReadable = std::function<bool(int fd)>;
CredentialsCheck LoadCredentials(const std::string& strFile, const GetEnv& getEnv,
                                 const WaitReadable& waitReadable = {});

// Waits between attempts to reach the broker: doubling from nFirstMs up to nCapMs, each drawn at
// random from its upper half, so that a fleet that lost its broker together does not come back in
// step. The thread that owns it.
class CBackoff {
  public:
    CBackoff(std::uint32_t nFirstMs, std::uint32_t nCapMs, std::uint64_t nSeed);
    // The wait before the next attempt, and the step after it.
    std::uint32_t Next();
    // A connection was made: the next wait starts small again.
    void Reset() { m_nAttempt = 0; }
    // The broker refused us (credentials, access rights): asking again soon would not help and
    // would hammer it, so the next waits are the longest.
    void Refused();

  private:
    std::uint32_t m_nFirstMs;
    std::uint32_t m_nCapMs;
    std::uint32_t m_nAttempt = 0;
    std::mt19937_64 m_random;
};

}  // namespace velmarik::mqtt
