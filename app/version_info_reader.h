#pragma once

// Reads the version resource of an executable: the fixed file information and
// twelve version strings, in the translation that suits the user best.

#include <cstdint>
#include <string>

#include "platform/version_api.h"

namespace wardlyn {

class CVersionInfoReader {
public:
    CVersionInfoReader();
    virtual ~CVersionInfoReader() = default;

    // Zeroes m_fixedInfo and empties every string.
    virtual void Clear();

    // Fills the members from the file's version resource. False when the file
    // has none or it cannot be read; the members are all empty then, even
    // after an earlier successful read.
    bool Read(const char* path);

    std::string GetFileVersionString() const { return m_strFileVersion; }

    // The first entry of the translation table (language in the low word,
    // code page in the high word) whose language is lang, or with
    // allowPrimary, whose primary language (low byte) is lang's. Only whole
    // 4-byte entries inside the table are read.
    bool MatchTranslation(const void* table, unsigned sizeBytes, std::uint16_t lang,
                          bool allowPrimary, std::uint32_t* translation) const;

    // An empty string, or an all-zero m_fixedInfo, means the item is absent.
    VS_FIXEDFILEINFO m_fixedInfo;
    std::string m_strCompanyName;
    std::string m_strFileDescription;
    std::string m_strFileVersion;
    std::string m_strInternalName;
    std::string m_strLegalCopyright;
    std::string m_strOriginalFileName;
    std::string m_strProductName;
    std::string m_strProductVersion;
    std::string m_strComments;
    std::string m_strLegalTrademarks;
    std::string m_strPrivateBuild;
    std::string m_strSpecialBuild;

private:
    void ReadFixedInfo(const void* block);
    bool ChooseTranslation(const void* block, std::uint32_t* translation) const;
    void ReadStrings(const void* block, std::uint32_t translation);
};

// The version a window's caption shows for the executable at path: its
// FileVersion "1, 0, 0, 7" as "1.0.0.7", or "0.0.0.0" when it carries none.
std::string CaptionVersionOf(const char* path);

}  // namespace wardlyn
