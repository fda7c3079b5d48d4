// Runs a piece of a test in a child process, so faults that only a process
// can suffer (a file size limit) stay out of the test runner.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <sstream>
#include <string>

#include "common/Messages.h"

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

}  // namespace krestel::test
