#include "update/signature.h"

#include <sodium.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/posix/regular_file.h"
#include "platform/posix/retry_on_eintr.h"

namespace wardlyn {
namespace {

constexpr std::size_t kAlgorithmBytes = 2;
constexpr std::size_t kKeyIdBytes = 8;
constexpr std::size_t kReadChunk = 64 * 1024;
// A plain Ed25519 signature covers the whole message at once; updates are a
// few megabytes, and a hostile file must not make us allocate without bound.
constexpr std::uint64_t kLegacyMaxBytes = std::uint64_t{256} << 20;
constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

using KeyId = std::array<unsigned char, kKeyIdBytes>;
using Ed25519Signature = std::array<unsigned char, crypto_sign_BYTES>;
using Blake2b512 = std::array<unsigned char, crypto_generichash_BYTES_MAX>;
using Bytes = std::vector<unsigned char>;

struct PublicKey {
    KeyId keyId{};
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> key{};
};

enum class SignedData {
    WholeFile,   // "Ed": minisign's legacy kind
    FileDigest,  // "ED": the file's BLAKE2b-512 digest, minisign's default
};

struct Signature {
    SignedData signedData = SignedData::FileDigest;
    KeyId keyId{};
    Ed25519Signature signature{};
    std::string trustedComment;
    Ed25519Signature globalSignature{};
};

std::unexpected<Error> Malformed(std::string text) {
    return Fail(ErrorKind::Malformed, std::move(text));
}

// sodium_init is idempotent and thread-safe; the static keeps it to one call.
bool SodiumReady() {
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// As minisign prints key ids: the 8 bytes as a little-endian number in hex.
std::string KeyIdText(const KeyId& keyId) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    for (auto byte = keyId.rbegin(); byte != keyId.rend(); ++byte) {
        text += kDigits[*byte >> 4];
        text += kDigits[*byte & 0x0f];
    }
    return text;
}

// Padded standard base64 of exactly size bytes, or nothing. libsodium
// rejects stray characters and non-zero trailing bits, so the text is canonical.
std::optional<Bytes> DecodeBase64(std::string_view text, std::size_t size) {
    Bytes bytes(size);
    std::size_t decoded = 0;
    if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &decoded,
                          nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
        return std::nullopt;
    }
    if (decoded != size) return std::nullopt;
    return bytes;
}

template <std::size_t N>
std::array<unsigned char, N> Take(std::span<const unsigned char>& bytes) {
    std::array<unsigned char, N> part{};
    std::copy_n(bytes.begin(), N, part.begin());
    bytes = bytes.subspan(N);
    return part;
}

std::string_view TrimBlanks(std::string_view text) {
    constexpr std::string_view kBlanks = " \t\r\n";
    const std::size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

Result<PublicKey> ParsePublicKey(std::string_view base64) {
    base64 = TrimBlanks(base64);
    if (base64.empty()) return Fail(ErrorKind::NotFound, "no public key configured");
    const auto decoded =
        DecodeBase64(base64, kAlgorithmBytes + kKeyIdBytes + crypto_sign_PUBLICKEYBYTES);
    if (!decoded) {
        return Fail(ErrorKind::InvalidArgument, "the public key is not base64 of a minisign key");
    }
    std::span<const unsigned char> bytes(*decoded);
    if (bytes[0] != 'E' || bytes[1] != 'd') {
        return Fail(ErrorKind::InvalidArgument, "the public key is not an Ed25519 minisign key");
    }
    bytes = bytes.subspan(kAlgorithmBytes);
    PublicKey key;
    key.keyId = Take<kKeyIdBytes>(bytes);
    key.key = Take<crypto_sign_PUBLICKEYBYTES>(bytes);
    return key;
}

// Takes the next line, without its "\n" or "\r\n" end, off the front of text.
std::string_view NextLine(std::string_view& text) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    return line;
}

Result<SignedData> SignedDataOf(unsigned char first, unsigned char second) {
    if (first == 'E' && second == 'd') return SignedData::WholeFile;
    if (first == 'E' && second == 'D') return SignedData::FileDigest;
    return Malformed("unknown signature algorithm");
}

// Reads the four lines the format has and nothing more: whatever follows
// them may be empty lines only, and is never split up.
Result<Signature> ParseSignatureFile(std::string_view text) {
    if (text.size() > kMaxSignatureFileBytes) {
        return Fail(ErrorKind::TooLarge, "the signature file is over " +
                                             std::to_string(kMaxSignatureFileBytes) + " bytes");
    }
    std::array<std::string_view, 4> lines;
    for (std::string_view& line : lines) {
        if (text.empty()) return Malformed("the signature file has fewer than four lines");
        line = NextLine(text);
    }
    if (text.find_first_not_of("\r\n") != std::string_view::npos) {
        return Malformed("text after the global signature");
    }
    if (!lines[0].starts_with(kUntrustedPrefix)) {
        return Malformed("the first line is not an untrusted comment");
    }
    const auto signatureLine =
        DecodeBase64(lines[1], kAlgorithmBytes + kKeyIdBytes + crypto_sign_BYTES);
    if (!signatureLine) return Malformed("the signature line is not base64 of a signature");
    if (!lines[2].starts_with(kTrustedPrefix)) {
        return Malformed("the third line is not a trusted comment");
    }
    const auto global = DecodeBase64(lines[3], crypto_sign_BYTES);
    if (!global) return Malformed("the last line is not base64 of a signature");

    std::span<const unsigned char> bytes(*signatureLine);
    const auto signedData = SignedDataOf(bytes[0], bytes[1]);
    if (!signedData) return Fail(signedData.error());
    bytes = bytes.subspan(kAlgorithmBytes);
    Signature signature;
    signature.signedData = *signedData;
    signature.keyId = Take<kKeyIdBytes>(bytes);
    signature.signature = Take<crypto_sign_BYTES>(bytes);
    signature.trustedComment = lines[2].substr(kTrustedPrefix.size());
    std::span<const unsigned char> globalBytes(*global);
    signature.globalSignature = Take<crypto_sign_BYTES>(globalBytes);
    return signature;
}

// Feeds the file to consume chunk by chunk, through one fixed buffer.
// Nothing, or why reading failed or consume gave up.
template <class Consume>
Result<void> ReadChunks(const std::string& path, Consume consume) {
    const auto file = OpenRegularFile(path);
    if (!file) return Fail(file.error());
    Bytes buffer(kReadChunk);
    for (;;) {
        const ssize_t count =
            RetryOnEintr([&] { return ::read(file->Get(), buffer.data(), buffer.size()); });
        if (count < 0) return Fail(ErrorKind::Incomplete, "read " + path, errno);
        if (count == 0) return {};
        Result<void> consumed =
            consume(std::span<const unsigned char>(buffer.data(), static_cast<std::size_t>(count)));
        if (!consumed) return consumed;
    }
}

Result<Blake2b512> DigestOfFile(const std::string& path) {
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
    Result<void> read = ReadChunks(path, [&](std::span<const unsigned char> chunk) {
        crypto_generichash_update(&state, chunk.data(), chunk.size());
        return Result<void>();
    });
    if (!read) return Fail(std::move(read.error()));
    Blake2b512 digest{};
    crypto_generichash_final(&state, digest.data(), digest.size());
    return digest;
}

Result<Bytes> ContentsOfFile(const std::string& path) {
    Bytes contents;
    Result<void> read = ReadChunks(path, [&](std::span<const unsigned char> chunk) -> Result<void> {
        if (chunk.size() > kLegacyMaxBytes - contents.size()) {
            return Fail(ErrorKind::TooLarge, path + " is over " +
                                                 std::to_string(kLegacyMaxBytes >> 20) +
                                                 " MiB, too large for a legacy (Ed) signature");
        }
        contents.insert(contents.end(), chunk.begin(), chunk.end());
        return {};
    });
    if (!read) return Fail(std::move(read.error()));
    return contents;
}

bool Ed25519Verify(const Ed25519Signature& signature, std::span<const unsigned char> message,
                   const PublicKey& key) {
    return crypto_sign_verify_detached(signature.data(), message.data(), message.size(),
                                       key.key.data()) == 0;
}

// The signature over the file itself, or over its digest for "ED".
Result<void> CheckFile(const std::string& path, const Signature& signature, const PublicKey& key) {
    bool verified = false;
    if (signature.signedData == SignedData::FileDigest) {
        const auto digest = DigestOfFile(path);
        if (!digest) return Fail(digest.error());
        verified = Ed25519Verify(signature.signature, *digest, key);
    } else {
        const auto contents = ContentsOfFile(path);
        if (!contents) return Fail(contents.error());
        verified = Ed25519Verify(signature.signature, *contents, key);
    }
    if (!verified) return Fail(ErrorKind::Mismatch, "the signature does not match " + path);
    return {};
}

// The trusted comment is signed together with the file's signature, so it
// cannot be moved to another file's signature either.
bool TrustedCommentVerifies(const Signature& signature, const PublicKey& key) {
    Bytes message(signature.signature.begin(), signature.signature.end());
    message.insert(message.end(), signature.trustedComment.begin(), signature.trustedComment.end());
    return Ed25519Verify(signature.globalSignature, message, key);
}

}  // namespace

