#pragma once

// Structured entries for the systemd journal, so that log pipelines can
// alert on fields instead of parsing text.

#include <string>
#include <string_view>
#include <vector>

namespace wardlyn {

// One entry: "NAME=value" fields, MESSAGE among them.
using JournalFields = std::vector<std::string>;

// True when standard error is the journal's stream (systemd says so in
// JOURNAL_STREAM): the structured entry then replaces the plain line.
bool StderrIsJournal();

// A line for standard error that the journal files at debug priority: under
// systemd a "<7>" before the text sets the entry's priority (the unit's
// SyslogLevelPrefix=, on by default) and is taken off again.
std::string AtDebugPriority(std::string_view line);

// Sends the entry; false when the journal could not take it.
bool SendToJournal(const JournalFields& fields);

}  // namespace wardlyn
