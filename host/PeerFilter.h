#pragma once
// Which peers may talk to the listener: a comma-separated list of IPv4 addresses and CIDR ranges
// ("192.168.1.20, 10.0.0.0/8"). An empty list lets every peer in; one of separators alone is malformed.
// Immutable once built, so any thread may ask it.

#include <cstdint>
#include <string_view>
#include <vector>

class TPeerFilter {
public:
    TPeerFilter() = default;  // lets every peer in
    // Throws std::invalid_argument naming the first entry that is neither an address nor a range.
    explicit TPeerFilter(std::string_view List);

    // Address in host byte order.
    bool Allows(std::uint32_t Address) const;

private:
    struct TRange {
        std::uint32_t Network, Mask;
    };
    std::vector<TRange> FRanges;
};
