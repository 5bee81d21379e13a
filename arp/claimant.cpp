#include "arp/claimant.h"

#include <utility>

namespace wardlyn {

namespace {

constexpr std::pair<Evidence, const char*> kTokens[] = {
    {Evidence::Pinned, "pinned"},
    {Evidence::Declared, "declared"},
    {Evidence::Trusted, "trusted"},
    {Evidence::Corroborated, "corroborated"},
    {Evidence::Remembered, "remembered"},
    {Evidence::AnswersProbes, "answers-probes"},
    {Evidence::Silent, "silent"},
    {Evidence::Announced, "announced"},
    {Evidence::AnsweredAlone, "answered-alone"},
    {Evidence::AnsweredWithOthers, "answered-with-others"},
};

}  // namespace

std::vector<std::string> EvidenceTokens(std::uint32_t evidence) {
    std::vector<std::string> tokens;
    for (const auto& [flag, token] : kTokens) {
        if (Has(evidence, flag)) tokens.emplace_back(token);
    }
    return tokens;
}

}  // namespace wardlyn
