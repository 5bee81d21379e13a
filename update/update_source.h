#pragma once

#include <string>

namespace wardlyn {

// Where updates come from: the newest executable's URL (its signature is the
// same URL with ".minisig" appended) and the minisign public key that must
// have signed it. Both are build settings; WARDLYN_UPDATE_URL and
// WARDLYN_UPDATE_PUBKEY override them, except in a privileged process,
// where the environment is not trusted.
std::string UpdateUrl();
std::string UpdatePublicKey();
std::string SignatureUrl(const std::string& updateUrl);

}  // namespace wardlyn
