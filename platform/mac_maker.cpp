#include "platform/mac_maker.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

namespace wardlyn {

namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Opened without following a link and without blocking on a FIFO: a
// regular file only.
File OpenRegistry(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return nullptr;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    File file(::fdopen(fd, "r"));
    if (!file) ::close(fd);
    return file;
}

std::optional<int> HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return std::nullopt;
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// "00-1B-21   (hex)\t\tIntel Corporate": the prefix and the organisation.
std::optional<std::pair<std::uint32_t, std::string_view>> ParseLine(std::string_view line) {
    if (line.size() < 8 || line[2] != '-' || line[5] != '-') return std::nullopt;
    std::uint32_t prefix = 0;
    for (const std::size_t at : {0u, 1u, 3u, 4u, 6u, 7u}) {
        const auto digit = HexDigit(line[at]);
        if (!digit) return std::nullopt;
        prefix = prefix << 4 | static_cast<std::uint32_t>(*digit);
    }
    std::string_view rest = line.substr(8);
    while (!rest.empty() && IsBlank(rest.front())) rest.remove_prefix(1);
    constexpr std::string_view kHex = "(hex)";
    if (!rest.starts_with(kHex)) return std::nullopt;
    rest.remove_prefix(kHex.size());
    while (!rest.empty() && IsBlank(rest.front())) rest.remove_prefix(1);
    while (!rest.empty() && IsBlank(rest.back())) rest.remove_suffix(1);
    return std::pair{prefix, rest};
}

// Printable, and short enough for a status line; never cut inside a
// UTF-8 sequence.
std::string Clean(std::string_view maker) {
    std::string clean;
    for (const char c : maker) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) continue;
        clean += c;
    }
    if (clean.size() > MakerRegistry::kMaxMakerBytes) {
        std::size_t end = MakerRegistry::kMaxMakerBytes;
        while (end > 0 && (static_cast<unsigned char>(clean[end]) & 0xC0) == 0x80) --end;
        clean.resize(end);
        while (!clean.empty() && clean.back() == ' ') clean.pop_back();
    }
    return clean;
}

}  // namespace

MakerRegistry::MakerRegistry(std::string path) : m_path(std::move(path)) {}

std::string MakerRegistry::MakerOf(const std::array<std::uint8_t, 6>& mac) {
    if (IsLocallyAdministered(mac)) return {};
    const std::uint32_t prefix = std::uint32_t{mac[0]} << 16 | std::uint32_t{mac[1]} << 8 | mac[2];
    const std::lock_guard lock(m_mutex);
    if (const auto found = m_cache.find(prefix); found != m_cache.end()) return found->second;
    if (m_cache.size() >= kCachedPrefixes) m_cache.clear();
    return m_cache.emplace(prefix, Scan(prefix)).first->second;
}

std::string MakerRegistry::Scan(std::uint32_t prefix) const {
    const File file = OpenRegistry(m_path);
    if (!file) return {};
    char buffer[kMaxLineBytes];
    std::size_t read = 0;
    bool overlong = false;  // the rest of a line too long to be an entry
    while (read < kMaxFileBytes && std::fgets(buffer, sizeof buffer, file.get()) != nullptr) {
        const std::string_view line(buffer);
        read += line.size();
        // The last line may end without a newline.
        const bool whole = (!line.empty() && line.back() == '\n') || std::feof(file.get());
        const bool skip = overlong || !whole;
        overlong = !whole;
        if (skip) continue;
        if (const auto entry = ParseLine(line); entry && entry->first == prefix) {
            return Clean(entry->second);
        }
    }
    return {};
}

std::string MakerOf(const std::array<std::uint8_t, 6>& mac) {
    static MakerRegistry registry;
    return registry.MakerOf(mac);
}

}  // namespace wardlyn
