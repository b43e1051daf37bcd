/*
 * Implements a blocking HTTP client over libcurl. The builder gathers settings, and build checks
 * that curl uses OpenSSL before giving the client immutable shared settings and a ConnectionPool,
 * through which its transfers share connections, TLS sessions and name lookups. send starts a
 * Transfer on a multi handle of its own and drives it until the response headers are complete or a
 * deadline passes. It then returns a Response whose read pulls the body piece by piece from a
 * buffer that curl fills and that pauses curl once enough is unread. Destroying a Transfer drains
 * a short remaining body, adds its new connections to the pool's count and wipes the header lines
 * it sent, credentials included.
 */
#include "vesk_net/http.hpp"

#include <curl/curl.h>
#include <openssl/crypto.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

namespace vesk_net::http {

using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t pause_threshold = 64 * 1024;  // body bytes held before curl is asked to pause
// How much of a response left unread is still read to its end, so its connection can carry the
// operation's next request: a listing's last chunk comes once the server's program has exited.
constexpr std::size_t drain_byte_limit = 64 * 1024;
// Together with drain_byte_limit, this bounds how long a Transfer's destructor can block in
// drain().
constexpr auto drain_time_limit = std::chrono::milliseconds(500);

// Both build and start call this, and call_once runs the global init a single time even when
// threads race.
void ensure_curl() {
    static std::once_flag once;
    // Never cleaned up: a worker may still be inside curl while the process ends.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Standard base64 with '=' padding. "Ma" packs 0x4D and 0x61 into 0x4D6100, whose six-bit groups
// 19, 22 and 4 give "TWE", and the missing third byte adds "=" for "TWE=". The reserve is exact: 4
// characters for each started group of 3 bytes.
std::string base64(std::string_view bytes) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        unsigned value = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) value |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size()) value |= static_cast<unsigned char>(bytes[i + 2]);
        out += alphabet[(value >> 18) & 63];
        out += alphabet[(value >> 12) & 63];
        out += i + 1 < bytes.size() ? alphabet[(value >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? alphabet[value & 63] : '=';
    }
    return out;
}

// OPENSSL_cleanse overwrites the characters in a way the compiler does not remove, before the
// string is emptied.
void wipe(std::string& secret) {
    if (!secret.empty()) OPENSSL_cleanse(secret.data(), secret.size());
    secret.clear();
}

// Prefers the detail curl wrote into the transfer's error buffer and falls back to curl's generic
// text for the code. It sorts the code into the kinds callers tell apart: certificate problems,
// timeouts, failed connects or lookups, and everything else.
Error transfer_error(CURLcode code, const char* detail) {
    std::string text = detail && *detail ? detail : curl_easy_strerror(code);
    switch (code) {
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH: return {ErrorKind::Certificate, text};
    case CURLE_OPERATION_TIMEDOUT: return {ErrorKind::TimedOut, text};
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT: return {ErrorKind::Connect, text};
    default: return {ErrorKind::Other, text};
    }
}

// Runs as curl's SSL context callback before the handshake and adds each extra root to the
// context's trust store. A root is tried first as DER with OpenSSL trust information, then as a
// plain certificate. One that decodes neither way fails the transfer with CURLE_SSL_CERTPROBLEM.
CURLcode add_extra_roots(CURL*, void* ssl_ctx, void* settings_pointer) {
    const auto& settings = *static_cast<const ClientSettings*>(settings_pointer);
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
    for (const auto& root : settings.extra_roots) {
        const auto* cursor = reinterpret_cast<const unsigned char*>(root.der.data());
        X509* certificate = d2i_X509_AUX(nullptr, &cursor, static_cast<long>(root.der.size()));
        if (!certificate) {
            cursor = reinterpret_cast<const unsigned char*>(root.der.data());
            certificate = d2i_X509(nullptr, &cursor, static_cast<long>(root.der.size()));
        }
        if (!certificate) return CURLE_SSL_CERTPROBLEM;
        X509_STORE_add_cert(store, certificate);  // a duplicate of a system root is fine
        // The store keeps its own reference, so this one is released.
        X509_free(certificate);
    }
    return CURLE_OK;
}

