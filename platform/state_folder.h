#pragma once

// The folder where the program keeps what it learned between runs.

#include <string>

#include "platform/error.h"

namespace wardlyn {

// $XDG_STATE_HOME/wardlyn, else ~/.local/state/wardlyn; made with mode 0700,
// with the folders above it, when missing. In a privileged process the
// environment is not asked: the home folder comes from the password database.
Result<std::string> StateFolder();

}  // namespace wardlyn
