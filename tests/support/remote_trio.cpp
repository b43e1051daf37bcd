#include "support/remote_trio.hpp"

#include <stdexcept>
#include <utility>

namespace tarvel::testing {

RemoteTrio::RemoteTrio() : bare_(std::in_place, true), remote_(bare_->path()) {
    seed.commit_file("a.txt", "one\n", "first");
    seed.publish_main(remote_.string());
    local.track_origin(remote_.string());
}

RemoteTrio::RemoteTrio(std::filesystem::path served, const std::string& clone_url) : remote_(std::move(served)) {
    seed.track_origin(remote_.string());
    local.track_origin(clone_url);
}

const TempRepo& RemoteTrio::bare() const {
    if (!bare_) throw std::logic_error("this trio's remote is served, not a bare repository of its own");
    return *bare_;
}

std::string RemoteTrio::remote_rev(const std::string& rev) const {
    return trimmed(run_in(remote_, "git rev-parse " + rev).output);
}

std::string RemoteTrio::advance_remote(const std::string& file, std::string_view content,
                                       const std::string& message) const {
    const std::string id = seed.commit_file(file, content, message);
    seed.git("push -q origin main");
    return id;
}

}  // namespace tarvel::testing