// The system's CA bundle and folder as the transfer library was built to use them; a missing one
// must not fail a request that brings its own roots.
void drop_missing_system_roots(CURL* easy) {
    const curl_version_info_data* version = curl_version_info(CURLVERSION_NOW);
    // access checks whether this process can read each default; clearing an unreadable one leaves
    // verification to the other default and the added roots.
    if (version && version->cainfo && ::access(version->cainfo, R_OK) != 0) curl_easy_setopt(easy, CURLOPT_CAINFO, nullptr);
    if (version && version->capath && ::access(version->capath, R_OK) != 0) curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
}

}  // namespace

// The connections, TLS sessions and name lookups one client's transfers share, so that the
// requests of one operation go over one connection.
class ConnectionPool {
public:
    // If curl_share_init fails, share_ stays null and configure attaches no share, so transfers
    // still run, each with connections of its own. The lock callbacks receive this pool as user
    // data. Every Transfer holds a shared_ptr to the pool and cleans up its easy handle before
    // releasing it.
    ConnectionPool() {
        share_ = curl_share_init();
        if (!share_) return;
        curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &ConnectionPool::lock);
        curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &ConnectionPool::unlock);
        curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
        curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
        curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
        curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    }
    ~ConnectionPool() {
        if (share_) curl_share_cleanup(share_);
    }
    ConnectionPool(const ConnectionPool&) = delete;
    ConnectionPool& operator=(const ConnectionPool&) = delete;

    CURLSH* share() const { return share_; }
    // Atomic, so transfers finishing on different threads can add to it at the same moment.
    void count_new(long connections) { opened_ += connections; }
    long opened() const { return opened_.load(); }

private:
    // Shared and exclusive access both take a plain mutex. Each data kind maps to mutex data % 8,
    // so kinds whose values differ modulo eight get separate locks.
    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
        static_cast<ConnectionPool*>(self)->locks_[data % lock_count].lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* self) {
        static_cast<ConnectionPool*>(self)->locks_[data % lock_count].unlock();
    }

    static constexpr int lock_count = 8;
    CURLSH* share_ = nullptr;
    std::mutex locks_[lock_count];
    std::atomic<long> opened_{0};
};

// One request and its response on a multi handle of its own, so the body can be pulled in pieces.
class Transfer {
public:
    // Construction does nothing with curl; start must succeed before wait_for_headers or read are
    // used.
    Transfer(std::shared_ptr<const ClientSettings> settings, std::shared_ptr<ConnectionPool> pool, Request request)
        : settings_(std::move(settings)), pool_(std::move(pool)), request_(std::move(request)) {}
    ~Transfer();
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    std::expected<void, Error> start();
    std::expected<void, Error> wait_for_headers(Clock::time_point deadline);
    std::expected<std::size_t, Error> read(std::span<char> buffer);
    const ResponseHeaders& headers() const { return headers_; }

private:
    static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* self);
    static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self);
    std::expected<void, Error> configure();
    std::expected<void, Error> step();  // lets curl move the transfer on without waiting
    void wait(Clock::time_point until);  // until the sockets have something for curl, or `until`
    std::size_t take(std::span<char> buffer);

    void count_connections();
    void drain();
    std::expected<void, Error> refused_by_proxy() const;

    std::shared_ptr<const ClientSettings> settings_;
    std::shared_ptr<ConnectionPool> pool_;
    Request request_;
    CURL* easy_ = nullptr;
    CURLM* multi_ = nullptr;
    curl_slist* header_list_ = nullptr;
    // Holds the Authorization header line built by configure until destruction, when it is wiped.
    std::string authorization_;
    char error_detail_[CURL_ERROR_SIZE] = {};
    ResponseHeaders headers_;
    // Body bytes received but not yet read; consumed_ counts how many from its front have already
    // been handed out.
    std::string pending_;
    std::size_t consumed_ = 0;
    // Set when on_body refused a chunk; curl delivers nothing more until the transfer is resumed.
    bool paused_ = false;
    // finished_ and result_ are set by step once curl reports this transfer done.
    bool finished_ = false;
    CURLcode result_ = CURLE_OK;
};

