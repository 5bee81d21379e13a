#pragma once

namespace wardlyn {

// The program's debug channel: each text goes to standard error in one
// write, so it lands in the journal as one line under systemd. Texts carry
// their own trailing "\n".
void OutputDebugStringA(const char* text);

}  // namespace wardlyn
