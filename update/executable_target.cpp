#include "update/executable_target.h"

#include <elf.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/posix/regular_file.h"
#include "platform/posix/retry_on_eintr.h"

namespace wardlyn {

namespace {

// The fields of an ELF header that say where it runs, in either byte order.
struct ElfTarget {
    std::uint8_t fileClass = ELFCLASSNONE;
    std::uint8_t data = ELFDATANONE;
    std::uint8_t osAbi = ELFOSABI_NONE;
    std::uint16_t type = ET_NONE;
    std::uint16_t machine = EM_NONE;
    std::uint32_t version = EV_NONE;
    std::uint64_t entry = 0;
};

std::uint64_t Load(std::span<const std::uint8_t> bytes, std::size_t offset, std::size_t size,
                   bool bigEndian) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < size; ++i) {
        const std::size_t at = bigEndian ? i : size - 1 - i;
        value = value << 8 | bytes[offset + at];
    }
    return value;
}

std::optional<ElfTarget> ParseElfHeader(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < EI_NIDENT || std::memcmp(bytes.data(), ELFMAG, SELFMAG) != 0) {
        return std::nullopt;
    }
    ElfTarget target;
    target.fileClass = bytes[EI_CLASS];
    target.data = bytes[EI_DATA];
    target.osAbi = bytes[EI_OSABI];
    if (target.data != ELFDATA2LSB && target.data != ELFDATA2MSB) return std::nullopt;
    const bool big = target.data == ELFDATA2MSB;
    // e_type, e_machine and e_version lie at the same offsets in both
    // classes; e_entry is as wide as an address.
    std::size_t entrySize = 0;
    if (target.fileClass == ELFCLASS64) {
        if (bytes.size() < sizeof(Elf64_Ehdr)) return std::nullopt;
        entrySize = 8;
    } else if (target.fileClass == ELFCLASS32) {
        if (bytes.size() < sizeof(Elf32_Ehdr)) return std::nullopt;
        entrySize = 4;
    } else {
        return std::nullopt;
    }
    target.type = static_cast<std::uint16_t>(Load(bytes, offsetof(Elf64_Ehdr, e_type), 2, big));
    target.machine =
        static_cast<std::uint16_t>(Load(bytes, offsetof(Elf64_Ehdr, e_machine), 2, big));
    target.version =
        static_cast<std::uint32_t>(Load(bytes, offsetof(Elf64_Ehdr, e_version), 4, big));
    target.entry = Load(bytes, offsetof(Elf64_Ehdr, e_entry), entrySize, big);
    return target;
}

std::string NotElfReason(std::span<const std::uint8_t> bytes) {
    const auto startsWith = [&](std::string_view magic) {
        return bytes.size() >= magic.size() &&
               std::memcmp(bytes.data(), magic.data(), magic.size()) == 0;
    };
    if (startsWith(ELFMAG)) return "the download's ELF header is malformed or cut short";
    if (startsWith("MZ")) return "the download is a Windows program, not an ELF executable";
    if (startsWith("#!")) return "the download is a script, not an ELF executable";
    return "the download is not an ELF executable";
}

// Linux runs both; a linker marks a program GNU when it uses GNU extensions
// (IFUNC symbols), so a later build may carry either.
bool IsLinuxAbi(std::uint8_t osAbi) {
    return osAbi == ELFOSABI_SYSV || osAbi == ELFOSABI_GNU;
}

std::string ClassText(std::uint8_t fileClass) {
    return fileClass == ELFCLASS64 ? "64-bit" : "32-bit";
}

std::string DataText(std::uint8_t data) {
    return data == ELFDATA2MSB ? "big-endian" : "little-endian";
}

