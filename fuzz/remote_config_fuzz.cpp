// Feeds arbitrary configuration text to the remote reader that stands in for libgit2's remote
// lookup, url.<base>.insteadOf rewriting included, and compares each answer with libgit2's own:
// the same remote names, the same rewritten URL, the same fetch refspecs.
#include "git/remote_config.hpp"

#include <git2.h>
#include <git2/sys/repository.h>
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>
#include <dlfcn.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <string_view>

// libgit2 1.5.1's regex match returns without freeing its pcre2 match data where the pattern
// does not match; its remote listing and insteadOf rewriting do that once per configuration line,
// a few megabytes a second here. The target stands between libgit2 and pcre2, keeps the match data
// still allocated, and frees what libgit2 left behind after each input, so the leak check stays
// on for everything else.
namespace {

std::set<pcre2_match_data_8*>& outstanding_match_data() {
    static std::set<pcre2_match_data_8*> live;
    return live;
}

template <typename Function>
Function* next_definition(const char* name) {
    return reinterpret_cast<Function*>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" pcre2_match_data_8* pcre2_match_data_create_8(std::uint32_t pairs, pcre2_general_context_8* context) {
    static auto* real = next_definition<pcre2_match_data_8*(std::uint32_t, pcre2_general_context_8*)>(
        "pcre2_match_data_create_8");
    pcre2_match_data_8* data = real(pairs, context);
    if (data) outstanding_match_data().insert(data);
    return data;
}

extern "C" void pcre2_match_data_free_8(pcre2_match_data_8* data) {
    static auto* real = next_definition<void(pcre2_match_data_8*)>("pcre2_match_data_free_8");
    outstanding_match_data().erase(data);
    real(data);
}

namespace {

void free_abandoned_match_data() {
    auto& live = outstanding_match_data();
    while (!live.empty()) pcre2_match_data_free_8(*live.begin());
}

// Aborts naming the line of the check that failed.
void require(bool condition, int line = __builtin_LINE()) {
    if (condition) return;
    std::fprintf(stderr, "check failed at %s:%d\n", __FILE__, line);
    std::abort();
}

// Lines libgit2 1.5.1's remote lookup reads otherwise than git: it dereferences the missing value
// of a bare line under remote.* or url.* (git refuses such a file); its insteadOf match is
// anchored at neither end, so "url.X.insteadOf2", "xurl.X.insteadOf" and a pushInsteadOf whose X
// holds ".insteadof" rewrite fetch URLs too; and it reads
// fetch.prune only for a remote without its own prune, where git refuses every fetch on an
// unreadable one; and it cannot parse a negative fetch refspec. Where there is one, only our reader
// is run.
int libgit2_misreads(const git_config_entry* entry, void*) {
    std::string_view key(entry->name);
    if (entry->value == nullptr && (key.starts_with("remote.") || key.starts_with("url."))) return 1;
    // Negative fetch refspecs, which libgit2 1.5.1 cannot parse and git (and our reader) take.
    if (key.starts_with("remote.") && key.ends_with(".fetch") && entry->value[0] == '^') return 1;
    int prune = 0;
    if (key == "fetch.prune" && git_config_parse_bool(&prune, entry->value) != 0) return 1;
    const bool exact = key.starts_with("url.") && (key.ends_with(".insteadof") || key.ends_with(".pushinsteadof"));
    if (key.ends_with(".pushinsteadof") && key.find(".insteadof") != std::string_view::npos) return 1;
    return !exact && key.find("insteadof") != std::string_view::npos ? 1 : 0;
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
    // A NUL byte in the file: libgit2's remote lookup reads the values around it otherwise than
    // its own config entries (git refuses such a file), so only the crash check applies.
    const bool has_nul = std::memchr(data, 0, size) != nullptr;
    if (has_nul || git_config_foreach(snapshot, libgit2_misreads, nullptr) != 0) {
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
    free_abandoned_match_data();
    return 0;
}
