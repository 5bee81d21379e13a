#include "update/update_source.h"

#include <cstdlib>

namespace wardlyn {

namespace {

// The variable's value, or the fallback when it is unset or the process is
// privileged (secure_getenv answers nothing then).
std::string FromUserEnvironment(const char* name, const std::string& fallback) {
    const char* value = ::secure_getenv(name);
    return value != nullptr && value[0] != '\0' ? std::string(value) : fallback;
}

}  // namespace

std::string UpdateUrl() {
    return FromUserEnvironment("WARDLYN_UPDATE_URL",
                               std::string(WARDLYN_UPDATE_SITE) + "/DIverozor/Wardlyn.exe");
}

std::string UpdatePublicKey() {
    return FromUserEnvironment("WARDLYN_UPDATE_PUBKEY", WARDLYN_UPDATE_PUBKEY);
}

std::string SignatureUrl(const std::string& updateUrl) {
    return updateUrl + ".minisig";
}

}  // namespace wardlyn
