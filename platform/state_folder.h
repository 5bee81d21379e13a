#pragma once

// The folder where the program keeps what it learned between runs.

#include <sys/types.h>

#include <string>

#include "platform/error.h"

namespace wardlyn {

// Where this process keeps its state, by who runs it:
// - root: the service's $STATE_DIRECTORY when it is a folder named wardlyn,
//   else ~/.local/state/wardlyn of root's own account (never the
//   environment's HOME or XDG_STATE_HOME, which su and sudo -E carry over
//   from a user); either way checked by OpenOwnFolder.
// - anyone else: $XDG_STATE_HOME/wardlyn, else ~/.local/state/wardlyn; made
//   with mode 0700, with the folders above it, when missing. With raised
//   capabilities the environment is not asked: the home folder comes from
//   the password database, and is the caller's.
Result<std::string> StateFolder();

// Where what decides a pin (the MACs that answered alone) is kept: nowhere
// with raised capabilities or set-id, where every folder the process could
// find is its caller's to write; else StateFolder().
Result<std::string> KnowledgeFolder();

// The same for the service: the folder systemd made for its own user
// ($STATE_DIRECTORY, its first entry) when it is not root, else
// KnowledgeFolder().
Result<std::string> ServiceKnowledgeFolder();

// Walks the absolute path from "/" one folder at a time without following
// a link, making each missing one with mode 0700. Every folder above the
// last must belong to root or to owner and be writable by no one else (a
// sticky one such as /tmp will do: no one else can move what is in it);
// the last must belong to owner and be writable by no one else. The reason
// when the path is refused.
Result<void> OpenOwnFolder(const std::string& path, uid_t owner);

}  // namespace wardlyn
