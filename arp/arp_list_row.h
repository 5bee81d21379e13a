#pragma once

// One line of the ARP list: the four columns as they are shown.

#include <cstdint>
#include <string_view>

#include "arp/address_text.h"
#include "arp/ip_types.h"

namespace wardlyn {

inline constexpr std::string_view kHostGateway = " 默认网关 ";
inline constexpr std::string_view kHostLocal = " 内网主机 ";

inline constexpr std::string_view kBindOther = " 其他方式 ";
inline constexpr std::string_view kBindDynamic = " 动态学习 ";
inline constexpr std::string_view kBindStatic = " 静态保护 ";
inline constexpr std::string_view kBindInvalid = " 无效方式 ";

// The binding-kind label of an ARP row's dwType.
std::string_view BindingKindLabel(std::uint32_t dwType);

struct ArpListRow {
    explicit ArpListRow(const MIB_IPNETROW& row);

    std::string_view hostType = kHostLocal;  // column 0, set by whoever knows the gateway
    Ipv4Text ip;                // column 1
    MacText mac;                // column 2: bytes 0 to 5, whatever dwPhysAddrLen says
    std::string_view bindType;  // column 3
};

}  // namespace wardlyn
