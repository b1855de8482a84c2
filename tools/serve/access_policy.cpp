// The token, the origin and Host rules and the rate limiter of the web bridge.
#include "tools/serve/access_policy.h"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <stdexcept>

namespace velmarik::serve {

namespace {

// Checks the Host header, the origin and the token of a web request, and limits how often requests
// may come. CheckAllowOrigin brings a configured origin into the form browsers send, and
// CAccessPolicy builds its lists from those results and the port. Later checks only lower the case
// of what they are given and look for an exact match, so entries must be in their final form when
// they are added. The policy does not change after construction, while CRateLimiter changes with
// each request and has no lock.
std::string ToLower(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return lower;
}

// Expects text already in lower case. A slash, an @ or a space fails, which keeps paths and user
// names out of an origin.
bool IsHostChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

std::string PercentDecode(std::string_view text) {
    std::string decoded;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Both digits must be there: "%41" becomes 4 * 16 + 1 = 65, an "A", while "%4" at the end
        // or "%zz" stays as it is.
        if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
            HexValue(text[i + 2]) >= 0) {
            decoded += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
            i += 2;
        } else {
            // A plus stands for a space in a query, so a real plus has to come as %2B.
            decoded += text[i] == '+' ? ' ' : text[i];
        }
    }
    return decoded;
}

}  // namespace

std::string MakeToken() {
    std::uint8_t bytes[16];
    std::size_t nDone = 0;
    // getrandom may return fewer bytes than asked for or be interrupted by a signal, so the loop
    // goes on until all 16 are filled.
    while (nDone < sizeof bytes) {
        const ssize_t n = getrandom(bytes + nDone, sizeof bytes - nDone, 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            // Without randomness the token would be guessable; better not to serve at all.
            throw std::runtime_error("no random bytes for the token");
        }
        nDone += static_cast<std::size_t>(n);
    }
    static constexpr char HEX[] = "0123456789abcdef";
    std::string strToken;
    for (const std::uint8_t nByte : bytes) {
        // High half first, and two digits even for small bytes: 0x0A gives "0a". The length is
        // therefore always 32.
        strToken += HEX[nByte >> 4];
        strToken += HEX[nByte & 0x0F];
    }
    return strToken;
}

OriginCheck CheckAllowOrigin(std::string_view origin) {
    // A refusal leaves strOrigin empty, which is what the CAccessPolicy constructor tests.
    const auto Refuse = [&](const std::string& strWhy) {
        return OriginCheck{{}, "--allow-origin \"" + std::string(origin) + "\": " + strWhy};
    };
    if (origin == "null" || origin == "*") {
        return Refuse(
            "any site can send this origin (sandboxed frames, local files); name the origin "
            "of the page, like https://app.example.com");
    }
    std::string strOrigin = ToLower(origin);
    if (strOrigin.ends_with('/')) {
        strOrigin.pop_back();
    }
    std::string_view rest = strOrigin;
    std::string strScheme;
    for (const char* szScheme : {"http", "https"}) {
        if (rest.starts_with(std::string(szScheme) + "://")) {
            strScheme = szScheme;
        }
    }
    if (strScheme.empty()) {
        return Refuse("an origin begins with http:// or https://");
    }
    rest.remove_prefix(strScheme.size() + 3);
    std::string_view host = rest;
    std::string_view port;
    if (rest.starts_with('[')) {
        const std::size_t nClose = rest.find(']');
        if (nClose == std::string_view::npos || nClose == 1) {
            return Refuse("an IPv6 address in brackets is not closed");
        }
        // The brackets stay part of the host, since browsers send them in the origin too.
        host = rest.substr(0, nClose + 1);
        const std::string_view inside = rest.substr(1, nClose - 1);
        if (!std::all_of(inside.begin(), inside.end(),
                         [](char c) { return HexValue(c) >= 0 || c == ':' || c == '.'; })) {
            return Refuse("not an IPv6 address in the brackets");
        }
        rest.remove_prefix(nClose + 1);
        if (!rest.empty() && !rest.starts_with(':')) {
            return Refuse("an origin has no path");
        }
        port = rest.empty() ? rest : rest.substr(1);
    } else {
        const std::size_t nColon = rest.find(':');
        host = rest.substr(0, nColon);
        port = nColon == std::string_view::npos ? std::string_view() : rest.substr(nColon + 1);
        if (host.empty() || !std::all_of(host.begin(), host.end(), IsHostChar)) {
            return Refuse("an origin has a host name and nothing after it but a port");
        }
    }
    if (!port.empty() || rest.ends_with(':')) {
        int nPort = 0;
        const auto [pEnd, ec] = std::from_chars(port.data(), port.data() + port.size(), nPort);
        if (ec != std::errc() || pEnd != port.data() + port.size() || nPort < 1 || nPort > 65535) {
            return Refuse("the port is a number from 1 to 65535");
        }
        // Browsers leave the scheme's own port out of the origin they send.
        const bool bDefault =
            (strScheme == "http" && nPort == 80) || (strScheme == "https" && nPort == 443);
        return {
            strScheme + "://" + std::string(host) + (bDefault ? "" : ":" + std::to_string(nPort)),
            {}};
    }
    return {strScheme + "://" + std::string(host), {}};
}

