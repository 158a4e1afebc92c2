#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace KorosCapture {

// Where the preview server listens: a numeric IPv4 or IPv6 address and a port (0: any free one). Host
// names are not taken, so what the user wrote is exactly what is bound.
struct ListenAddress {
    // As given to bind: "127.0.0.1", "::1" (without brackets).
    std::string host;
    std::uint16_t port = 0;

    // "127.0.0.1:8080", "[::1]:8080"; empty for anything else, including a port beyond 65535.
    static std::optional<ListenAddress> Parse(std::string_view text);

    // 127.0.0.0/8, ::1 and IPv4-mapped loopback: reachable from this machine only.
    bool IsLoopback() const;
    bool IsIpv6() const noexcept { return host.find(':') != std::string::npos; }
    // The address and `port` as a URL's authority: "127.0.0.1:8080", "[::1]:8080".
    std::string Authority(std::uint16_t boundPort) const;
};

inline constexpr std::string_view DEFAULT_LISTEN_ADDRESS = "127.0.0.1:8080";

} // namespace KorosCapture
