/*
 * Starts a program through posix_spawn, with borrowed argument pointers and an optional change of
 * folder. The result covers the start alone, since the child's pid is dropped.
 */
#include "platform/process_start.h"

#include <spawn.h>
#include <sys/types.h>

extern char** environ;

namespace wardlyn {

namespace {

// posix_spawn's file actions, released on every way out.
class SpawnActions {
public:
    SpawnActions() { m_ok = ::posix_spawn_file_actions_init(&m_actions) == 0; }
    ~SpawnActions() {
        if (m_ok) ::posix_spawn_file_actions_destroy(&m_actions);
    }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;

    // The change happens in the child; this process keeps its own folder.
    bool ChangeFolder(const std::string& folder) {
        return m_ok && ::posix_spawn_file_actions_addchdir_np(&m_actions, folder.c_str()) == 0;
    }
    // Null when the init failed: posix_spawn then runs without actions, which does for a start
    // with no workingFolder.
    const posix_spawn_file_actions_t* get() const { return m_ok ? &m_actions : nullptr; }

private:
    posix_spawn_file_actions_t m_actions{};
    bool m_ok = false;
};

}  // namespace

bool StartProcess(const std::string& program, const std::vector<std::string>& arguments,
                  const std::string& workingFolder) {
    std::vector<char*> argv;
    // The pointers borrow the strings in arguments, which outlive the call; the extra slot is for
    // the null that ends argv.
    argv.reserve(arguments.size() + 1);
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    SpawnActions actions;
    if (!workingFolder.empty() && !actions.ChangeFolder(workingFolder)) return false;
    pid_t pid = 0;
    // The child is not waited for: it outlives this process by design.
    return ::posix_spawn(&pid, program.c_str(), actions.get(), nullptr, argv.data(), environ) == 0;
}

}  // namespace wardlyn
