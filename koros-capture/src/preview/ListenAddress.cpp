/*
 * Splits a listen address into a numeric host and a port, and answers questions about the result.
 * Brackets decide the family: with them the host must be IPv6, without them IPv4. The host is
 * stored without its brackets, and Authority puts them back for a URL.
 */
#include "preview/ListenAddress.h"

#include <charconv>

#include <arpa/inet.h>
#include <netinet/in.h>

namespace KorosCapture {

std::optional<ListenAddress> ListenAddress::Parse(std::string_view text)
{
    std::string_view host;
    std::string_view port;
    if (!text.empty() && text.front() == '[') {
        const std::size_t close = text.find(']');
        // "]" must be followed at once by ":". In "[::1]:8080" it stands at 4, so the host is the
        // 3 characters from 1 and the port starts at 6.
        if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') {
            return std::nullopt;
        }
        host = text.substr(1, close - 1);
        port = text.substr(close + 2);
        in6_addr ipv6{};
        if (::inet_pton(AF_INET6, std::string(host).c_str(), &ipv6) != 1) {
            return std::nullopt;
        }
    } else {
        // An unbracketed "::1:8080" splits at its last colon into "::1" and "8080", and the IPv4
        // check then refuses the host.
        const std::size_t colon = text.rfind(':');
        if (colon == std::string_view::npos) {
            return std::nullopt;
        }
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
        in_addr ipv4{};
        // inet_pton takes only the dotted quad, not "1" or "0x7f.1" as inet_aton would.
        if (::inet_pton(AF_INET, std::string(host).c_str(), &ipv4) != 1) {
            return std::nullopt;
        }
    }
    unsigned value = 0;
    const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
    // from_chars takes no sign or leading space and stops at the first non-digit, so comparing
    // `end` refuses "80x". Port 0 passes.
    if (port.empty() || error != std::errc() || end != port.data() + port.size() || value > 65535) {
        return std::nullopt;
    }
    return ListenAddress{std::string(host), static_cast<std::uint16_t>(value)};
}

bool ListenAddress::IsLoopback() const
{
    if (IsIpv6()) {
        in6_addr address{};
        if (::inet_pton(AF_INET6, host.c_str(), &address) != 1) {
            return false;
        }
        if (IN6_IS_ADDR_LOOPBACK(&address)) {
            return true;
        }
        return IN6_IS_ADDR_V4MAPPED(&address) && address.s6_addr[12] == 127;
    }
    in_addr address{};
    return ::inet_pton(AF_INET, host.c_str(), &address) == 1 && (ntohl(address.s_addr) >> 24) == 127;
}

// Takes the port as an argument because the stored one may be 0, which names no port a client
// could use.
std::string ListenAddress::Authority(std::uint16_t boundPort) const
{
    const std::string shownHost = IsIpv6() ? "[" + host + "]" : host;
    return shownHost + ":" + std::to_string(boundPort);
}

} // namespace KorosCapture
