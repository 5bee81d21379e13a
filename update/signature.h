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

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace wardlyn {

// A minisign signature file is a few hundred bytes; anything much larger is
// not one, and is neither downloaded nor parsed whole.
inline constexpr std::size_t kMaxSignatureFileBytes = 4096;

// A verified signature.
struct Verified {
    std::string trustedComment;  // the signer's trusted comment
};

// Verifies the file at filePath against a signature file's text and a
// public key line; surrounding blanks of the key line are ignored. The file
// is streamed for "ED" signatures; an "Ed" signature needs the whole file in
// memory and is refused for files over 256 MiB (TooLarge), as is a signature
// text over kMaxSignatureFileBytes.
//
// A refusal's kind says why: NotFound (no public key configured),
// InvalidArgument (the key is malformed), Malformed (the signature file has
// missing lines, bad base64, wrong lengths or an unknown algorithm),
// Untrusted (signed with another key than the configured one), Mismatch
// (the file is not what was signed), Corrupt (the trusted comment is not
// what was signed); a file that cannot be opened carries its errno, one
// that cannot be read is Incomplete. Its context is the text for the log:
// "signed with key id 0123..., the configured key is 4567...".
Result<Verified> VerifyFileSignature(const std::string& filePath,
                                     std::string_view signatureFileText,
                                     std::string_view publicKeyBase64);

// The value of the trusted comment's field "name:" (minisign writes
// "timestamp:T<tab>file:NAME<tab>hashed"); nothing when the comment has no
// such field, or more than one.
std::optional<std::string_view> TrustedCommentField(std::string_view trustedComment,
                                                    std::string_view name);

// The signed file's name that a trusted comment records: the value of its
// "file:" field (minisign writes "timestamp:T<tab>file:NAME<tab>hashed").
// Empty when the comment names no file, or names one more than once.
std::string SignedFileName(std::string_view trustedComment);

}  // namespace wardlyn