// The order matters. drain and count_connections still need both handles, and the easy handle
// leaves the multi handle before either is cleaned up. The header list, which curl uses until
// then, is freed only afterwards, each line cleansed first because one may carry the Authorization
// value.
Transfer::~Transfer() {
    drain();
    count_connections();
    if (multi_ && easy_) curl_multi_remove_handle(multi_, easy_);
    if (easy_) curl_easy_cleanup(easy_);
    if (multi_) curl_multi_cleanup(multi_);
    for (curl_slist* item = header_list_; item; item = item->next) OPENSSL_cleanse(item->data, std::strlen(item->data));
    curl_slist_free_all(header_list_);
    wipe(authorization_);
}

// curl closes a connection whose response was not read to its end; a short tail is read and
// dropped instead, within small bounds, so a cancelled download is not waited on.
void Transfer::drain() {
    // There is nothing to drain if start never ran, the body already ended, or the headers never
    // completed. Each round drops what is buffered, resumes a paused transfer and lets curl move
    // on. With 100 KiB still to come, the loop stops once more than 64 KiB have been dropped, and
    // cleanup then closes the unfinished transfer.
    if (!easy_ || !multi_ || finished_ || !headers_.complete()) return;
    const auto until = Clock::now() + drain_time_limit;
    std::size_t dropped = 0;
    while (!finished_ && dropped <= drain_byte_limit && Clock::now() < until) {
        dropped += pending_.size() - consumed_;
        pending_.clear();
        consumed_ = 0;
        if (paused_) {
            paused_ = false;
            curl_easy_pause(easy_, CURLPAUSE_CONT);
        }
        if (!step()) return;
        if (!finished_) wait(until);
    }
}

void Transfer::count_connections() {
    long connections = 0;
    // CURLINFO_NUM_CONNECTS counts the connections this transfer had to open itself, so a reused
    // connection adds 0.
    if (easy_ && pool_ && curl_easy_getinfo(easy_, CURLINFO_NUM_CONNECTS, &connections) == CURLE_OK)
        pool_->count_new(connections);
}

// A proxy's answer to the tunnel request is never taken for the server's: it does not reach the
// headers (they are suppressed), and a refusal ends the request here.
std::expected<void, Error> Transfer::refused_by_proxy() const {
    long status = 0;
    // A code of 0 means no tunnel was attempted and 2xx means it was set up. Anything else, such
    // as 407, becomes ProxyRefused carrying that status.
    if (curl_easy_getinfo(easy_, CURLINFO_HTTP_CONNECTCODE, &status) != CURLE_OK || status == 0 ||
        (status >= 200 && status < 300))
        return {};
    return std::unexpected(Error{ErrorKind::ProxyRefused, "the proxy refused the tunnel", static_cast<int>(status)});
}

std::size_t Transfer::on_header(char* data, std::size_t size, std::size_t count, void* self) {
    // Called for every header line, interim responses' lines included; returning the full size
    // tells curl the line was taken.
    static_cast<Transfer*>(self)->headers_.add_line(std::string_view(data, size * count));
    return size * count;
}

std::size_t Transfer::on_body(char* data, std::size_t size, std::size_t count, void* self) {
    auto& transfer = *static_cast<Transfer*>(self);
    // With 64 KiB or more unread, the chunk is refused and the transfer paused. Below that the
    // chunk is appended whole, so pending_ can pass the threshold by up to one chunk. read and
    // drain resume the transfer.
    if (transfer.pending_.size() - transfer.consumed_ >= pause_threshold) {
        transfer.paused_ = true;
        return CURL_WRITEFUNC_PAUSE;  // curl keeps these bytes and hands them again after the pause
    }
    transfer.pending_.append(data, size * count);
    return size * count;
}

