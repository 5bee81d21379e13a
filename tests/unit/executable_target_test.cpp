// Whether a download would run where the running program runs, from the
// first bytes of the two files: ELF headers built field by field, and the
// files a man in the middle or a careless signer would offer.

#include "update/executable_target.h"

#include <elf.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/fixtures/test_files.h"

namespace wardlyn {
namespace {

using ::testing::HasSubstr;
using Bytes = std::vector<std::uint8_t>;

struct Header {
    std::uint8_t fileClass = ELFCLASS64;
    std::uint8_t data = ELFDATA2LSB;
    std::uint8_t osAbi = ELFOSABI_SYSV;
    std::uint16_t type = ET_DYN;
    std::uint16_t machine = EM_X86_64;
    std::uint32_t version = EV_CURRENT;
    std::uint64_t entry = 0x1040;
};

void Store(Bytes& bytes, std::size_t offset, std::uint64_t value, std::size_t size, bool big) {
    for (std::size_t i = 0; i < size; ++i) {
        bytes[offset + (big ? size - 1 - i : i)] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

// The header's bytes, as long as its class's header is.
Bytes Elf(const Header& h) {
    const bool is64 = h.fileClass != ELFCLASS32;
    Bytes bytes(is64 ? sizeof(Elf64_Ehdr) : sizeof(Elf32_Ehdr), 0);
    bytes[0] = ELFMAG0;
    bytes[1] = ELFMAG1;
    bytes[2] = ELFMAG2;
    bytes[3] = ELFMAG3;
    bytes[EI_CLASS] = h.fileClass;
    bytes[EI_DATA] = h.data;
    bytes[EI_VERSION] = EV_CURRENT;
    bytes[EI_OSABI] = h.osAbi;
    const bool big = h.data == ELFDATA2MSB;
    Store(bytes, offsetof(Elf64_Ehdr, e_type), h.type, 2, big);
    Store(bytes, offsetof(Elf64_Ehdr, e_machine), h.machine, 2, big);
    Store(bytes, offsetof(Elf64_Ehdr, e_version), h.version, 4, big);
    Store(bytes, offsetof(Elf64_Ehdr, e_entry), h.entry, is64 ? 8 : 4, big);
    return bytes;
}

Bytes Text(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

Bytes Cut(Bytes bytes, std::size_t size) {
    bytes.resize(size);
    return bytes;
}

const Bytes kAmd64 = Elf({});

TEST(ExecutableTarget, OnlyAProgramForThisSystemAndMachineRunsHere) {
    struct Case {
        const char* name;
        Bytes running;
        Bytes candidate;
        const char* reason;  // empty: it runs here
    };
    const Case cases[] = {
        {"the same kind of program", kAmd64, kAmd64, ""},
        {"marked GNU by its linker", kAmd64, Elf({.osAbi = ELFOSABI_GNU}), ""},
        {"a GNU-marked program's successor", Elf({.osAbi = ELFOSABI_GNU}), kAmd64, ""},
        {"both 32-bit", Elf({.fileClass = ELFCLASS32, .machine = EM_386}),
         Elf({.fileClass = ELFCLASS32, .machine = EM_386}), ""},
        {"both big-endian", Elf({.data = ELFDATA2MSB, .machine = EM_S390, .entry = 0x1'0000'0000}),
         Elf({.data = ELFDATA2MSB, .machine = EM_S390, .entry = 0x1'0000'0000}), ""},
        {"a Windows DLL", kAmd64, Text("MZ\x90\0\3\0\0\0\4\0\0\0\xff\xff\0\0PE\0\0"),
         "the download is a Windows program, not an ELF executable"},
        {"a script", kAmd64, Text("#!/bin/sh\nexec rm -rf ~\n"),
         "the download is a script, not an ELF executable"},
        {"an empty file", kAmd64, {}, "the download is not an ELF executable"},
        {"a text", kAmd64, Text("<html>404</html>"), "the download is not an ELF executable"},
        {"an ELF header cut short", kAmd64, Cut(kAmd64, 40),
         "the download's ELF header is malformed or cut short"},
        {"a 32-bit header cut short", kAmd64,
         Cut(Elf({.fileClass = ELFCLASS32, .machine = EM_386}), 51),
         "the download's ELF header is malformed or cut short"},
        {"no class", kAmd64, Elf({.fileClass = ELFCLASSNONE}),
         "the download's ELF header is malformed or cut short"},
        {"no byte order", kAmd64, Elf({.data = ELFDATANONE}),
         "the download's ELF header is malformed or cut short"},
        {"32-bit", kAmd64, Elf({.fileClass = ELFCLASS32, .machine = EM_386}),
         "the download is a 32-bit ELF file, the running program 64-bit"},
        {"big-endian", kAmd64, Elf({.data = ELFDATA2MSB}),
         "the download is big-endian, the running program little-endian"},
        {"FreeBSD", kAmd64, Elf({.osAbi = ELFOSABI_FREEBSD}),
         "the download is for FreeBSD, the running program for Linux"},
        {"another machine", kAmd64, Elf({.machine = EM_AARCH64}),
         "the download is for AArch64, the running program for x86-64"},
        {"an unnamed machine", kAmd64, Elf({.machine = 0x7777}),
         "the download is for machine 30583, the running program for x86-64"},
        {"ELF version 0", kAmd64, Elf({.version = EV_NONE}),
         "the download's ELF version is 0, not 1"},
        {"an object file", kAmd64, Elf({.type = ET_REL, .entry = 0}),
         "the download is an object file, the running program a position-independent program"},
        {"a core dump", kAmd64, Elf({.type = ET_CORE}),
         "the download is a core dump, the running program a position-independent program"},
        {"fixed-address over position-independent", kAmd64, Elf({.type = ET_EXEC}),
         "the download is a fixed-address program, the running program a "
         "position-independent program"},
        {"a shared library", kAmd64, Elf({.entry = 0}),
         "the download has no entry point: a library, not a program"},
        {"a running program that is no ELF file", Text("MZ"), kAmd64,
         "the running program's own ELF header cannot be read"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ForeignExecutableReason(c.running, c.candidate), c.reason) << c.name;
    }
}

// From the files: the running program is read through /proc/self/exe, and
// nothing but a regular file is read.
class RunsHereTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(m_root.empty()); }
    std::string Spill(const char* name, const Bytes& bytes) {
        const std::string path = (m_root / name).string();
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        return path;
    }
    wardlyn::testing::TempFolder m_folder{"wardlyn-runs-here"};
    const std::filesystem::path& m_root = m_folder.Path();
};

TEST_F(RunsHereTest, ACopyOfTheRunningProgramRunsHere) {
    const std::string copy = (m_root / "copy").string();
    std::filesystem::copy_file("/proc/self/exe", copy);
    const Result<void> result = CheckRunsHere(copy);
    EXPECT_TRUE(result) << result.error().Describe();
}

TEST_F(RunsHereTest, AForeignOrUnreadableFileIsRefusedWithItsReason) {
    const std::string dll = Spill("Wardlyn.exe", Text("MZ\x90\0"));
    const std::string fifo = (m_root / "fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        const char* name;
        std::string candidate;
        std::string running;
        ErrorKind kind;
        const char* says;
    };
    const Case cases[] = {
        {"a Windows program", dll, "/proc/self/exe", ErrorKind::Unsupported,
         "the download is a Windows program, not an ELF executable"},
        {"a missing download", (m_root / "none").string(), "/proc/self/exe", ErrorKind::System,
         "No such file or directory"},
        {"a FIFO, never waited on", fifo, "/proc/self/exe", ErrorKind::InvalidArgument,
         "is not a regular file"},
        {"a running program that cannot be read", "/proc/self/exe", (m_root / "none").string(),
         ErrorKind::System, "No such file or directory"},
    };
    for (const Case& c : cases) {
        const Result<void> result = CheckRunsHere(c.candidate, c.running);
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error().kind, c.kind) << c.name;
        EXPECT_THAT(result.error().Describe(), HasSubstr(c.says)) << c.name;
    }
}

}  // namespace
}  // namespace wardlyn
