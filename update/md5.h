#pragma once

// The MD5 message digest of RFC 1321, with the RFC's reference operations, and
// the digest of a whole file as the update dialog compares them: 32 lower-case
// hexadecimal digits, or an empty text when the file could not be digested.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/error.h"

namespace wardlyn {

// RFC 1321's context record. The caller owns it; CMD5 keeps no state.
struct MD5_CTX {
    std::uint32_t state[4];   // chaining words A, B, C, D
    std::uint32_t count[2];   // bits fed in, modulo 2^64, low word first
    std::uint8_t buffer[64];  // input not yet transformed
};

using MD5Digest = std::array<std::uint8_t, 16>;

// Told, in the program's words, why a file could not be digested: "open file
// error" or "read file error". The update dialog passes one that shows a
// message box; the core stays free of any UI.
using MD5ErrorReporter = std::function<void(const char* text)>;

// The default reporter: the text as one line on the debug channel (standard
// error), for callers without a window.
void ReportToDebugOutput(const char* text);

class CMD5 {
public:
    // Files are streamed through one heap buffer of this size. Measured from
    // the page cache: as fast as 1 and 4 MiB, 3% faster than 64 KiB and 25%
    // faster than 4 KiB (bench/md5_bench.cpp).
    static constexpr std::size_t kReadBufferSize = 256 * 1024;

    virtual ~CMD5() = default;

    static void MD5Init(MD5_CTX& context);
    static void MD5Update(MD5_CTX& context, const std::uint8_t* input, std::uint32_t inputLen);
    // Pads, writes the digest and wipes the context.
    static void MD5Final(MD5Digest& digest, MD5_CTX& context);

    // The compression of one 64-byte block into the four state words.
    static void MD5Transform(std::uint32_t (&state)[4], const std::uint8_t* block);
    // 32-bit words to bytes and back, little-endian; len counts bytes, a multiple of 4.
    static void Encode(std::uint8_t* output, const std::uint32_t* input, std::uint32_t len);
    static void Decode(std::uint32_t* output, const std::uint8_t* input, std::uint32_t len);

    // The digest of a regular file. Memory use is bounded by kReadBufferSize
    // whatever the file's size. A file that cannot be opened, or is no
    // regular file, fails with its errno's kind (or System); a failed read
    // is Incomplete.
    static Result<MD5Digest> FileDigest(const std::string& path);

    // FileDigest's text, or "" after telling report why not: "open file
    // error" or "read file error".
    static std::string GetFileMD5(const std::string& path,
                                  const MD5ErrorReporter& report = ReportToDebugOutput);

    // "%02x" per byte, digest order.
    static std::string DigestText(const MD5Digest& digest);
};

}  // namespace wardlyn
