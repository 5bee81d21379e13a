#pragma once

// Checks a file against a minisign signature (Ed25519, through libsodium),
// so that an update is installed only when the maker signed it.
//
// The public key is the base64 line of a minisign .pub file: "Ed", an 8-byte
// key id and the 32-byte Ed25519 key. A signature file has four lines:
//
//   untrusted comment: <anything; not covered by any signature>
//   base64 of "Ed" or "ED", the signer's key id, the 64-byte signature
//   trusted comment: <text>
//   base64 of the 64-byte global signature over (signature || text)
//
// "Ed" signs the file itself; "ED" (minisign's default) signs the file's
// BLAKE2b-512 digest.

#include <string>
#include <string_view>

namespace wardlyn {

enum class SignatureReason {
    Ok,
    NoKey,  // no public key configured
    MalformedKey,
    MalformedSignature,  // missing lines, bad base64, wrong lengths, unknown algorithm
    KeyIdMismatch,       // signed with another key than the configured one
    BadSignature,        // the file is not what was signed
    BadTrustedComment,   // the trusted comment is not what was signed
    FileUnreadable,
    CryptoUnavailable,  // libsodium could not be initialised
};

struct SignatureCheck {
    bool ok = false;
    SignatureReason reason = SignatureReason::MalformedSignature;
    std::string text;            // for logs: "signed with key id 0123..., expected 4567..."
    std::string trustedComment;  // once verified, the signer's trusted comment
};

// Verifies the file at filePath against a signature file's text and a
// public key line; surrounding blanks of the key line are ignored. The file
// is streamed for "ED" signatures; an "Ed" signature needs the whole file in
// memory and is refused for files over 256 MiB.
[[nodiscard]] SignatureCheck VerifyFileSignature(const std::string& filePath,
                                                 std::string_view signatureFileText,
                                                 std::string_view publicKeyBase64);

// The signed file's name that a trusted comment records: the value of its
// "file:" field (minisign writes "timestamp:T<tab>file:NAME<tab>hashed").
// Empty when the comment names no file, or names one more than once.
std::string SignedFileName(std::string_view trustedComment);

}  // namespace wardlyn
