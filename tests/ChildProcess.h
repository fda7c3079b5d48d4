// Runs a piece of a test, or the krestel command, in a child process, so
// faults that only a process can suffer (a file size limit, a signal) stay
// out of the test runner.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "common/Messages.h"

extern char** environ;

namespace krestel::test {

// Runs `body` in a child whose files cannot grow beyond `maxFileBytes`
// (writes past it fail instead of raising a signal). Gives the child's exit
// code (the value `body` returned), or -1 when it did not exit normally;
// `messages` receives what the child reported on the message stream.
inline int RunWithFileSizeLimit(rlim_t maxFileBytes, const std::function<int()>& body, std::string& messages)
{
    int channel[2];
    if (pipe(channel) != 0)
        return -1;
    const pid_t child = fork();
    if (child == 0) {
        close(channel[0]);
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{maxFileBytes, maxFileBytes};
        setrlimit(RLIMIT_FSIZE, &limit);
        std::ostringstream reported;
        BindMessages(&reported);
        const int code = body();
        const std::string text = reported.str();
        if (write(channel[1], text.data(), text.size()) < 0)
            _exit(-1);
        _exit(code);
    }
    close(channel[1]);
    messages.clear();
    char buffer[4096];
    for (ssize_t got; (got = read(channel[0], buffer, sizeof buffer)) > 0;)
        messages.append(buffer, static_cast<std::size_t>(got));
    close(channel[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Files for the standard streams of a spawned command; empty: /dev/null.
struct CliStreams {
    std::string in, out, err;
};

// Starts the `krestel` command with `arguments`, its streams from and to the
// files of `streams`, with `environment` (null-terminated; the test's own by
// default). Gives the child's pid, or -1.
inline pid_t SpawnCli(const std::vector<std::string>& arguments, const CliStreams& streams = {},
                      char* const* environment = environ)
{
    std::vector<std::string> args = {KRESTEL_CLI};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    auto orNull = [](const std::string& path) { return path.empty() ? "/dev/null" : path.c_str(); };
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, orNull(streams.in), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, orNull(streams.out), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, orNull(streams.err), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t child = -1;
    const int failed = posix_spawn(&child, KRESTEL_CLI, &actions, nullptr, argv.data(), environment);
    posix_spawn_file_actions_destroy(&actions);
    return failed ? -1 : child;
}

// Waits for `child`; its raw wait status.
inline int WaitFor(pid_t child)
{
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

}  // namespace krestel::test
