#pragma once
// What every repository-changing command goes through before it acts.

namespace tarvel {

namespace app {
struct TarvelApp;
}
using app::TarvelApp;

// While a remote operation exists: puts the busy text into the status message and returns true.
bool refuse_while_remote_busy(TarvelApp& app);

}  // namespace tarvel
