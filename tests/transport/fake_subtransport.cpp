#include "fake_subtransport.hpp"

#include "git/git_handles.hpp"
#include "git_service_process.hpp"
#include "transport/error_handover.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

namespace tarvel::testing {

std::vector<std::string> fake_calls;
FakeScript fake_script;

namespace {

const char* service_name(SmartService service) {
    switch (service) {
    case SmartService::UploadPackList: return "upload-pack-ls";
    case SmartService::UploadPack: return "upload-pack";
    case SmartService::ReceivePackList: return "receive-pack-ls";
    case SmartService::ReceivePack: return "receive-pack";
    }
    return "?";
}

// Stateful: one git process serves the listing and the exchange that follows.
class PipeStream : public TransportStream {
public:
    explicit PipeStream(std::vector<std::string> args) : process_(args) {}
    ~PipeStream() override { fake_calls.push_back(fmt::format("stream free (wrote {})", written_)); }
    std::expected<std::size_t, IoError> read(std::span<char> buffer) override {
        if (fake_script.read_failure) return std::unexpected(*fake_script.read_failure);
        const long got = process_.read(buffer);
        if (got < 0) return std::unexpected(IoError{IoErrorKind::Other, "pipe read failed"});
        return static_cast<std::size_t>(got);
    }
    std::expected<std::size_t, IoError> write(std::span<const char> bytes) override {
        if (fake_script.goodbye_failure && std::string_view(bytes.data(), bytes.size()) == "0000")
            return std::unexpected(*fake_script.goodbye_failure);
        // Taking at most 5 bytes at a time checks that the adapter hands over the rest.
        const long put = process_.write(bytes.first(std::min<std::size_t>(bytes.size(), 5)));
        if (put < 0) return std::unexpected(IoError{IoErrorKind::BrokenPipe, "pipe closed"});
        written_.append(bytes.data(), static_cast<std::size_t>(put));
        return static_cast<std::size_t>(put);
    }

private:
    GitServiceProcess process_;
    std::string written_;
};

// Stateless: a listing answers with the service header and the advertisement; a service request
// collects what libgit2 writes and runs the service on the first read, as an HTTP POST would.
class RpcStream : public TransportStream {
public:
    RpcStream(std::string program, std::string path, SmartService service)
        : program_(std::move(program)), path_(std::move(path)), listing_(is_listing_service(service)) {}
    ~RpcStream() override { fake_calls.push_back("stream free"); }
    std::expected<std::size_t, IoError> read(std::span<char> buffer) override {
        if (!process_) start();
        if (!header_.empty()) {
            const std::size_t n = std::min(buffer.size(), header_.size());
            std::copy_n(header_.begin(), n, buffer.begin());
            header_.erase(0, n);
            return n;
        }
        const long got = process_->read(buffer);
        if (got < 0) return std::unexpected(IoError{IoErrorKind::Other, "pipe read failed"});
        return static_cast<std::size_t>(got);
    }
    std::expected<std::size_t, IoError> write(std::span<const char> bytes) override {
        if (process_) return std::unexpected(IoError{IoErrorKind::Other, "request already sent"});
        body_.append(bytes.data(), bytes.size());
        return bytes.size();
    }

private:
    void start() {
        std::vector<std::string> args{program_, "--stateless-rpc"};
        if (listing_) {
            args.push_back("--advertise-refs");
            const std::string line = fmt::format("# service=git-{}\n", program_);
            header_ = fmt::format("{:04x}{}0000", line.size() + 4, line);
        }
        args.push_back(path_);
        process_.emplace(args);
        process_->write(body_);
        process_->close_input();
    }
    std::string program_, path_;
    bool listing_;
    std::string body_, header_;
    std::optional<GitServiceProcess> process_;
};

class FakeSubtransport : public SmartSubtransport {
public:
    explicit FakeSubtransport(bool rpc) : rpc_(rpc) {}
    ~FakeSubtransport() override { fake_calls.push_back("free"); }
    std::expected<std::unique_ptr<TransportStream>, LibraryError> action(std::string_view url,
                                                                         SmartService service) override {
        fake_calls.push_back(fmt::format("action {}", service_name(service)));
        if (fake_script.action_failure) return std::unexpected(*fake_script.action_failure);
        const std::string path(url.substr(url.find("://") + 3));
        const bool upload = service == SmartService::UploadPackList || service == SmartService::UploadPack;
        const std::string program = upload ? "upload-pack" : "receive-pack";
        if (rpc_) return std::make_unique<RpcStream>(program, path, service);
        return std::make_unique<PipeStream>(std::vector<std::string>{program, path});
    }
    std::expected<void, LibraryError> close() override {
        fake_calls.push_back("close");
        if (fake_script.close_failure) return std::unexpected(*fake_script.close_failure);
        return {};
    }

private:
    bool rpc_;
};

int stateful_entry(git_transport** out, git_remote* owner, void*) {
    fake_calls.push_back("factory");
    auto transport = stateful_smart_transport(owner, std::make_unique<FakeSubtransport>(false));
    if (!transport) return hand_over_to_libgit2(transport.error());
    *out = transport->release();
    return 0;
}

int stateless_entry(git_transport** out, git_remote* owner, void*) {
    fake_calls.push_back("factory");
    auto transport = stateless_smart_transport(owner, std::make_unique<FakeSubtransport>(true));
    if (!transport) return hand_over_to_libgit2(transport.error());
    *out = transport->release();
    return 0;
}

}  // namespace

void register_fake_transports() {
    ensure_libgit2();
    static std::once_flag once;
    std::call_once(once, [] {
        ASSERT_EQ(git_transport_register("fake", stateful_entry, nullptr), 0);
        ASSERT_EQ(git_transport_register("fakerpc", stateless_entry, nullptr), 0);
    });
}

long count_calls(std::string_view prefix) {
    return std::count_if(fake_calls.begin(), fake_calls.end(),
                         [&](const std::string& c) { return c.starts_with(prefix); });
}

}  // namespace tarvel::testing
