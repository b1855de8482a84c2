// Reading the broker's address, the topic names and the account, and the back-off between
// attempts.
#include "tools/mqtt/mqtt_settings.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <vector>

namespace velmarik::mqtt {

namespace {

// Turns user-supplied text into checked settings and spaces out connection attempts. The address
// and credentials readers report failure through an error text in the returned struct, while the
// name, prefix and topic checks answer with a plain bool. Names, prefixes and response topics are
// all judged level by level, on the pieces between slashes. The credentials reader takes its
// environment lookup and its wait as callables, so the caller decides how a blocking read is
// interrupted. Only the back-off keeps state between calls: a count of attempts and a random
// generator.
constexpr int DEFAULT_MQTT_PORT = 1883;
constexpr int DEFAULT_MQTTS_PORT = 8883;
constexpr std::size_t MAX_NAME_LEVEL = 64;
constexpr std::size_t MAX_CREDENTIAL = 1024;

// Slash, plus, hash and NUL are outside this set, so an accepted name stays a single topic level
// and cannot act as a wildcard.
bool IsNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '.';
}

// Empty levels are kept: "a//b" gives "a", "" and "b", and empty text gives one empty level. The
// views point into the caller's text, which must outlive them.
std::vector<std::string_view> SplitLevels(std::string_view topic) {
    std::vector<std::string_view> levels;
    for (;;) {
        const std::size_t nSlash = topic.find('/');
        levels.push_back(topic.substr(0, nSlash));
        if (nSlash == std::string_view::npos) {
            return levels;
        }
        topic.remove_prefix(nSlash + 1);
    }
}

std::optional<int> ParsePort(std::string_view text) {
    int nPort = 0;
    const auto [pEnd, ec] = std::from_chars(text.data(), text.data() + text.size(), nPort);
    // The end check refuses trailing text such as "1883x"; a number too large for int comes back
    // in ec, and a negative one parses but fails the range.
    if (text.empty() || ec != std::errc() || pEnd != text.data() + text.size() || nPort < 1 ||
        nPort > 65535) {
        return std::nullopt;
    }
    return nPort;
}

}  // namespace

BrokerAddressCheck ParseBrokerUrl(std::string_view url) {
    BrokerAddress address;
    if (url.starts_with("mqtt://")) {
        url.remove_prefix(7);
        address.nPort = DEFAULT_MQTT_PORT;
    } else if (url.starts_with("mqtts://")) {
        url.remove_prefix(8);
        address.nPort = DEFAULT_MQTTS_PORT;
        address.bTls = true;
    } else {
        return {std::nullopt, "the broker's address begins with mqtt:// or mqtts://"};
    }
    if (url.ends_with("/")) {
        url.remove_suffix(1);
    }
    if (url.find('@') != std::string_view::npos) {
        return {std::nullopt,
                "the broker's address holds no user name or password: give them with "
                "--credentials FILE or VELMARIK_MQTT_USERNAME and VELMARIK_MQTT_PASSWORD"};
    }
    if (url.find_first_of("/?#") != std::string_view::npos) {
        return {std::nullopt, "the broker's address is mqtt://HOST[:PORT], without a path"};
    }
    std::string_view host = url;
    std::string_view port;
    // An IPv6 address contains colons itself, so the brackets mark where the host ends and a port
    // may begin. They are not kept in the host.
    if (url.starts_with("[")) {
        const std::size_t nClose = url.find(']');
        if (nClose == std::string_view::npos) {
            return {std::nullopt, "an IPv6 address in the broker's address ends with ]"};
        }
        host = url.substr(1, nClose - 1);
        const std::string_view rest = url.substr(nClose + 1);
        if (!rest.empty()) {
            if (!rest.starts_with(":")) {
                return {std::nullopt, "the broker's address is mqtt://HOST[:PORT]"};
            }
            port = rest.substr(1);
        }
    } else if (const std::size_t nColon = url.rfind(':'); nColon != std::string_view::npos) {
        host = url.substr(0, nColon);
        port = url.substr(nColon + 1);
        if (port.empty()) {
            return {std::nullopt, "the broker's address has a port after its :"};
        }
    }
    if (host.empty() || host.find_first_of(" \t[]") != std::string_view::npos) {
        return {std::nullopt, "the broker's address names no host"};
    }
    if (!port.empty()) {
        const std::optional<int> nPort = ParsePort(port);
        if (!nPort) {
            return {std::nullopt, "the broker's port is a number from 1 to 65535"};
        }
        address.nPort = *nPort;
    }
    address.strHost = std::string(host);
    return {address, {}};
}

