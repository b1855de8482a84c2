// Who may use the web bridge: the per-start token, the origins a browser may open the WebSocket
// from and the Host names the service answers to, so that neither another site nor a DNS name
// rebound to the loopback address reaches the control.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmarik::serve {

// 32 hexadecimal digits from the kernel's random source.
std::string MakeToken();

struct OriginCheck {
    std::string strOrigin;  // lower case, as browsers serialize it; empty when refused
    std::string strError;
};

// An --allow-origin value: http or https, a host, an optional port, nothing after. "null" is
// refused because sandboxed frames and local files of any site send it, and so is "*".
OriginCheck CheckAllowOrigin(std::string_view origin);

// The path of a request target and one parameter of its query, percent-decoded.
std::string_view TargetPath(std::string_view target);
std::optional<std::string> QueryParam(std::string_view target, std::string_view name);

// Any thread; fixed once the port is known.
class CAccessPolicy {
  public:
    // The service's own page is always allowed, under each name of the loopback interfaces.
    CAccessPolicy(std::string strToken, int nPort, const std::vector<std::string>& extraOrigins);

    const std::string& Token() const { return m_strToken; }
    int Port() const { return m_nPort; }
    const std::vector<std::string>& AllowedOrigins() const { return m_origins; }

    // The Host header: only the loopback names with our port; anything else is a name that
    // resolves here for some other reason, such as a rebound DNS entry.
    bool IsAllowedHost(std::string_view host) const;
    bool IsAllowedOrigin(std::string_view origin) const;
    // The service's own page, under one of the loopback names.
    bool IsOwnOrigin(std::string_view origin) const;
    // Takes the same time wherever the candidate differs.
    bool IsToken(std::string_view candidate) const;

  private:
    std::string m_strToken;
    int m_nPort;
    std::vector<std::string> m_hosts;
    std::vector<std::string> m_origins;
};

// A token bucket: nBurst requests at once, then nPerSecond a second. The thread that owns it.
class CRateLimiter {
  public:
    using Clock = std::chrono::steady_clock;
    CRateLimiter(double dPerSecond, double dBurst);
    // False when the request is over the limit; it takes nothing from the bucket then.
    bool Take(Clock::time_point now);

  private:
    double m_dPerSecond;
    double m_dBurst;
    double m_dTokens;
    std::optional<Clock::time_point> m_last;
};

}  // namespace velmarik::serve
