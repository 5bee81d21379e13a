#include "arp/address_text.h"

#include <arpa/inet.h>

namespace wardlyn {

Ipv4Text::Ipv4Text(std::uint32_t networkOrderAddress) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&networkOrderAddress);
    char* out = m_text.data();
    for (int i = 0; i < 4; ++i) {
        unsigned value = bytes[i];
        if (value >= 100) *out++ = static_cast<char>('0' + value / 100);
        if (value >= 10) *out++ = static_cast<char>('0' + value / 10 % 10);
        *out++ = static_cast<char>('0' + value % 10);
        if (i < 3) *out++ = '.';
    }
    *out = '\0';
    m_length = static_cast<std::size_t>(out - m_text.data());
}

MacText::MacText(const std::uint8_t* sixBytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    char* out = m_text.data();
    for (int i = 0; i < 6; ++i) {
        *out++ = kDigits[sixBytes[i] >> 4];
        *out++ = kDigits[sixBytes[i] & 0x0f];
        *out++ = i < 5 ? '-' : '\0';
    }
}

std::uint32_t InetAddr(const std::string& text) {
    return ::inet_addr(text.c_str());
}

std::string MacWithColons(std::string_view dashed) {
    std::string text(dashed);
    for (char& c : text) {
        if (c == '-') c = ':';
    }
    return text;
}

}  // namespace wardlyn
