#include "support/lying_upload_pack.hpp"

#include "git/shell_quote.hpp"

#include <filesystem>
#include <fstream>

namespace tarvel::testing {

LyingUploadPack::LyingUploadPack(const std::vector<std::string>& objects) {
    std::string list;
    for (const std::string& id : objects) list += id + "\n";
    const auto hook = dir_.path() / "pack-objects-hook";
    {
        // Called as "<hook> git pack-objects <options>" with what was asked for on its input.
        std::ofstream out(hook);
        out << "#!/bin/sh\ncat >/dev/null\nprintf '%s' " << single_quoted(list) << " | git pack-objects --stdout -q\n";
    }
    std::filesystem::permissions(hook, std::filesystem::perms::owner_all);
    {
        std::ofstream out(dir_.path() / "config");
        out << "[uploadpack]\n\tpackObjectsHook = " << hook.string() << "\n";
    }
    global_.emplace("GIT_CONFIG_GLOBAL", (dir_.path() / "config").string());
}

std::string LyingUploadPack::env() const {
    return "GIT_CONFIG_GLOBAL=" + single_quoted((dir_.path() / "config").string());
}

}  // namespace tarvel::testing