Result<Verified> VerifyFileSignature(const std::string& filePath,
                                     std::string_view signatureFileText,
                                     std::string_view publicKeyBase64) {
    if (!SodiumReady()) return Fail(ErrorKind::System, "sodium_init failed");
    const auto key = ParsePublicKey(publicKeyBase64);
    if (!key) return Fail(key.error());
    const auto signature = ParseSignatureFile(signatureFileText);
    if (!signature) return Fail(signature.error());
    if (signature->keyId != key->keyId) {
        return Fail(ErrorKind::Untrusted, "signed with key id " + KeyIdText(signature->keyId) +
                                              ", the configured key is " + KeyIdText(key->keyId));
    }
    if (Result<void> file = CheckFile(filePath, *signature, *key); !file) {
        return Fail(std::move(file.error()));
    }
    if (!TrustedCommentVerifies(*signature, *key)) {
        return Fail(ErrorKind::Corrupt, "the trusted comment's signature does not match");
    }
    return Verified{signature->trustedComment};
}

std::optional<std::string_view> TrustedCommentField(std::string_view trustedComment,
                                                    std::string_view name) {
    std::optional<std::string_view> value;
    int found = 0;
    while (!trustedComment.empty()) {
        const std::size_t end = trustedComment.find('\t');
        const std::string_view field = trustedComment.substr(0, end);
        if (field.size() > name.size() && field.starts_with(name) && field[name.size()] == ':') {
            value = field.substr(name.size() + 1);
            ++found;
        }
        if (end == std::string_view::npos) break;
        trustedComment.remove_prefix(end + 1);
    }
    return found == 1 ? value : std::nullopt;
}

std::string SignedFileName(std::string_view trustedComment) {
    return std::string(TrustedCommentField(trustedComment, "file").value_or(""));
}

}  // namespace wardlyn
