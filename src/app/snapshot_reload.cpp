/*
 * Runs the repository check either at once (run) or on a std::async thread (start, then ready and
 * take), and pairs a load with the signature read before it. The signature is read before the
 * snapshot. A change that lands between the two is then inside the load but not the signature, so
 * the next check sees a different signature and loads again rather than missing the change.
 */
#include "app/snapshot_reload.hpp"

#include <chrono>
#include <system_error>
#include <utility>

namespace tarvel {

std::expected<SignedSnapshot, ErrorChain> load_signed_snapshot(const std::filesystem::path& path) {
    auto signature = read_repository_signature(path);
    auto loaded = load_repository_snapshot(path);
    if (!loaded) return std::unexpected(std::move(loaded.error()));
    return SignedSnapshot{std::move(*loaded), std::move(signature)};
}

std::optional<PendingReload> PendingReload::start(std::filesystem::path root,
                                                  std::optional<RepositorySignature> shown, std::uint64_t generation) {
    PendingReload pending;
    pending.generation = generation;
    try {
        pending.result_ = std::async(std::launch::async, [root = std::move(root), shown = std::move(shown)] {
            return run(root, shown);
        });
    } catch (const std::system_error&) {
        return std::nullopt;
    }
    return pending;
}

ReloadOutcome PendingReload::run(const std::filesystem::path& root, const std::optional<RepositorySignature>& shown) {
    ReloadOutcome outcome;
    outcome.signature = read_repository_signature(root);
    // An unchanged signature returns with neither loaded nor failure set, which tells the caller
    // to keep the picture shown.
    if (outcome.signature && shown && *shown == *outcome.signature) return outcome;
    // Without a signature the load tells why the repository does not open.
    auto loaded = load_repository_snapshot(root);
    if (!loaded) outcome.failure = std::move(loaded.error());
    else if (outcome.signature) outcome.loaded = std::move(*loaded);
    return outcome;
}

bool PendingReload::ready() const {
    return result_.valid() && result_.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

ReloadOutcome PendingReload::take() { return result_.get(); }

}  // namespace tarvel
