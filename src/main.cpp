// Start-up: the message bundles first, then the launcher owns the rest of the process.
#include "app/remote_operations.hpp"
#include "message_bundles.hpp"
#include "ui/launch_callbacks.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cstdio>

namespace {

int app_main(int argc, char** argv) {
    if (auto installed = tarvel::install_message_bundles(); !installed) {
        fmt::print(stderr, "Tarvel locale initialization failed: {}\n", installed.error().message);
        return 1;
    }
    const int status = vesk_ui::launch::run_or_exit(tarvel::launch_descriptor(), argc, argv);
    // A fetch, pull or push still running must not run into the libraries' global destructors.
    tarvel::finish_remote_work(status, std::chrono::seconds(2));
    return status;
}

}  // namespace

int main(int argc, char** argv) { return app_main(argc, argv); }
