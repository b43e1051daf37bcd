// Feeds arbitrary bytes to the commit-graph reduction, which reads a file from the repository.
#include "git/commit_graph_compat.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view file(reinterpret_cast<const char*>(data), size);
    if (const auto reduced = tarvel::reduce_commit_graph(file)) {
        // A reduced graph keeps only chunks that are never dropped, so it reduces no further.
        if (reduced->size() > file.size() + 12 || tarvel::reduce_commit_graph(*reduced)) std::abort();
    }
    return 0;
}
