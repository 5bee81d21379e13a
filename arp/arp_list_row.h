#pragma once

// One line of the ARP list: the four columns of a neighbour row, formatted
// when they are asked for. The list keeps the kernel's rows as they came and
// formats only what is shown, so a rebuild costs little more than the dump.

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

class ArpListRow {
public:
    ArpListRow(const MIB_IPNETROW& row, bool isGateway) : m_row(row), m_isGateway(isGateway) {}

    // Column 0: " 默认网关 " or " 内网主机 ".
    std::string_view HostType() const { return m_isGateway ? kHostGateway : kHostLocal; }
    // Column 1: the address as inet_ntoa() writes it.
    Ipv4Text Ip() const { return Ipv4Text(m_row.dwAddr); }
    // Column 2: bytes 0 to 5, whatever dwPhysAddrLen says.
    MacText Mac() const { return MacText(m_row.bPhysAddr); }
    // Column 3: the binding-kind label.
    std::string_view BindType() const { return BindingKindLabel(m_row.dwType); }

private:
    const MIB_IPNETROW& m_row;
    bool m_isGateway;
};

}  // namespace wardlyn
