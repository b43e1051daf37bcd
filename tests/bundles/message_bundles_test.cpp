#include "message_bundles.hpp"
#include "support/scoped_env.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

using namespace tarvel;
using vesk_i18n::Bundle;
using vesk_i18n::I18nManager;

namespace {

const std::string kEnRunning = "Working with remote…";
const std::string kEnBusy = "Wait for the current remote operation to finish.";
const std::string kEnStopped = "The remote worker stopped unexpectedly. Check repository state before retrying.";
const std::string kDeRunning = "Remote-Vorgang läuft…";
const std::string kDeBusy = "Warte, bis der aktuelle Remote-Vorgang abgeschlossen ist.";
const std::string kDeStopped =
    "Der Remote-Prozess wurde unerwartet beendet. Prüfe den Repository-Zustand vor einem erneuten Versuch.";

}  // namespace

TEST(MessageBundles, EachBundleIsThreeKeyLines) {
    for (std::string_view bundle : {kEnUsBundle, kDeDeBundle}) {
        std::size_t lines = 0;
        for (char c : bundle) lines += c == '\n';
        EXPECT_EQ(lines, 3u);
        EXPECT_TRUE(bundle.ends_with('\n'));
        EXPECT_TRUE(bundle.starts_with("git-remote-running = "));
        EXPECT_NE(bundle.find("\ngit-remote-busy = "), std::string_view::npos);
        EXPECT_NE(bundle.find("\ngit-remote-worker-stopped = "), std::string_view::npos);
    }
}

TEST(MessageBundles, LocaleChoiceAndExactTexts) {
    struct Case {
        const char* lc_all;
        const char* lc_messages;
        const char* lang;
        const char* locale;
        std::string running, busy, stopped;
    };
    const Case cases[] = {
        {nullptr, nullptr, nullptr, "en-US", kEnRunning, kEnBusy, kEnStopped},
        {"de_DE.UTF-8", nullptr, nullptr, "de-DE", kDeRunning, kDeBusy, kDeStopped},
        {nullptr, "de_DE.UTF-8@euro", "en_US.UTF-8", "de-DE", kDeRunning, kDeBusy, kDeStopped},
        {nullptr, nullptr, "de_AT.UTF-8", "de-DE", kDeRunning, kDeBusy, kDeStopped},
        {"en_US.UTF-8", "de_DE.UTF-8", "de_DE.UTF-8", "en-US", kEnRunning, kEnBusy, kEnStopped},
        {"fr_FR.UTF-8", nullptr, "de_DE.UTF-8", "en-US", kEnRunning, kEnBusy, kEnStopped},
        {"C", nullptr, "de_DE.UTF-8", "en-US", kEnRunning, kEnBusy, kEnStopped},
        {"", "", "de_DE", "de-DE", kDeRunning, kDeBusy, kDeStopped},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("LC_ALL={} LC_MESSAGES={} LANG={}", c.lc_all ? c.lc_all : "-",
                                 c.lc_messages ? c.lc_messages : "-", c.lang ? c.lang : "-"));
        const tarvel::testing::ScopedEnv env{{"LC_ALL", c.lc_all}, {"LC_MESSAGES", c.lc_messages}, {"LANG", c.lang}};
        ASSERT_TRUE(install_message_bundles());
        EXPECT_EQ(I18nManager::current_locale(), c.locale);
        EXPECT_EQ(I18nManager::lookup(kGitRemoteRunning), c.running);
        EXPECT_EQ(I18nManager::lookup(kGitRemoteBusy), c.busy);
        EXPECT_EQ(I18nManager::lookup(kGitRemoteWorkerStopped), c.stopped);
        EXPECT_EQ(I18nManager::lookup("no-such-key"), "no-such-key");
    }
}

TEST(MessageBundles, MissingKeysFallBackAndBadBundlesAreRefused) {
    const tarvel::testing::ScopedEnv env{{"LC_ALL", "de_DE.UTF-8"}, {"LC_MESSAGES", nullptr}, {"LANG", nullptr}};
    ASSERT_TRUE(I18nManager::install_system("en-US", {{"en-US", "a = A\nb = B\n"}, {"de-DE", "a = Ä\n"}}));
    EXPECT_EQ(I18nManager::lookup("a"), "Ä");
    EXPECT_EQ(I18nManager::lookup("b"), "B");

    struct Case {
        std::vector<Bundle> bundles;
        std::string error;
    };
    const Case cases[] = {
        {{{"en-US", "a = A\nbroken\n"}}, "bundle en-US line 2: expected `key = text`"},
        {{{"en-US", "a=A\n"}}, "bundle en-US line 1: expected `key = text`"},
        {{{"en-US", "a = A\na = B\n"}}, "bundle en-US line 2: duplicate key `a`"},
        {{{"en-US", "a = A\n"}, {"en-US", "a = B\n"}}, "locale en-US given twice"},
        {{{"de-DE", "a = A\n"}}, "no bundle for the fallback locale en-US"},
    };
    for (const auto& c : cases) {
        auto installed = I18nManager::install_system("en-US", c.bundles);
        ASSERT_FALSE(installed) << c.error;
        EXPECT_EQ(installed.error().message, c.error);
    }
    // A failed installation leaves the last good one in place.
    EXPECT_EQ(I18nManager::lookup("a"), "Ä");
}
