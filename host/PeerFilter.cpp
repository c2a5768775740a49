/*
 * Parses the list once into pairs of network and mask, then answers a query by masking the address
 * and looking for a pair whose network matches. One malformed entry makes the constructor throw,
 * so a filter is never built from part of a list.
 */
#include "host/PeerFilter.h"

#include <asio/ip/address_v4.hpp>

#include <stdexcept>

#include "base/StrUtils.h"

namespace {

bool ParseAddress(const std::string& Text, std::uint32_t& Address) {
    asio::error_code error;
    const asio::ip::address_v4 parsed = asio::ip::make_address_v4(Text.c_str(), error);
    if (error) return false;  // dotted decimal, four parts only
    // to_uint gives host byte order, the same order that Allows expects.
    Address = parsed.to_uint();
    return true;
}

}  // namespace

TPeerFilter::TPeerFilter(std::string_view List) {
    // A list of separators alone names nobody: refused, rather than read as "every peer".
    if (!Trim(List).empty() && Trim(List).find_first_not_of(", \t") == std::string::npos)
        throw std::invalid_argument("“" + std::string(List) + "”中没有任何地址");
    while (!List.empty()) {
        const std::size_t comma = List.find(',');
        const std::string entry = Trim(List.substr(0, comma));
        List = comma == std::string_view::npos ? std::string_view() : List.substr(comma + 1);
        // Doubled or trailing commas leave empty entries, which are skipped.
        if (entry.empty()) continue;

        const std::size_t slash = entry.find('/');
        std::uint32_t address = 0;
        std::int32_t prefix = 32;
        if (!ParseAddress(entry.substr(0, slash), address) ||
            (slash != std::string::npos &&
             (!TryStrToInt(entry.substr(slash + 1), prefix) || prefix < 0 || prefix > 32)))
            throw std::invalid_argument("“" + entry + "”不是 IPv4 地址或 CIDR 网段");
        const std::uint32_t mask = prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - prefix);
        FRanges.push_back({address & mask, mask});
    }
}

bool TPeerFilter::Allows(std::uint32_t Address) const {
    // Having no ranges means that no list was given, since the constructor refuses separators
    // alone.
    if (FRanges.empty()) return true;
    for (const TRange& range : FRanges) {
        if ((Address & range.Mask) == range.Network) return true;
    }
    return false;
}