std::expected<void, Error> Transfer::configure() {
    const ClientSettings& settings = *settings_;
    // NOSIGNAL keeps curl from using signals for its timeouts, which matters in threaded programs.
    // PROTOCOLS_STR limits the URL to http and https, and VERIFYHOST 2 requires the certificate to
    // match the host name.
    bool ok = curl_easy_setopt(easy_, CURLOPT_URL, request_.url.c_str()) == CURLE_OK &&
              curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
              curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
              curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, error_detail_) == CURLE_OK &&
              curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK  // a redirect reaches the caller
              && curl_easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT_MS,
                                  static_cast<long>(settings.connect_timeout.count())) == CURLE_OK &&
              curl_easy_setopt(easy_, CURLOPT_USERAGENT, settings.user_agent.c_str()) == CURLE_OK &&
              curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
              curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
              curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &Transfer::on_header) == CURLE_OK &&
              curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this) == CURLE_OK &&
              curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &Transfer::on_body) == CURLE_OK &&
              curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this) == CURLE_OK &&
              curl_easy_setopt(easy_, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L) == CURLE_OK;
    if (ok && pool_ && pool_->share()) ok = curl_easy_setopt(easy_, CURLOPT_SHARE, pool_->share()) == CURLE_OK;
    if (ok && settings.proxy) ok = curl_easy_setopt(easy_, CURLOPT_PROXY, settings.proxy->c_str()) == CURLE_OK;
    if (ok && !settings.extra_roots.empty()) drop_missing_system_roots(easy_);
    // SSL_CTX_DATA points at the settings that this Transfer keeps alive through settings_, so the
    // pointer outlives every callback.
    if (ok && !settings.extra_roots.empty()) {
        // A cached store could carry these roots into another client's transfers.
        ok = curl_easy_setopt(easy_, CURLOPT_CA_CACHE_TIMEOUT, 0L) == CURLE_OK &&
             curl_easy_setopt(easy_, CURLOPT_SSL_CTX_FUNCTION, &add_extra_roots) == CURLE_OK &&
             curl_easy_setopt(easy_, CURLOPT_SSL_CTX_DATA, settings_.get()) == CURLE_OK;
    }
    // curl does not copy POSTFIELDS, so the body must last as long as the transfer; it lives in
    // request_. A missing body is replaced by an empty one, so data() is a valid pointer for a
    // zero-length post.
    if (ok && request_.method == Method::Post) {
        if (!request_.body) request_.body = std::make_shared<const std::string>();
        ok = curl_easy_setopt(easy_, CURLOPT_POST, 1L) == CURLE_OK &&
             curl_easy_setopt(easy_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request_.body->size())) ==
                 CURLE_OK &&
             curl_easy_setopt(easy_, CURLOPT_POSTFIELDS, request_.body->data()) == CURLE_OK;
        header_list_ = curl_slist_append(header_list_, "Expect:");  // no wait for "100 Continue"
    } else if (ok) {
        ok = curl_easy_setopt(easy_, CURLOPT_HTTPGET, 1L) == CURLE_OK;
    }
    // Headers are appended even after a failed setopt; that failure is reported at the end, and
    // the destructor frees whatever list was built.
    for (const auto& header : request_.headers)
        header_list_ = curl_slist_append(header_list_, (header.name + ": " + header.value).c_str());
    // The credentials are joined, encoded and wiped, and basic_auth is reset so the request keeps
    // no plain copy. Only authorization_ and the list entry hold the encoded header.
    if (request_.basic_auth) {
        std::string pair =
            std::string(request_.basic_auth->username) + ":" + std::string(request_.basic_auth->password);
        authorization_ = "Authorization: Basic " + base64(pair);
        wipe(pair);
        header_list_ = curl_slist_append(header_list_, authorization_.c_str());
        request_.basic_auth.reset();
    }
    if (ok && header_list_) ok = curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, header_list_) == CURLE_OK;
    if (!ok) return std::unexpected(Error{ErrorKind::Other, "could not set up the HTTP request"});
    return {};
}