std::string_view TargetPath(std::string_view target) {
    return target.substr(0, target.find('?'));
}

std::optional<std::string> QueryParam(std::string_view target, std::string_view name) {
    const std::size_t nQuery = target.find('?');
    if (nQuery == std::string_view::npos) {
        return std::nullopt;
    }
    std::string_view query = target.substr(nQuery + 1);
    query = query.substr(0, query.find('#'));
    while (!query.empty()) {
        const std::size_t nAmp = query.find('&');
        const std::string_view pair = query.substr(0, nAmp);
        const std::size_t nEquals = pair.find('=');
        // The name is decoded before it is compared, and the first match wins. "/?a=1&token=x%2By"
        // gives "x+y" for token; a bare "token" gives an empty string, which differs from the
        // nullopt of a missing one.
        if (PercentDecode(pair.substr(0, nEquals)) == name) {
            return nEquals == std::string_view::npos ? std::string()
                                                     : PercentDecode(pair.substr(nEquals + 1));
        }
        query = nAmp == std::string_view::npos ? std::string_view() : query.substr(nAmp + 1);
    }
    return std::nullopt;
}

CAccessPolicy::CAccessPolicy(std::string strToken, int nPort,
                             const std::vector<std::string>& extraOrigins)
    : m_strToken(std::move(strToken)), m_nPort(nPort) {
    const std::string strPort = std::to_string(nPort);
    // These three must go into m_origins first, because IsOwnOrigin looks at the first three
    // entries only. On port 8080 both lists carry the port; on port 80 the origin has none and the
    // host is accepted with or without it.
    for (const char* szName : {"127.0.0.1", "localhost", "[::1]"}) {
        m_hosts.push_back(std::string(szName) + ":" + strPort);
        m_origins.push_back(std::string("http://") + szName + (nPort == 80 ? "" : ":" + strPort));
        // A browser leaves port 80 out of the Host header of an http address.
        if (nPort == 80) {
            m_hosts.push_back(szName);
        }
    }
    for (const std::string& strOrigin : extraOrigins) {
        const OriginCheck check = CheckAllowOrigin(strOrigin);
        // A refused value is passed over silently here; RunServe has already ended the start if
        // there was one.
        if (!check.strOrigin.empty() &&
            std::find(m_origins.begin(), m_origins.end(), check.strOrigin) == m_origins.end()) {
            m_origins.push_back(check.strOrigin);
        }
    }
}

bool CAccessPolicy::IsAllowedHost(std::string_view host) const {
    const std::string strHost = ToLower(host);
    return std::find(m_hosts.begin(), m_hosts.end(), strHost) != m_hosts.end();
}

bool CAccessPolicy::IsAllowedOrigin(std::string_view origin) const {
    const std::string strOrigin = ToLower(origin);
    return std::find(m_origins.begin(), m_origins.end(), strOrigin) != m_origins.end();
}

bool CAccessPolicy::IsOwnOrigin(std::string_view origin) const {
    const std::string strOrigin = ToLower(origin);
    // The first three are the page's own, one for each name of the loopback interfaces.
    return std::find(m_origins.begin(), m_origins.begin() + 3, strOrigin) != m_origins.begin() + 3;
}

bool CAccessPolicy::IsToken(std::string_view candidate) const {
    if (candidate.size() != m_strToken.size()) {
        return false;
    }
    unsigned nDiffer = 0;
    for (std::size_t i = 0; i < candidate.size(); ++i) {
        // Differing bits are gathered with no early exit, and a bit once set stays set, so one
        // wrong character anywhere leaves nDiffer nonzero.
        nDiffer |= static_cast<unsigned char>(candidate[i] ^ m_strToken[i]);
    }
    return nDiffer == 0;
}

CRateLimiter::CRateLimiter(double dPerSecond, double dBurst)
    : m_dPerSecond(dPerSecond), m_dBurst(dBurst), m_dTokens(dBurst) {}

bool CRateLimiter::Take(Clock::time_point now) {
    // Time that stands still or runs back adds nothing. At 10 a second, an empty bucket gains 2.5
    // after 0.25 s: two requests pass, and a third at the same instant is refused with 0.5 kept.
    if (m_last && now > *m_last) {
        const double dSeconds = std::chrono::duration<double>(now - *m_last).count();
        m_dTokens = std::min(m_dBurst, m_dTokens + dSeconds * m_dPerSecond);
    }
    // m_last never moves back, or the same stretch of time would be credited twice. It advances on
    // a refused request too, which loses nothing because the fraction earned is already in
    // m_dTokens.
    if (!m_last || now > *m_last) {
        m_last = now;
    }
    if (m_dTokens < 1.0) {
        return false;
    }
    m_dTokens -= 1.0;
    return true;
}

}  // namespace velmarik::serve
