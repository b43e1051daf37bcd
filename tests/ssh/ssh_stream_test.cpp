// The subtransport and its stream without libgit2, against a real sshd whose forced commands
// stand in for the remote Git program.
#include "transport/ssh/ssh_transport.hpp"
#include "vesk_rt/runtime.hpp"

#include "rig_fixture.hpp"
#include "support/hostile_ssh.hpp"
#include "support/poll.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

using namespace std::chrono_literals;
using tarvel::IoErrorKind;
using tarvel::SmartService;

class SshStream : public tarvel::testing::SshRigTest {
protected:
    std::unique_ptr<tarvel::TransportStream> open(SmartService service = SmartService::UploadPackList) {
        auto stream = subtransport.action(scp_url(), service);
        EXPECT_TRUE(stream) << (stream ? "" : stream.error().message);
        return stream ? std::move(*stream) : nullptr;
    }

    static std::string read(tarvel::TransportStream& stream, std::size_t size) {
        std::string buffer(size, '\0');
        auto got = stream.read(buffer);
        if (!got) return "error: " + got.error().text;
        buffer.resize(*got);
        return buffer;
    }

    // The program's own limits: on a loaded machine the forced command can take seconds to start.
    tarvel::SshSubtransport subtransport{std::nullopt, tarvel::SshTimeLimits{}};
};

TEST_F(SshStream, ReadReturnsWhatTheCurrentMessageHolds) {
    force_command("printf abcdef; sleep 1; printf gh");
    auto stream = open();
    ASSERT_TRUE(stream);
    EXPECT_EQ(read(*stream, 4), "abcd");
    EXPECT_EQ(read(*stream, 4), "ef") << "the rest of the first message, even when the next one is in";
    EXPECT_EQ(read(*stream, 4), "gh");
    EXPECT_EQ(read(*stream, 4), "") << "exit status 0, then the end";
    EXPECT_EQ(read(*stream, 0), "");
}

// The command has written, exited and been reaped before the first read, so sshd's exit status can
// be on the wire ahead of the output it read from the command last.
TEST_F(SshStream, RemoteStandardErrorIsNeverShown) {
    const auto ended = rig->root() / "ended";
    force_command("trap 'touch " + ended.string() + "' EXIT; printf out; echo secret-diagnostic >&2; exit 5");
    auto stream = open();
    ASSERT_TRUE(stream);
    ASSERT_TRUE(tarvel::testing::poll_until([&] { return std::filesystem::exists(ended); }));
    std::this_thread::sleep_for(200ms);  // for sshd to reap the command and send what it has
    EXPECT_EQ(read(*stream, 64), "out");
    EXPECT_EQ(read(*stream, 64), "error: remote Git command exited with status 5");
    EXPECT_EQ(read(*stream, 64), "") << "the status is reported once";
}

// However the server orders the command's output, its standard error, its exit status and the
// channel's end, all already received before the first read: the output, then the status, then the end.
TEST_F(SshStream, OutputComesBeforeTheStatusHoweverItArrives) {
    using Message = tarvel::testing::ChannelMessage;
    const Message out{Message::Kind::Data, "out"}, diagnostic{Message::Kind::ExtendedData, "secret-diagnostic\n"},
        status{Message::Kind::ExitStatus, {}, 5}, eof{Message::Kind::Eof, {}}, close{Message::Kind::Close, {}};
    const std::vector<Message> orders[] = {
        {out, diagnostic, status, eof, close},
        {status, out, diagnostic, eof, close},  // sshd's order when the command ended first
        {diagnostic, status, out, eof, close},
        {out, eof, status, close},
    };
    for (const auto& order : orders) {
        tarvel::testing::ScriptedSshServer server(order);
        ASSERT_EQ(server.failure(), "");
        rig->write_known_hosts(server.known_hosts_line());
        tarvel::SshSubtransport scripted{std::nullopt, tarvel::SshTimeLimits{}};
        auto stream = scripted.action("ssh://root@127.0.0.1:" + std::to_string(server.port()) + "/r.git",
                                      SmartService::UploadPackList);
        ASSERT_TRUE(stream) << stream.error().message;
        ASSERT_TRUE(server.wait_until_sent(20s));
        const auto at = "order " + std::to_string(&order - orders);
        EXPECT_EQ(read(**stream, 64), "out") << at;
        EXPECT_EQ(read(**stream, 64), "error: remote Git command exited with status 5") << at;
        EXPECT_EQ(read(**stream, 64), "") << at;
    }
}

