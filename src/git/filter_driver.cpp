#include "git/filter_driver.hpp"

#include "git/git_handles.hpp"
#include "git/printable_text.hpp"
#include "git/repository_access.hpp"
#include "git/shell_quote.hpp"

#include <git2/sys/filter.h>

#include <fmt/format.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

extern char** environ;

namespace tarvel {

namespace {

struct DriverCommand {
    std::string name;
    std::string command;
    std::string path;
    std::string work_tree;
};

// The last failure's text and its short form naming the filter, to tell the failure apart later.
thread_local std::string last_failure;
thread_local std::string last_failure_named;

int filter_error(std::string text, std::string named) {
    git_error_set_str(GIT_ERROR_FILTER, text.c_str());
    last_failure = std::move(text);
    last_failure_named = std::move(named);
    return -1;
}

std::optional<std::string> config_text(git_config* config, const std::string& key) {
    GitBuf value;
    if (git_config_get_string_buf(&value.buf, config, key.c_str()) != 0) return std::nullopt;
    return std::string(value.buf.ptr, value.buf.size);
}

bool config_flag(git_config* config, const std::string& key) {
    int value = 0;
    return git_config_get_bool(&value, config, key.c_str()) == 0 && value != 0;
}

int check_driver(git_filter*, void** payload, const git_filter_source* source, const char** attr_values) {
    const char* name = attr_values[0];
    if (name == nullptr || git_attr_value(name) != GIT_ATTR_VALUE_STRING) return GIT_PASSTHROUGH;
    git_repository* repo = git_filter_source_repo(source);
    const auto config = config_snapshot(repo);
    if (!config) return -1;
    const bool to_odb = git_filter_source_mode(source) == GIT_FILTER_TO_ODB;
    const std::string key = fmt::format("filter.{}.{}", name, to_odb ? "clean" : "smudge");
    auto command = config_text(config->get(), key);
    if (!command || command->empty()) {
        if (config_flag(config->get(), fmt::format("filter.{}.required", name))) {
            std::string text =
                fmt::format("filter '{}' is required but has no {} command", name, to_odb ? "clean" : "smudge");
            return filter_error(text, text);
        }
        return GIT_PASSTHROUGH;
    }
    const char* work_tree = git_repository_workdir(repo);
    *payload = new DriverCommand{name, std::move(*command),
                                 git_filter_source_path(source) ? git_filter_source_path(source) : "",
                                 work_tree ? work_tree : "."};
    return 0;
}

// Feeds `input` to the command and collects its output at the same time, so neither side blocks.
// Standard input is a socket, so a command that stops reading ends the feeding instead of a SIGPIPE.
std::optional<std::string> run_driver(const DriverCommand& driver, std::string_view input) {
    int in_pair[2];
    int out_pipe[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in_pair) != 0) return std::nullopt;
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) {
        ::close(in_pair[0]);
        ::close(in_pair[1]);
        return std::nullopt;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_pair[1], 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_addchdir_np(&actions, driver.work_tree.c_str());
    const std::string command = expand_filter_command(driver.command, driver.path);
    const char* argv[] = {"sh", "-c", command.c_str(), nullptr};
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, "/bin/sh", &actions, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in_pair[1]);
    ::close(out_pipe[1]);
    if (spawned != 0) {
        ::close(in_pair[0]);
        ::close(out_pipe[0]);
        return std::nullopt;
    }

    std::string output;
    std::size_t written = 0;
    int feed = in_pair[0];
    if (input.empty()) {
        ::close(feed);
        feed = -1;
    }
    for (bool reading = true; reading;) {
        pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {feed, POLLOUT, 0}};
        if (::poll(fds, feed >= 0 ? 2 : 1, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (feed >= 0 && (fds[1].revents & (POLLOUT | POLLERR | POLLHUP))) {
            const ssize_t n = ::send(feed, input.data() + written, input.size() - written, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) written += static_cast<std::size_t>(n);
            if ((n < 0 && errno != EAGAIN && errno != EINTR) || written == input.size()) {
                ::close(feed);
                feed = -1;
            }
        }
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            char buffer[65536];
            const ssize_t n = ::read(out_pipe[0], buffer, sizeof buffer);
            if (n > 0) output.append(buffer, static_cast<std::size_t>(n));
            else if (n == 0 || errno != EINTR) reading = false;
        }
    }
    if (feed >= 0) ::close(feed);
    ::close(out_pipe[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return output;
}

// Collects what libgit2 writes, runs the driver at close and hands its output on.
struct DriverStream {
    git_writestream base;
    DriverCommand* driver;
    git_writestream* next;
    std::string input;
};

int stream_write(git_writestream* stream, const char* buffer, std::size_t length) {
    reinterpret_cast<DriverStream*>(stream)->input.append(buffer, length);
    return 0;
}

int stream_close(git_writestream* stream) {
    auto* self = reinterpret_cast<DriverStream*>(stream);
    auto output = run_driver(*self->driver, self->input);
    if (!output) {
        std::string named = fmt::format("filter '{}' failed on {}", self->driver->name, self->driver->path);
        return filter_error(fmt::format("{} (command: {})", named, self->driver->command), named);
    }
    if (!output->empty()) {
        if (int rc = self->next->write(self->next, output->data(), output->size()); rc < 0) return rc;
    }
    return self->next->close(self->next);
}

void stream_free(git_writestream* stream) { delete reinterpret_cast<DriverStream*>(stream); }

int open_stream(git_writestream** out, git_filter*, void** payload, const git_filter_source*, git_writestream* next) {
    auto* stream =
        new DriverStream{{stream_write, stream_close, stream_free}, static_cast<DriverCommand*>(*payload), next, {}};
    *out = &stream->base;
    return 0;
}

void cleanup_driver(git_filter*, void* payload) { delete static_cast<DriverCommand*>(payload); }

}  // namespace

int report_filter_failure(std::string text, std::string named) { return filter_error(std::move(text), std::move(named)); }

ErrorChain name_failing_filter(ErrorChain chain) {
    const auto* library = std::get_if<LibraryError>(&chain.cause());
    if (library == nullptr || library->error_class != GIT_ERROR_FILTER || last_failure.empty() ||
        library->message != last_failure)
        return chain;
    return std::move(chain).with_context(printable_text(last_failure_named));
}

std::string expand_filter_command(std::string_view command, std::string_view path) {
    std::string out;
    for (std::size_t i = 0; i < command.size(); ++i) {
        if (command[i] == '%' && i + 1 < command.size() && command[i + 1] == 'f') {
            out += single_quoted(path);
            ++i;
        } else if (command[i] == '%' && i + 1 < command.size() && command[i + 1] == '%') {
            out += '%';
            ++i;
        } else {
            out += command[i];
        }
    }
    return out;
}

int register_filter_drivers() {
    static git_filter driver = [] {
        git_filter filter{};
        filter.version = GIT_FILTER_VERSION;
        filter.attributes = "filter";
        filter.check = check_driver;
        filter.stream = open_stream;
        filter.cleanup = cleanup_driver;
        return filter;
    }();
    return git_filter_register("tarvel-driver", &driver, GIT_FILTER_DRIVER_PRIORITY);
}

}  // namespace tarvel