bool IsValidNodeName(std::string_view name) {
    return !name.empty() && name.size() <= MAX_NAME_LEVEL &&
           std::all_of(name.begin(), name.end(), IsNameChar);
}

// Each level must pass as a node name, so an empty prefix, a leading or trailing slash and a
// doubled slash are all refused, and the length limit holds per level, not for the whole prefix.
bool IsValidTopicPrefix(std::string_view prefix) {
    const std::vector<std::string_view> levels = SplitLevels(prefix);
    return std::all_of(levels.begin(), levels.end(), IsValidNodeName);
}

// Decides whether a reply may be published to a topic that a requester chose. Topics outside the
// prefix pass; under it, the listed names are refused for every node, since the node level is
// skipped and not compared. With prefix "velmarik", "velmarik/a/status" is refused and
// "velmarik/a/other" passes. A name not listed here passes, so a new topic that replies must not
// reach has to be added.
bool IsAllowedResponseTopic(const NodeTopics& topics, std::string_view topic) {
    // MQTT allows wildcards only in subscriptions, and NUL in no topic, so such a name could not
    // be published to.
    if (topic.empty() || topic.find_first_of("+#") != std::string_view::npos ||
        topic.find('\0') != std::string_view::npos) {
        return false;
    }
    const std::vector<std::string_view> prefix = SplitLevels(topics.strPrefix);
    const std::vector<std::string_view> levels = SplitLevels(topic);
    // The size test must come first: std::equal reads as many levels as the prefix has. It also
    // guarantees a node level to skip when own is built.
    if (levels.size() <= prefix.size() ||
        !std::equal(prefix.begin(), prefix.end(), levels.begin())) {
        return true;
    }
    // PREFIX/NODE/...: what follows the node decides.
    const std::vector<std::string_view> own(levels.begin() + prefix.size() + 1, levels.end());
    if (own.size() == 1) {
        return own[0] != "status" && own[0] != "events" && own[0] != "call" && own[0] != "calls" &&
               own[0] != "info";
    }
    // A line's state, call and availability, and the commands a line takes.
    const bool bLine = !own.empty() && own[0] == "line";
    // For "velmarik/a/line/1/state", own is "line", "1", "state". The line's own level is not
    // checked, so the rule covers any line.
    return !(bLine &&
             ((own.size() == 3 && (own[2] == "state" || own[2] == "call" || own[2] == "event" ||
                                   own[2] == "last_call" || own[2] == "availability")) ||
              (own.size() == 4 && own[2] == "set")));
}