TEST_F(SshStream, WritesReachTheRemoteCommand) {
    const auto copy = rig->root() / "received";
    force_command("cat > " + copy.string() + "; printf done");
    auto stream = open(SmartService::ReceivePackList);
    ASSERT_TRUE(stream);
    std::string payload(300'000, 'x');
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>('a' + i % 26);
    auto written = stream->write(payload);
    ASSERT_TRUE(written) << written.error().text;
    EXPECT_EQ(*written, payload.size());
    ASSERT_TRUE(subtransport.close());
    EXPECT_EQ(read(*stream, 16), "") << "reads after close end the stream";
    auto refused = stream->write(std::string_view("more"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), (tarvel::IoError{IoErrorKind::BrokenPipe, "SSH session is closed"}));
    EXPECT_TRUE(subtransport.close()) << "a second close does nothing";
}

TEST_F(SshStream, SilentRemoteTimesOutAndStaysOpen) {
    force_command("sleep 3; printf late");
    tarvel::SshSubtransport quick{std::nullopt, tarvel::SshTimeLimits{10s, 500ms, 5s, 2s}};
    auto stream = quick.action(scp_url(), SmartService::UploadPackList);
    ASSERT_TRUE(stream);
    auto started = std::chrono::steady_clock::now();
    std::string buffer(16, '\0');
    auto timed_out = (*stream)->read(buffer);
    ASSERT_FALSE(timed_out);
    EXPECT_EQ(timed_out.error(), (tarvel::IoError{IoErrorKind::TimedOut, "SSH read timed out"}));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
    std::string late = read(**stream, 16);
    for (int i = 0; i < 60 && late == "error: SSH read timed out"; ++i) late = read(**stream, 16);
    EXPECT_EQ(late, "late") << "a timed-out read leaves the session usable";
}

TEST_F(SshStream, OneSessionPerSlot) {
    EXPECT_TRUE(subtransport.close()) << "nothing open yet";
    auto first = open();
    ASSERT_TRUE(first);
    auto second = subtransport.action(scp_url(), SmartService::UploadPackList);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().message, "SSH session is already open");
    EXPECT_EQ(second.error().code, -1);
    EXPECT_EQ(second.error().error_class, 0);
}

TEST_F(SshStream, RefusesToBlockTheUiThread) {
    force_command("printf abc");
    auto stream = open();
    ASSERT_TRUE(stream);
    std::thread ui([&] {
        vesk_rt::mark_ui_thread();
        std::string buffer(8, '\0');
        auto refused = stream->read(buffer);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().kind, IoErrorKind::Other);
        const vesk_rt::Error ui_refusal{vesk_rt::Error::Kind::UiThread, {}};
        EXPECT_EQ(refused.error().text, ui_refusal.display());
        EXPECT_FALSE(stream->write(std::string_view("x")));
    });
    ui.join();
    EXPECT_EQ(read(*stream, 8), "abc") << "the refused read took nothing";
}

TEST_F(SshStream, ConnectRefusalsCarryThePrefix) {
    auto refused = tarvel::SshSubtransport{std::nullopt, {}}.action("server[x:repo", SmartService::UploadPackList);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "SSH: SSH remote must have host:path or ssh:// form");
    std::thread ui([&] {
        vesk_rt::mark_ui_thread();
        auto on_ui = subtransport.action(scp_url(), SmartService::UploadPackList);
        ASSERT_FALSE(on_ui);
        const vesk_rt::Error ui_refusal{vesk_rt::Error::Kind::UiThread, {}};
        EXPECT_EQ(on_ui.error().message, "SSH: " + ui_refusal.display());
    });
    ui.join();
    EXPECT_TRUE(open()) << "a failed action leaves the slot empty";
}

}  // namespace
