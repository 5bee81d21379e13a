#pragma once

// Our stand-in for the Windows version API. A version block is the standard
// VS_VERSIONINFO tree; we find it in a named section of an ELF executable or
// in the RT_VERSION resource of a Windows PE file, so the same reader works on
// our own executable and on real Windows files.
//
// The block that GetFileVersionInfoA fills is laid out as Windows lays it:
// the raw tree first, then room for the narrow (UTF-8) copies of its texts,
// which VerQueryValueA hands out. Every pointer it returns points into that
// block, so the block must outlive the pointers.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace wardlyn {

// The fixed file information at the root of a version block, with the field
// names Windows publishes; 52 bytes, little-endian in the block.
struct VS_FIXEDFILEINFO {
    std::uint32_t dwSignature;  // VS_FFI_SIGNATURE
    std::uint32_t dwStrucVersion;
    std::uint32_t dwFileVersionMS;  // major << 16 | minor
    std::uint32_t dwFileVersionLS;  // patch << 16 | build
    std::uint32_t dwProductVersionMS;
    std::uint32_t dwProductVersionLS;
    std::uint32_t dwFileFlagsMask;
    std::uint32_t dwFileFlags;
    std::uint32_t dwFileOS;
    std::uint32_t dwFileType;
    std::uint32_t dwFileSubtype;
    std::uint32_t dwFileDateMS;
    std::uint32_t dwFileDateLS;
};
static_assert(sizeof(VS_FIXEDFILEINFO) == 52);

inline constexpr std::uint32_t VS_FFI_SIGNATURE = 0xFEEF04BD;
inline constexpr std::uint32_t VS_FFI_STRUCVERSION = 0x00010000;
inline constexpr std::uint32_t VS_FFI_FILEFLAGSMASK = 0x0000003F;
inline constexpr std::uint32_t VOS_UNKNOWN = 0;
inline constexpr std::uint32_t VFT_APP = 1;

// wType of a node: its value is bytes, or a UTF-16 text.
inline constexpr std::uint16_t VS_VALUE_BINARY = 0;
inline constexpr std::uint16_t VS_VALUE_TEXT = 1;

// The ELF section that carries an executable's version block.
inline constexpr std::string_view kVersionSectionName = ".wardlyn_version";

// Size of the block GetFileVersionInfoA needs for this file's version
// resource, 0 when the file has none (or cannot be read). *handle is set to 0.
std::uint32_t GetFileVersionInfoSizeA(const char* filename, std::uint32_t* handle);

// Fills block (size bytes, at least what GetFileVersionInfoSizeA said) with
// the file's version resource. False when the file has no readable resource
// or size is too small for it; the block is not touched then. handle is
// unused, as on Windows.
bool GetFileVersionInfoA(const char* filename, std::uint32_t handle, std::uint32_t size,
                         void* block);

// Finds subBlock, a path of keys separated by backslashes and matched without
// regard to ASCII case ("\" is the root). A text value comes back as UTF-8
// with a terminating zero, *length counting its bytes and the terminator; any
// other value comes back as stored, *length in bytes. block must come from
// GetFileVersionInfoA.
bool VerQueryValueA(const void* block, const char* subBlock, void** buffer, unsigned* length);

// Ours, not Windows': the key of the first child of subBlock, as UTF-8, so a
// reader can still find a string table when the translation table is
// missing. Nothing when subBlock is not found or has no children.
std::optional<std::string> VerQueryFirstChildKey(const void* block, std::string_view subBlock);

// The user's language identifier, from the locale of messages in the
// environment (LC_ALL, else LC_MESSAGES, else LANG); see user_language.h.
std::uint16_t GetUserDefaultLangID();

}  // namespace wardlyn