CredentialsCheck LoadCredentials(const std::string& strFile, const GetEnv& getEnv,
                                 const WaitReadable& waitReadable) {
    CredentialsCheck check;
    if (strFile.empty()) {
        const std::optional<std::string> username = getEnv("VELMARIK_MQTT_USERNAME");
        const std::optional<std::string> password = getEnv("VELMARIK_MQTT_PASSWORD");
        // A user name alone is accepted with an empty password. With neither variable set, the
        // result carries no credentials and no error.
        if (!username && password) {
            check.strError = "VELMARIK_MQTT_PASSWORD is set without VELMARIK_MQTT_USERNAME";
        } else if (username) {
            check.credentials = Credentials{*username, password.value_or("")};
        }
        return check;
    }
    // O_NONBLOCK: a FIFO opens without waiting for its writer; the wait is waitReadable's.
    const int fd = open(strFile.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        check.strError =
            "cannot read the credentials file " + strFile + ": " + std::strerror(errno);
        return check;
    }
    struct stat status {};
    // Only a regular file is checked, so a pipe gives no warning. The warning does not stop the
    // reading.
    if (fstat(fd, &status) == 0 && (status.st_mode & (S_IRWXG | S_IRWXO)) != 0 &&
        S_ISREG(status.st_mode)) {
        check.strWarning =
            "the credentials file " + strFile + " may be read by other users; chmod 600 it";
    }
    // Two lines of at most MAX_CREDENTIAL bytes and their line ends: what goes beyond is not
    // read, so that /dev/zero or an endless writer costs nothing.
    std::string strText;
    const std::size_t nLimit = 2 * MAX_CREDENTIAL + 4;
    int nError = 0;
    while (strText.size() <= nLimit) {
        pollfd readable{fd, POLLIN, 0};
        // An empty waitReadable falls back to poll without a timeout. When the callback returns
        // false, the result has bInterrupted set and neither credentials nor an error.
        if (waitReadable ? !waitReadable(fd) : poll(&readable, 1, -1) < 0 && errno != EINTR) {
            check.bInterrupted = true;
            break;
        }
        char chunk[512];
        // At most 2053 bytes are read, one more than the limit of 2052, so that an oversized file
        // can be told from one that just fits.
        const ssize_t nRead = read(fd, chunk, std::min(sizeof chunk, nLimit + 1 - strText.size()));
        if (nRead < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        if (nRead < 0) {
            // Saved at once because close may overwrite errno before the message is built.
            nError = errno;
            break;
        }
        if (nRead == 0) {
            break;
        }
        strText.append(chunk, static_cast<std::size_t>(nRead));
    }
    close(fd);
    if (check.bInterrupted) {
        return check;
    }
    if (nError != 0) {
        check.strError =
            "cannot read the credentials file " + strFile + ": " + std::strerror(nError);
        return check;
    }
    Credentials credentials;
    std::size_t nAt = 0;
    const auto NextLine = [&](std::string& strLine) {
        if (nAt >= strText.size()) {
            return false;
        }
        // A last line without a line end runs to the end of the text; nAt then lies past it, and
        // the next call returns false.
        const std::size_t nEnd = std::min(strText.find('\n', nAt), strText.size());
        strLine = strText.substr(nAt, nEnd - nAt);
        nAt = nEnd + 1;
        return true;
    };
    NextLine(credentials.strUsername);
    const bool bPassword = NextLine(credentials.strPassword);
    // Removes one carriage return from CRLF line ends before the lengths are checked, so it does
    // not count towards MAX_CREDENTIAL.
    for (std::string* pText : {&credentials.strUsername, &credentials.strPassword}) {
        if (!pText->empty() && pText->back() == '\r') {
            pText->pop_back();
        }
    }
    if (strText.size() > nLimit) {
        check.strError = "the credentials file " + strFile + " holds lines that are too long";
        return check;
    }
    if (credentials.strUsername.empty()) {
        check.strError = "the credentials file " + strFile +
                         " holds the user name on its first line and the password on its second";
        return check;
    }
    if (credentials.strUsername.size() > MAX_CREDENTIAL ||
        credentials.strPassword.size() > MAX_CREDENTIAL) {
        check.strError = "the credentials file " + strFile + " holds lines that are too long";
        return check;
    }
    if (!bPassword) {
        credentials.strPassword.clear();
    }
    check.credentials = std::move(credentials);
    return check;
}

// The first delay is at least 1, as doubling 0 would never grow, and the cap is at least the first
// delay. m_nCapMs is computed from m_nFirstMs, so the class must declare m_nFirstMs earlier.
CBackoff::CBackoff(std::uint32_t nFirstMs, std::uint32_t nCapMs, std::uint64_t nSeed)
    : m_nFirstMs(std::max<std::uint32_t>(nFirstMs, 1)),
      m_nCapMs(std::max(nCapMs, m_nFirstMs)),
      m_random(nSeed) {}

// Doubles the first delay once per counted attempt up to the cap, then draws from the upper half
// of that ceiling. With 1000 and 60000, the ceilings run 1000, 2000, 4000 up to 32000, then 60000,
// and the first delay falls between 500 and 1000.
std::uint32_t CBackoff::Next() {
    std::uint64_t nCeiling = m_nFirstMs;
    for (std::uint32_t i = 0; i < m_nAttempt && nCeiling < m_nCapMs; ++i) {
        nCeiling *= 2;
    }
    nCeiling = std::min<std::uint64_t>(nCeiling, m_nCapMs);
    // Counting stops once the cap is reached, so the counter cannot overflow however long the
    // broker is away.
    if (nCeiling < m_nCapMs) {
        ++m_nAttempt;
    }
    std::uniform_int_distribution<std::uint64_t> half(nCeiling - nCeiling / 2, nCeiling);
    return static_cast<std::uint32_t>(half(m_random));
}

void CBackoff::Refused() {
    // Sixty-four doublings exceed any 32-bit cap even from 1, so the next delay is already drawn
    // from the capped range.
    m_nAttempt = 64;
}

}  // namespace velmarik::mqtt
