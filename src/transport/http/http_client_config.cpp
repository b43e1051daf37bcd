/*
 * Builds the blocking HTTP client of one operation from the libgit2 configuration, with each http
 * setting looked up for the remote's URL through http_setting_for_url. A disabled sslverify is
 * refused before anything is built. Then the timeouts, no redirects, the user agent and the proxy
 * are set, and any CA bundle certificates from sslcainfo are added before the build.
 */
#include "transport/http/http_client_config.hpp"

#include "transport/http/ca_bundle.hpp"
#include "transport/http/http_error.hpp"
#include "transport/http/http_url_settings.hpp"

#include <git2.h>

namespace tarvel {
namespace {

std::expected<void, LibraryError> refuse_disabled_verification(git_config* config, std::string_view url) {
    int verify = 1;
    // A value that is not a boolean is ignored, like an unset one.
    auto setting = http_setting_for_url(config, url, "sslverify");
    // Only a successfully parsed false refuses; a setting with no text, or one that does not
    // parse, leaves verification on.
    if (setting && setting->text && git_config_parse_bool(&verify, setting->text->c_str()) == 0 && verify == 0)
        return std::unexpected(net_error("disabling Git HTTPS certificate verification is not supported"));
    return {};
}

std::expected<void, LibraryError> add_configured_roots(vesk_net::http::BlockingClientBuilder& builder,
                                                       git_config* config, std::string_view url) {
    auto setting = http_setting_for_url(config, url, "sslcainfo");
    if (!setting) return {};
    git_buf path = GIT_BUF_INIT;
    // A key that is set but has no text, or a path libgit2 cannot parse, is an error rather than
    // being ignored.
    if (!setting->text || git_config_parse_path(&path, setting->text->c_str()) < 0) {
        git_buf_dispose(&path);
        return std::unexpected(net_error("invalid Git HTTPS CA bundle configuration"));
    }
    std::string file(path.ptr ? path.ptr : "", path.size);
    git_buf_dispose(&path);
    auto roots = load_ca_bundle(file);
    if (!roots) return std::unexpected(roots.error());
    for (auto& root : *roots) builder.add_root_certificate(std::move(root));
    return {};
}

std::optional<std::string> config_text(git_config* config, const std::string& key) {
    git_buf value = GIT_BUF_INIT;
    // Any non-zero result, an unset key included, yields nothing.
    if (git_config_get_string_buf(&value, config, key.c_str()) != 0) {
        git_buf_dispose(&value);
        return std::nullopt;
    }
    std::string text(value.ptr ? value.ptr : "", value.size);
    git_buf_dispose(&value);
    return text;
}

}  // namespace

std::optional<std::string> configured_proxy(git_config* config, std::string_view remote_name, std::string_view url) {
    if (!remote_name.empty()) {
        // The remote's own proxy wins even when its value is empty, since an empty text is still a
        // value and so means no proxy.
        if (auto proxy = config_text(config, "remote." + std::string(remote_name) + ".proxy")) return proxy;
    }
    auto setting = http_setting_for_url(config, url, "proxy");
    if (!setting) return std::nullopt;
    // A URL-scoped proxy key with no text becomes the empty string, which means no proxy.
    return setting->text.value_or("");
}

std::expected<vesk_net::http::BlockingClient, LibraryError> build_http_client(git_config* config,
                                                                              const HttpLimits& limits,
                                                                              std::string_view remote_name,
                                                                              std::string_view url) {
    if (auto refused = refuse_disabled_verification(config, url); !refused) return std::unexpected(refused.error());
    auto builder = vesk_net::http::blocking_client();
    builder.tls_backend(vesk_net::http::TlsBackend::OpenSsl)
        .connect_timeout(limits.connect)
        .request_timeout(limits.request)
        .body_idle_timeout(limits.body_idle)
        .no_redirects()
        .user_agent(git_http_user_agent)
        .proxy(configured_proxy(config, remote_name, url));
    // Roots are added only after verification was checked, so a refused sslverify never reads the
    // CA bundle.
    if (auto added = add_configured_roots(builder, config, url); !added) return std::unexpected(added.error());
    auto client = builder.build();
    if (!client) return std::unexpected(net_error("could not initialize the Git TLS client"));
    return std::move(*client);
}

}  // namespace tarvel
