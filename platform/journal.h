#pragma once

// Structured entries for the systemd journal, so that log pipelines can
// alert on fields instead of parsing text.

#include <string>
#include <vector>

namespace wardlyn {

// One entry: "NAME=value" fields, MESSAGE among them.
using JournalFields = std::vector<std::string>;

// True when standard error is the journal's stream (systemd says so in
// JOURNAL_STREAM): the structured entry then replaces the plain line.
bool StderrIsJournal();

// Sends the entry; false when the journal could not take it.
bool SendToJournal(const JournalFields& fields);

}  // namespace wardlyn
