/*
 * Computes MD5 digests of data that arrives in pieces, and of whole files. MD5Init, any number of
 * MD5Update calls and one MD5Final share an MD5_CTX, which holds the chaining state, the message
 * length in bits and the bytes of an unfinished block. The file functions run that sequence over
 * one read buffer, and DigestText turns the result into hex. TransformBlocks does the actual
 * mixing and sees whole 64-byte blocks only.
 */
#include "update/md5.h"

#include <fcntl.h>
#include <unistd.h>

#include <bit>
#include <cstring>
#include <memory>
#include <utility>

#include "platform/debug_output.h"
#include "platform/posix/regular_file.h"
#include "platform/posix/retry_on_eintr.h"
#include "platform/posix/unique_fd.h"

namespace wardlyn {
namespace {

// The auxiliary functions of RFC 1321, in forms with fewer operations on the
// chain through b, which is what bounds MD5's speed: (y ^ z) and ~z do not
// wait for the previous step.
constexpr std::uint32_t F(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
    // Picks bit by bit: where x is 1, z ^ (y ^ z) leaves y; where x is 0, z remains.
    return z ^ (x & (y ^ z));
}
constexpr std::uint32_t H(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
    return x ^ y ^ z;
}
constexpr std::uint32_t I(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
    return y ^ (x | ~z);
}

// a = b + ((a + f(b, c, d) + x + t) <<< s); a + x + t is ready before b is.
inline void FF(std::uint32_t& a, std::uint32_t b, std::uint32_t c, std::uint32_t d, std::uint32_t x,
               int s, std::uint32_t t) {
    a = b + std::rotl(a + x + t + F(b, c, d), s);
}
// G(b, c, d) = (b & d) | (c & ~d): the two halves share no bits, so adding them
// equals or-ing them, and the half without b joins the early sum.
inline void GG(std::uint32_t& a, std::uint32_t b, std::uint32_t c, std::uint32_t d, std::uint32_t x,
               int s, std::uint32_t t) {
    a = b + std::rotl(a + x + t + (c & ~d) + (b & d), s);
}
inline void HH(std::uint32_t& a, std::uint32_t b, std::uint32_t c, std::uint32_t d, std::uint32_t x,
               int s, std::uint32_t t) {
    a = b + std::rotl(a + x + t + H(b, c, d), s);
}
inline void II(std::uint32_t& a, std::uint32_t b, std::uint32_t c, std::uint32_t d, std::uint32_t x,
               int s, std::uint32_t t) {
    a = b + std::rotl(a + x + t + I(b, c, d), s);
}

// memcpy allows any alignment, which matters because MD5Update passes pointers into the caller's
// data. The bytes 01 02 03 04 give 0x04030201 on either byte order.
std::uint32_t LoadLe32(const std::uint8_t* bytes) {
    std::uint32_t word;
    std::memcpy(&word, bytes, sizeof word);
    if constexpr (std::endian::native == std::endian::big) word = std::byteswap(word);
    return word;
}

void StoreLe32(std::uint8_t* bytes, std::uint32_t word) {
    if constexpr (std::endian::native == std::endian::big) word = std::byteswap(word);
    std::memcpy(bytes, &word, sizeof word);
}

// The RFC's four rounds over `blocks` consecutive 64-byte blocks; the state
// stays in registers from one block to the next.
void TransformBlocks(std::uint32_t (&state)[4], const std::uint8_t* input, std::size_t blocks) {
    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (; blocks > 0; --blocks, input += 64) {
        std::uint32_t x[16];
        for (int i = 0; i < 16; ++i) x[i] = LoadLe32(input + 4 * i);
        // The values before this block, added back after the last round.
        const std::uint32_t aa = a, bb = b, cc = c, dd = d;

        // Each step changes its first argument, and the roles then shift by one, so the word just
        // computed is b in the next step. After four steps the order is a, b, c, d again. This
        // round takes the input words in order.
        FF(a, b, c, d, x[0], 7, 0xd76aa478);
        FF(d, a, b, c, x[1], 12, 0xe8c7b756);
        FF(c, d, a, b, x[2], 17, 0x242070db);
        FF(b, c, d, a, x[3], 22, 0xc1bdceee);
        FF(a, b, c, d, x[4], 7, 0xf57c0faf);
        FF(d, a, b, c, x[5], 12, 0x4787c62a);
        FF(c, d, a, b, x[6], 17, 0xa8304613);
        FF(b, c, d, a, x[7], 22, 0xfd469501);
        FF(a, b, c, d, x[8], 7, 0x698098d8);
        FF(d, a, b, c, x[9], 12, 0x8b44f7af);
        FF(c, d, a, b, x[10], 17, 0xffff5bb1);
        FF(b, c, d, a, x[11], 22, 0x895cd7be);
        FF(a, b, c, d, x[12], 7, 0x6b901122);
        FF(d, a, b, c, x[13], 12, 0xfd987193);
        FF(c, d, a, b, x[14], 17, 0xa679438e);
        FF(b, c, d, a, x[15], 22, 0x49b40821);

        // Step i, from 0, takes word (1 + 5i) mod 16: 1, 6, 11, 0, 5 and so on.
        GG(a, b, c, d, x[1], 5, 0xf61e2562);
        GG(d, a, b, c, x[6], 9, 0xc040b340);
        GG(c, d, a, b, x[11], 14, 0x265e5a51);
        GG(b, c, d, a, x[0], 20, 0xe9b6c7aa);
        GG(a, b, c, d, x[5], 5, 0xd62f105d);
        GG(d, a, b, c, x[10], 9, 0x02441453);
        GG(c, d, a, b, x[15], 14, 0xd8a1e681);
        GG(b, c, d, a, x[4], 20, 0xe7d3fbc8);
        GG(a, b, c, d, x[9], 5, 0x21e1cde6);
        GG(d, a, b, c, x[14], 9, 0xc33707d6);
        GG(c, d, a, b, x[3], 14, 0xf4d50d87);
        GG(b, c, d, a, x[8], 20, 0x455a14ed);
        GG(a, b, c, d, x[13], 5, 0xa9e3e905);
        GG(d, a, b, c, x[2], 9, 0xfcefa3f8);
        GG(c, d, a, b, x[7], 14, 0x676f02d9);
        GG(b, c, d, a, x[12], 20, 0x8d2a4c8a);

        // Here the word is (5 + 3i) mod 16: 5, 8, 11, 14, 1 and so on.
        HH(a, b, c, d, x[5], 4, 0xfffa3942);
        HH(d, a, b, c, x[8], 11, 0x8771f681);
        HH(c, d, a, b, x[11], 16, 0x6d9d6122);
        HH(b, c, d, a, x[14], 23, 0xfde5380c);
        HH(a, b, c, d, x[1], 4, 0xa4beea44);
        HH(d, a, b, c, x[4], 11, 0x4bdecfa9);
        HH(c, d, a, b, x[7], 16, 0xf6bb4b60);
        HH(b, c, d, a, x[10], 23, 0xbebfbc70);
        HH(a, b, c, d, x[13], 4, 0x289b7ec6);
        HH(d, a, b, c, x[0], 11, 0xeaa127fa);
        HH(c, d, a, b, x[3], 16, 0xd4ef3085);
        HH(b, c, d, a, x[6], 23, 0x04881d05);
        HH(a, b, c, d, x[9], 4, 0xd9d4d039);
        HH(d, a, b, c, x[12], 11, 0xe6db99e5);
        HH(c, d, a, b, x[15], 16, 0x1fa27cf8);
        HH(b, c, d, a, x[2], 23, 0xc4ac5665);

        // Here the word is 7i mod 16: 0, 7, 14, 5, 12 and so on.
        II(a, b, c, d, x[0], 6, 0xf4292244);
        II(d, a, b, c, x[7], 10, 0x432aff97);
        II(c, d, a, b, x[14], 15, 0xab9423a7);
        II(b, c, d, a, x[5], 21, 0xfc93a039);
        II(a, b, c, d, x[12], 6, 0x655b59c3);
        II(d, a, b, c, x[3], 10, 0x8f0ccc92);
        II(c, d, a, b, x[10], 15, 0xffeff47d);
        II(b, c, d, a, x[1], 21, 0x85845dd1);
        II(a, b, c, d, x[8], 6, 0x6fa87e4f);
        II(d, a, b, c, x[15], 10, 0xfe2ce6e0);
        II(c, d, a, b, x[6], 15, 0xa3014314);
        II(b, c, d, a, x[13], 21, 0x4e0811a1);
        II(a, b, c, d, x[4], 6, 0xf7537e82);
        II(d, a, b, c, x[11], 10, 0xbd3af235);
        II(c, d, a, b, x[2], 15, 0x2ad7d2bb);
        II(b, c, d, a, x[9], 21, 0xeb86d391);

        // Unsigned addition wraps modulo 2^32, as MD5 requires. Without adding the old values, the
        // steps of a block could be run backwards.
        a += aa;
        b += bb;
        c += cc;
        d += dd;
    }
    state[0] = a;
    state[1] = b;
    state[2] = c;
    state[3] = d;
}

// A single 1 bit, then zeros. MD5Final takes between 1 and 64 bytes of it.
constexpr std::uint8_t kPadding[64] = {0x80};

void Report(const MD5ErrorReporter& report, const char* text) {
    if (report) report(text);
}

// Only regular files (see OpenRegularFile), read from start to end.
Result<UniqueFd> OpenForDigest(const std::string& path) {
    auto file = OpenRegularFile(path);
    if (!file) return Fail(file.error());
    // Only a hint for the kernel's read-ahead; the digest is right without it.
    (void)::posix_fadvise(file->Get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    return std::move(*file);
}

// A failed read is Incomplete, which tells it from a failed open.
Result<MD5Digest> DigestFile(int fd, const std::string& path) {
    // Left uninitialised, since only the bytes that read has filled are digested.
    const auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(CMD5::kReadBufferSize);
    MD5_CTX context;
    CMD5::MD5Init(context);
    for (;;) {
        const ssize_t got =
            RetryOnEintr([&] { return ::read(fd, buffer.get(), CMD5::kReadBufferSize); });
        if (got < 0) return Fail(ErrorKind::Incomplete, "read " + path, errno);
        if (got == 0) break;
        // A short read is fine here: MD5Update accepts pieces of any length and keeps the
        // remainder.
        CMD5::MD5Update(context, buffer.get(), static_cast<std::uint32_t>(got));
    }
    MD5Digest digest;
    CMD5::MD5Final(digest, context);
    return digest;
}

}  // namespace

void ReportToDebugOutput(const char* text) {
    OutputDebugStringA((std::string(text) + "\n").c_str());
}

// Sets the standard MD5 starting state. The buffer needs no clearing, because a zero count means
// that none of its bytes are in use.
void CMD5::MD5Init(MD5_CTX& context) {
    context.count[0] = context.count[1] = 0;
    context.state[0] = 0x67452301;
    context.state[1] = 0xefcdab89;
    context.state[2] = 0x98badcfe;
    context.state[3] = 0x10325476;
}

void CMD5::MD5Update(MD5_CTX& context, const std::uint8_t* input, std::uint32_t inputLen) {
    if (inputLen == 0) return;
    // count is in bits, low word first, so this is the number of bytes waiting in the buffer.
    // After 100 bytes it is 800, and 800 / 8 = 100 leaves 36 beyond a whole block.
    std::uint32_t index = (context.count[0] >> 3) & 0x3F;
    const std::uint32_t bits = inputLen << 3;
    context.count[0] += bits;
    // A sum smaller than what was added has wrapped, so a carry goes to the high word. The shift
    // by 3 above also loses the top three bits of inputLen, which the next line adds there:
    // 0x20000000 bytes add 0 to the low word and 1 to the high one.
    if (context.count[0] < bits) ++context.count[1];
    context.count[1] += inputLen >> 29;

    const std::uint32_t partLen = 64 - index;
    std::uint32_t i = 0;
    // Fills the waiting block first, then takes whole blocks straight from the input. With 36
    // bytes waiting and 200 new ones, 28 complete the buffer, two blocks use 128 and i becomes
    // 156, leaving 44 for the buffer.
    if (inputLen >= partLen) {
        std::memcpy(&context.buffer[index], input, partLen);
        TransformBlocks(context.state, context.buffer, 1);
        const std::uint32_t blocks = (inputLen - partLen) / 64;
        TransformBlocks(context.state, input + partLen, blocks);
        i = partLen + blocks * 64;
        index = 0;
    }
    // What is left always ends short of a full buffer, so index stays below 64 for the next call.
    // If no block was completed, i is 0 and the input is appended to the waiting bytes.
    std::memcpy(&context.buffer[index], input + i, inputLen - i);
}

void CMD5::MD5Final(MD5Digest& digest, MD5_CTX& context) {
    std::uint8_t bits[8];
    // Taken before the padding, because MD5Update counts the padding too and the trailer must hold
    // the message's own length.
    Encode(bits, context.count, 8);
    const std::uint32_t index = (context.count[0] >> 3) & 0x3F;
    // Pads until 8 bytes are left in a block: 36 waiting bytes need 20. With 60 waiting the length
    // no longer fits, so 60 more run through to byte 56 of the next block. At least one byte is
    // added, since the 0x80 marker is required.
    const std::uint32_t padLen = index < 56 ? 56 - index : 120 - index;
    MD5Update(context, kPadding, padLen);
    // These 8 bytes complete the block, so the state is final once this returns.
    MD5Update(context, bits, 8);
    Encode(digest.data(), context.state, 16);
    // Wipes the state and the buffered message bytes. The context needs MD5Init before it is used
    // again.
    context = MD5_CTX{};
}

void CMD5::MD5Transform(std::uint32_t (&state)[4], const std::uint8_t* block) {
    TransformBlocks(state, block, 1);
}

// len counts bytes and should be a multiple of 4; a remainder is not written.
void CMD5::Encode(std::uint8_t* output, const std::uint32_t* input, std::uint32_t len) {
    for (std::uint32_t i = 0; i < len / 4; ++i) StoreLe32(output + 4 * i, input[i]);
}

void CMD5::Decode(std::uint32_t* output, const std::uint8_t* input, std::uint32_t len) {
    for (std::uint32_t i = 0; i < len / 4; ++i) output[i] = LoadLe32(input + 4 * i);
}

Result<MD5Digest> CMD5::FileDigest(const std::string& path) {
    const Result<UniqueFd> file = OpenForDigest(path);
    if (!file) return Fail(file.error());
    return DigestFile(file->Get(), path);
}

// Failure gives an empty string, which no digest can be, since DigestText writes two characters
// per byte. The error's kind selects the text for the reporter: Incomplete means that reading
// failed after the file was opened.
std::string CMD5::GetFileMD5(const std::string& path, const MD5ErrorReporter& report) {
    const Result<MD5Digest> digest = FileDigest(path);
    if (!digest) {
        Report(report, digest.error().kind == ErrorKind::Incomplete ? "read file error"
                                                                    : "open file error");
        return {};
    }
    return DigestText(*digest);
}

std::string CMD5::DigestText(const MD5Digest& digest) {
    constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * digest.size());
    for (const std::uint8_t byte : digest) {
        // High half first, so 0x0A becomes "0a" and leading zeros are kept.
        text += kHex[byte >> 4];
        text += kHex[byte & 0x0F];
    }
    return text;
}

}  // namespace wardlyn
