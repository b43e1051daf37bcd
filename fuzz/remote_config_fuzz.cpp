// Feeds arbitrary configuration text to the remote reader that stands in for libgit2's remote
// lookup, url.<base>.insteadOf rewriting included, and compares each answer with libgit2's own:
// the same remote names, the same rewritten URL, the same fetch refspecs.
#include "git/remote_config.hpp"

#include <git2.h>
#include <git2/sys/repository.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

// libgit2 1.5.1 leaks in its own remote lookup (the reason the reader exists); that is not ours.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }

namespace {

// Aborts naming the line of the check that failed.
void require(bool condition, int line = __builtin_LINE()) {
    if (condition) return;
    std::fprintf(stderr, "check failed at %s:%d\n", __FILE__, line);
    std::abort();
}

// libgit2 1.5.1's remote lookup dereferences the missing value of a bare "insteadOf" line (git
// refuses such a file); where there is one, only our reader is run.
int bare_instead_of(const git_config_entry* entry, void*) {
    std::string_view key(entry->name);
    return entry->value == nullptr && (key.ends_with(".insteadof") || key.ends_with(".pushinsteadof")) ? 1 : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string file = [] {
        git_libgit2_init();
        // Memory-backed where there is such a folder: the file is rewritten for every input.
        std::string name = std::string(::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") + "/remote-config-fuzz-XXXXXX";
        int fd = ::mkstemp(name.data());
        require(fd >= 0);
        ::close(fd);
        return name;
    }();
    std::ofstream(file, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data), size);
    git_config* config = nullptr;
    if (git_config_open_ondisk(&config, file.c_str()) != 0) return 0;
    git_config* snapshot = nullptr;
    require(git_config_snapshot(&snapshot, config) == 0);

    auto remotes = tarvel::RemoteConfig::read(snapshot);
    if (git_config_foreach(snapshot, bare_instead_of, nullptr) != 0) {
        git_config_free(snapshot);
        git_config_free(config);
        return 0;
    }
    git_repository* repo = nullptr;
    require(git_repository_new(&repo) == 0);
    git_repository_set_config(repo, config);

    git_strarray names{};
    if (git_remote_list(&names, repo) == 0) {
        require(names.count == remotes.names().size());
        for (std::size_t i = 0; i < names.count; ++i) require(remotes.names()[i] == names.strings[i]);
        for (std::size_t i = 0; i < names.count; ++i) {
            git_remote* remote = nullptr;
            const int found = git_remote_lookup(&remote, repo, names.strings[i]);
            const auto* ours = remotes.find(names.strings[i]);
            require((found == 0) == (ours != nullptr));
            if (found != 0) continue;
            const char* url = git_remote_url(remote);
            if (url && *url) require(ours->url && *ours->url == url);
            else require(!ours->url);
            git_strarray refspecs{};
            require(git_remote_get_fetch_refspecs(&refspecs, remote) == 0);
            require(refspecs.count == ours->fetch_refspecs.size());
            for (std::size_t j = 0; j < refspecs.count; ++j) require(ours->fetch_refspecs[j] == refspecs.strings[j]);
            git_strarray_dispose(&refspecs);
            git_remote_free(remote);
        }
        git_strarray_dispose(&names);
    }
    git_repository_free(repo);
    git_config_free(snapshot);
    git_config_free(config);
    return 0;
}
