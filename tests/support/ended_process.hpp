#pragma once
// A process id that no longer runs, for files a killed run of the program left behind.

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tarvel::testing {

inline pid_t ended_process() {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    return child;
}

}  // namespace tarvel::testing
