#pragma once

// Address texts in the forms the program shows and compares: dotted IPv4 as
// inet_ntoa() writes it, MAC as six lower-case hex pairs joined by "-". Kept
// allocation-free because the list formats every row every three seconds.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace wardlyn {

// "255.255.255.255" and a terminating NUL fit in 16 bytes.
class Ipv4Text {
public:
    explicit Ipv4Text(std::uint32_t networkOrderAddress);
    std::string_view view() const { return {m_text.data(), m_length}; }
    std::string str() const { return std::string(view()); }

private:
    std::array<char, 16> m_text{};
    std::size_t m_length = 0;
};

// "00-11-22-aa-bb-cc": always six pairs.
class MacText {
public:
    explicit MacText(const std::uint8_t* sixBytes);
    std::string_view view() const { return {m_text.data(), 17}; }
    std::string str() const { return std::string(view()); }

private:
    std::array<char, 18> m_text{};
};

// A MAC text as machines read it ("00:11:22:aa:bb:cc", as every Linux tool
// writes it): the dashes of MacText become colons.
std::string MacWithColons(std::string_view dashed);

// inet_addr(): the address in network byte order, INADDR_NONE (0xffffffff) for
// a text that is no address.
std::uint32_t InetAddr(const std::string& text);

}  // namespace wardlyn