// On failure, the destructor releases whichever handles were already made.
std::expected<void, Error> Transfer::start() {
    ensure_curl();
    easy_ = curl_easy_init();
    multi_ = curl_multi_init();
    if (!easy_ || !multi_) return std::unexpected(Error{ErrorKind::Other, "could not create an HTTP transfer"});
    if (auto configured = configure(); !configured) return configured;
    if (curl_multi_add_handle(multi_, easy_) != CURLM_OK)
        return std::unexpected(Error{ErrorKind::Other, "could not start the HTTP transfer"});
    return {};
}

// curl_multi_perform does what it can without blocking. The message loop reads every queued
// message, and only a DONE message for this easy handle marks the transfer finished and records
// its result.
std::expected<void, Error> Transfer::step() {
    int running = 0;
    if (curl_multi_perform(multi_, &running) != CURLM_OK)
        return std::unexpected(Error{ErrorKind::Other, "HTTP transfer failed"});
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == easy_) {
            finished_ = true;
            result_ = message->data.result;
        }
    }
    return {};
}

void Transfer::wait(Clock::time_point until) {
    // Polls for at most one second at a time. With 2.3 s left it waits 1000 ms, 0.4 ms left rounds
    // up to 1 ms, and a passed deadline gives a negative count clamped to 0, so no poll happens.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
    int wait_ms = static_cast<int>(std::clamp<long long>(left.count(), 0, 1000));
    if (wait_ms > 0) curl_multi_poll(multi_, nullptr, 0, wait_ms, nullptr);
}

std::expected<void, Error> Transfer::wait_for_headers(Clock::time_point deadline) {
    // Each round steps first, so headers that are already complete end the wait even past the
    // deadline. When the transfer ends without headers, a proxy refusal is reported before curl's
    // own result, so it keeps its status code.
    for (;;) {
        if (auto stepped = step(); !stepped) return stepped;
        if (headers_.complete()) return {};
        if (finished_) {
            if (auto refused = refused_by_proxy(); !refused) return refused;
            if (result_ != CURLE_OK) return std::unexpected(transfer_error(result_, error_detail_));
            return std::unexpected(Error{ErrorKind::Other, "the response ended before its headers"});
        }
        if (Clock::now() >= deadline)
            return std::unexpected(Error{ErrorKind::TimedOut, "no response headers within the time limit"});
        wait(deadline);
    }
}

std::size_t Transfer::take(std::span<char> buffer) {
    // Copies as much as fits; once everything buffered has been handed out the buffer is emptied,
    // so pending_ does not keep growing across reads.
    std::size_t count = std::min(buffer.size(), pending_.size() - consumed_);
    std::memcpy(buffer.data(), pending_.data() + consumed_, count);
    consumed_ += count;
    if (consumed_ == pending_.size()) {
        pending_.clear();
        consumed_ = 0;
    }
    return count;
}

std::expected<std::size_t, Error> Transfer::read(std::span<char> buffer) {
    // An empty buffer returns 0 at once, the same value that signals the end of the body.
    if (buffer.empty()) return 0;
    // The idle deadline starts anew with each call, so it limits silence, not the length of the
    // whole body.
    auto idle_deadline = Clock::now() + settings_->body_idle_timeout;
    while (pending_.size() == consumed_) {
        if (auto stepped = step(); !stepped) return std::unexpected(stepped.error());
        if (pending_.size() > consumed_) break;
        if (finished_) {
            if (result_ != CURLE_OK) return std::unexpected(transfer_error(result_, error_detail_));
            return 0;
        }
        // Everything buffered has been read, so a paused transfer is resumed and stepped again at
        // once without waiting.
        if (paused_) {
            paused_ = false;
            curl_easy_pause(easy_, CURLPAUSE_CONT);
            continue;
        }
        if (Clock::now() >= idle_deadline)
            return std::unexpected(Error{ErrorKind::TimedOut, "the response body stalled"});
        wait(idle_deadline);
    }
    return take(buffer);
}