std::string AbiText(std::uint8_t osAbi) {
    if (IsLinuxAbi(osAbi)) return "Linux";
    switch (osAbi) {
        case ELFOSABI_FREEBSD:
            return "FreeBSD";
        case ELFOSABI_NETBSD:
            return "NetBSD";
        case ELFOSABI_OPENBSD:
            return "OpenBSD";
        case ELFOSABI_SOLARIS:
            return "Solaris";
        default:
            return "OS ABI " + std::to_string(osAbi);
    }
}

std::string MachineText(std::uint16_t machine) {
    switch (machine) {
        case EM_X86_64:
            return "x86-64";
        case EM_386:
            return "i386";
        case EM_AARCH64:
            return "AArch64";
        case EM_ARM:
            return "ARM";
        case EM_RISCV:
            return "RISC-V";
        case EM_PPC64:
            return "PowerPC64";
        case EM_PPC:
            return "PowerPC";
        case EM_S390:
            return "S/390";
        case EM_MIPS:
            return "MIPS";
        default:
            return "machine " + std::to_string(machine);
    }
}

std::string TypeText(std::uint16_t type) {
    switch (type) {
        case ET_REL:
            return "an object file";
        case ET_EXEC:
            return "a fixed-address program";
        case ET_DYN:
            return "a position-independent program";
        case ET_CORE:
            return "a core dump";
        default:
            return "of ELF type " + std::to_string(type);
    }
}

Result<std::vector<std::uint8_t>> ReadStart(const std::string& path, std::size_t size) {
    auto file = OpenRegularFile(path);
    if (!file) return Fail(std::move(file.error()));
    std::vector<std::uint8_t> bytes(size);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got = RetryOnEintr([&] {
            return ::pread(file->Get(), bytes.data() + done, size - done, static_cast<off_t>(done));
        });
        if (got < 0) return FailErrno(errno, "read " + path);
        if (got == 0) break;  // a file shorter than a header
        done += static_cast<std::size_t>(got);
    }
    bytes.resize(done);
    return bytes;
}

}  // namespace

std::string ForeignExecutableReason(std::span<const std::uint8_t> running,
                                    std::span<const std::uint8_t> candidate) {
    const auto here = ParseElfHeader(running);
    if (!here) return "the running program's own ELF header cannot be read";
    const auto there = ParseElfHeader(candidate);
    if (!there) return NotElfReason(candidate);
    if (there->fileClass != here->fileClass) {
        return "the download is a " + ClassText(there->fileClass) +
               " ELF file, the running program " + ClassText(here->fileClass);
    }
    if (there->data != here->data) {
        return "the download is " + DataText(there->data) + ", the running program " +
               DataText(here->data);
    }
    if (IsLinuxAbi(there->osAbi) != IsLinuxAbi(here->osAbi) ||
        (!IsLinuxAbi(here->osAbi) && there->osAbi != here->osAbi)) {
        return "the download is for " + AbiText(there->osAbi) + ", the running program for " +
               AbiText(here->osAbi);
    }
    if (there->machine != here->machine) {
        return "the download is for " + MachineText(there->machine) + ", the running program for " +
               MachineText(here->machine);
    }
    if (there->version != EV_CURRENT) {
        return "the download's ELF version is " + std::to_string(there->version) + ", not 1";
    }
    if (there->type != here->type) {
        return "the download is " + TypeText(there->type) + ", the running program " +
               TypeText(here->type);
    }
    if (there->entry == 0) return "the download has no entry point: a library, not a program";
    return {};
}

Result<void> CheckRunsHere(const std::string& candidate, const std::string& running) {
    auto runningStart = ReadStart(running, kElfHeaderBytes);
    if (!runningStart) return Fail(std::move(runningStart.error()));
    auto candidateStart = ReadStart(candidate, kElfHeaderBytes);
    if (!candidateStart) return Fail(std::move(candidateStart.error()));
    if (std::string reason = ForeignExecutableReason(*runningStart, *candidateStart);
        !reason.empty()) {
        return Fail(ErrorKind::Unsupported, std::move(reason));
    }
    return {};
}

}  // namespace wardlyn