Response::Response(std::unique_ptr<Transfer> transfer) : transfer_(std::move(transfer)) {}
Response::Response(Response&&) noexcept = default;
Response& Response::operator=(Response&&) noexcept = default;
Response::~Response() = default;
int Response::status() const { return transfer_->headers().status(); }
const ResponseHeaders& Response::headers() const { return transfer_->headers(); }
std::expected<std::size_t, Error> Response::read(std::span<char> buffer) { return transfer_->read(buffer); }

std::expected<Response, Error> BlockingClient::send(Request request) const {
    // The deadline covers only reaching the headers: a 60 s request timeout with a 5 s header
    // limit gives 5 s. After that, the body is bounded by body_idle_timeout on each read.
    auto limit = settings_->request_timeout;
    if (request.header_time_limit) limit = std::min(limit, *request.header_time_limit);
    auto deadline = Clock::now() + limit;
    auto transfer = std::make_unique<Transfer>(settings_, pool_, std::move(request));
    if (auto started = transfer->start(); !started) return std::unexpected(started.error());
    if (auto answered = transfer->wait_for_headers(deadline); !answered) return std::unexpected(answered.error());
    return Response(std::move(transfer));
}

BlockingClientBuilder& BlockingClientBuilder::tls_backend(TlsBackend backend) {
    settings_.tls_backend = backend;
    return *this;
}
BlockingClientBuilder& BlockingClientBuilder::connect_timeout(std::chrono::milliseconds limit) {
    settings_.connect_timeout = limit;
    return *this;
}
BlockingClientBuilder& BlockingClientBuilder::request_timeout(std::chrono::milliseconds limit) {
    settings_.request_timeout = limit;
    return *this;
}
BlockingClientBuilder& BlockingClientBuilder::body_idle_timeout(std::chrono::milliseconds limit) {
    settings_.body_idle_timeout = limit;
    return *this;
}
BlockingClientBuilder& BlockingClientBuilder::no_redirects() { return *this; }  // the only behaviour there is
BlockingClientBuilder& BlockingClientBuilder::user_agent(std::string agent) {
    settings_.user_agent = std::move(agent);
    return *this;
}
// A client without a pool reports 0.
long BlockingClient::connections_opened() const { return pool_ ? pool_->opened() : 0; }

BlockingClientBuilder& BlockingClientBuilder::proxy(std::optional<std::string> proxy) {
    settings_.proxy = std::move(proxy);
    return *this;
}

BlockingClientBuilder& BlockingClientBuilder::add_root_certificate(tls::Certificate certificate) {
    settings_.extra_roots.push_back(std::move(certificate));
    return *this;
}

// OpenSSL is required because add_extra_roots treats curl's TLS context as an OpenSSL SSL_CTX. The
// settings are copied into a shared const object, so later builder changes do not reach a built
// client, and each client gets a pool of its own.
std::expected<BlockingClient, Error> BlockingClientBuilder::build() const {
    ensure_curl();
    const curl_version_info_data* version = curl_version_info(CURLVERSION_NOW);
    if (!version || !(version->features & CURL_VERSION_SSL) || !version->ssl_version ||
        std::string_view(version->ssl_version).find("OpenSSL") == std::string_view::npos)
        return std::unexpected(Error{ErrorKind::Other, "the HTTP library has no OpenSSL TLS support"});
    return BlockingClient(std::make_shared<const ClientSettings>(settings_), std::make_shared<ConnectionPool>());
}

BlockingClientBuilder blocking_client() {
    BlockingClientBuilder builder;
    // The defaults allow 10 s to connect, 60 s to reach the headers and 60 s of body silence.
    builder.tls_backend(TlsBackend::OpenSsl)
        .connect_timeout(std::chrono::seconds(10))
        .request_timeout(std::chrono::seconds(60))
        .body_idle_timeout(std::chrono::seconds(60))
        .no_redirects();
    return builder;
}

}  // namespace vesk_net::http
