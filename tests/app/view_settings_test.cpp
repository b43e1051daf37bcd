/*
 * Checks how view settings move between a ViewSettings value and the "settings" map at the
 * document root. sync_view_settings takes a written flag. While that flag is false, a call reads
 * the document, or with keep set takes the window's own values, then writes all four keys back and
 * sets the flag. Once the flag is true, calls only read. Mistyped or misspelled stored values fall
 * back to their defaults one key at a time, unknown keys stay, and failed reads or writes never
 * stop the program. The stored helper reads the map directly, so tests check both the returned
 * settings and what the document holds.
 */
#include "app/view_settings.hpp"

#include <gtest/gtest.h>

#include <app_state/state.hpp>

#include <filesystem>
#include <map>

using namespace tarvel;
using app_state::ObjId;
using app_state::ObjKind;
using app_state::Scalar;

namespace {

using Stored = std::map<std::string, Scalar>;

// Field order is layout, show_whitespace, syntax_highlight, wrap_lines; kDefaultsStored holds the
// same four values in the form the document stores them.
const ViewSettings kDefaults{DiffLayout::Unified, false, true, false};
const Stored kDefaultsStored{{"diff_layout", std::string("unified")},
                             {"show_whitespace", false},
                             {"syntax_highlight", true},
                             {"wrap_lines", false}};

// The scalar members of the "settings" map, or nullopt when the root holds no map there.
std::optional<Stored> stored(const StateDocument& doc) {
    // Both layers of the lookup must hold a value and it must be an object reference; anything
    // else counts as having no map.
    auto got = doc.get(ObjId::root(), "settings");
    if (!got || !*got || !std::holds_alternative<app_state::ObjectRef>(**got)) return std::nullopt;
    const auto ref = std::get<app_state::ObjectRef>(**got);
    // A list under "settings" is treated like no map, as the "settings is a list" case expects.
    if (ref.kind != ObjKind::Map) return std::nullopt;
    Stored out;
    // "other" is read too so tests can see unknown keys survive; absent keys are left out, which
    // is why action cases expect one-entry maps.
    for (const char* key : {"diff_layout", "show_whitespace", "syntax_highlight", "wrap_lines", "other"})
        if (auto s = state_doc_get_scalar(doc, ref.id, key)) out.emplace(key, *s);
    return out;
}

// value() aborts the case if the map cannot be created, so a failed put is never mistaken for a
// missing map.
ObjId make_map(StateDocument& doc) { return doc.put_object(ObjId::root(), "settings", ObjKind::Map).value(); }

// Runs one sync as a freshly opened window would, with written false and keep off by default, and
// returns what the sync left in the settings.
ViewSettings first_update(StateDocument& doc, ViewSettings start = {}, bool keep = false) {
    bool written = false;
    sync_view_settings(start, written, keep, doc);
    EXPECT_TRUE(written);
    return start;
}

}  // namespace

// Each case seeds the document, then checks that loading and the first sync agree and that the
// sync stores exactly the expected keys. Wrong types or spellings such as "SPLIT", "split " or the
// text "false" are replaced by defaults both in memory and in the map, while valid keys beside
// them are kept.
TEST(ViewSettings, FirstUpdateReadsThenWritesAllKeys) {
    struct Case {
        const char* name;
        void (*prepare)(StateDocument&);
        ViewSettings read;
        Stored written;
    };
    const Case cases[] = {
        {"empty document", [](StateDocument&) {}, kDefaults, kDefaultsStored},
        {"only show_whitespace",
         [](StateDocument& d) { ASSERT_TRUE(d.put(make_map(d), "show_whitespace", true)); },
         {DiffLayout::Unified, true, true, false},
         {{"diff_layout", std::string("unified")},
          {"show_whitespace", true},
          {"syntax_highlight", true},
          {"wrap_lines", false}}},
        {"all four stored",
         [](StateDocument& d) {
             auto m = make_map(d);
             ASSERT_TRUE(d.put(m, "diff_layout", std::string("split")));
             ASSERT_TRUE(d.put(m, "show_whitespace", true));
             ASSERT_TRUE(d.put(m, "syntax_highlight", false));
             ASSERT_TRUE(d.put(m, "wrap_lines", true));
         },
         {DiffLayout::Split, true, false, true},
         {{"diff_layout", std::string("split")},
          {"show_whitespace", true},
          {"syntax_highlight", false},
          {"wrap_lines", true}}},
        {"layout in capitals",
         [](StateDocument& d) { ASSERT_TRUE(d.put(make_map(d), "diff_layout", std::string("SPLIT"))); }, kDefaults,
         kDefaultsStored},
        {"layout with a blank",
         [](StateDocument& d) { ASSERT_TRUE(d.put(make_map(d), "diff_layout", std::string("split "))); }, kDefaults,
         kDefaultsStored},
        {"layout as a number",
         [](StateDocument& d) { ASSERT_TRUE(d.put(make_map(d), "diff_layout", std::int64_t{1})); }, kDefaults,
         kDefaultsStored},
        {"layout as a boolean", [](StateDocument& d) { ASSERT_TRUE(d.put(make_map(d), "diff_layout", true)); },
         kDefaults, kDefaultsStored},
        {"layout as a map",
         [](StateDocument& d) { ASSERT_TRUE(d.put_object(make_map(d), "diff_layout", ObjKind::Map)); }, kDefaults,
         kDefaultsStored},
        {"syntax as text spelling false",
         [](StateDocument& d) { ASSERT_TRUE(d.put(make_map(d), "syntax_highlight", std::string("false"))); }, kDefaults,
         kDefaultsStored},
        {"wrap as a number", [](StateDocument& d) { ASSERT_TRUE(d.put(make_map(d), "wrap_lines", std::uint64_t{1})); },
         kDefaults, kDefaultsStored},
        {"settings is a text",
         [](StateDocument& d) { ASSERT_TRUE(d.put(ObjId::root(), "settings", std::string("x"))); }, kDefaults,
         kDefaultsStored},
        {"settings is a list",
         [](StateDocument& d) { ASSERT_TRUE(d.put_object(ObjId::root(), "settings", ObjKind::List)); }, kDefaults,
         kDefaultsStored},
        {"unknown keys stay",
         [](StateDocument& d) { ASSERT_TRUE(d.put(make_map(d), "other", std::string("kept"))); },
         kDefaults,
         {{"diff_layout", std::string("unified")},
          {"show_whitespace", false},
          {"syntax_highlight", true},
          {"wrap_lines", false},
          {"other", std::string("kept")}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StateDocument doc;
        c.prepare(doc);
        // Loading runs before any write, so its result reflects the seeded document alone.
        EXPECT_EQ(load_view_settings(doc), c.read);
        // Construction values (here split) give way to the document's.
        EXPECT_EQ(first_update(doc, ViewSettings{DiffLayout::Split, true, false, true}), c.read);
        // The first sync rewrites every key in canonical form, so the "SPLIT" case ends up stored
        // as "unified".
        EXPECT_EQ(stored(doc), c.written);
    }
}

// With keep set, the first sync ignores the stored layout and wrap_lines and writes the window's
// values instead.
TEST(ViewSettings, KeepStateSettingsWritesOverTheDocument) {
    StateDocument doc;
    const auto map = make_map(doc);
    ASSERT_TRUE(doc.put(map, "diff_layout", std::string("unified")));
    ASSERT_TRUE(doc.put(map, "wrap_lines", true));
    ViewSettings settings{DiffLayout::Split, false, true, false};
    bool written = false;
    sync_view_settings(settings, written, true, doc);
    EXPECT_TRUE(written);
    EXPECT_EQ(settings, (ViewSettings{DiffLayout::Split, false, true, false}));
    // Every key is written from the window's own settings, not only the layout.
    EXPECT_EQ(stored(doc), (Stored{{"diff_layout", std::string("split")},
                                   {"show_whitespace", false},
                                   {"syntax_highlight", true},
                                   {"wrap_lines", false}}));
    // Later updates read, and follow the document.
    settings = kDefaults;
    // Settings were reset to defaults in memory, so getting split back proves this second call
    // read from the document.
    sync_view_settings(settings, written, true, doc);
    EXPECT_EQ(settings.diff_layout, DiffLayout::Split);
    // A change made through an action reaches the window at the next sync even with keep set.
    ASSERT_TRUE(apply_action_to_settings(TarvelAction::SetDiffLayout{"unified"}, doc));
    sync_view_settings(settings, written, true, doc);
    EXPECT_EQ(settings.diff_layout, DiffLayout::Unified);
}

// Once written is true, a sync must neither stage edits nor add a change; comparing the change
// count before and after shows no commit happened.
TEST(ViewSettings, LaterUpdatesOnlyRead) {
    StateDocument doc;
    ViewSettings settings = first_update(doc);
    doc.commit();
    const auto changes = doc.changes().size();
    bool written = true;
    settings.wrap_lines = true;  // flipped only in memory: the document wins at the next update
    sync_view_settings(settings, written, false, doc);
    EXPECT_EQ(settings, kDefaults);
    EXPECT_FALSE(doc.has_pending());
    EXPECT_EQ(doc.changes().size(), changes);
}

// Each action writes only its own key, and the following first_update fills in the remaining
// defaults. "Split" with a capital fails is_split_layout, so it is stored as unified rather than
// rejected.
TEST(ViewSettings, ApplyingActions) {
    struct Case {
        TarvelAction action;
        Stored stored;
        ViewSettings next_update;
    };
    const Case cases[] = {
        {TarvelAction::SetDiffLayout{"Split"}, {{"diff_layout", std::string("unified")}}, kDefaults},
        {TarvelAction::SetDiffLayout{"split"},
         {{"diff_layout", std::string("split")}},
         {DiffLayout::Split, false, true, false}},
        {TarvelAction::SetShowWhitespace{true}, {{"show_whitespace", true}}, {DiffLayout::Unified, true, true, false}},
        {TarvelAction::SetSyntaxHighlight{false},
         {{"syntax_highlight", false}},
         {DiffLayout::Unified, false, false, false}},
        {TarvelAction::SetWrapLines{true}, {{"wrap_lines", true}}, {DiffLayout::Unified, false, true, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt_action_debug(c.action));
        StateDocument doc;
        ViewSettingsAction object(c.action);
        EXPECT_EQ(object.debug_text(), fmt_action_debug(c.action));
        // Settings actions are recorded in undo history and are not ephemeral.
        EXPECT_FALSE(object.ephemeral());
        EXPECT_TRUE(object.undoable());
        ASSERT_TRUE(object.apply(doc));
        EXPECT_EQ(stored(doc), c.stored);
        EXPECT_EQ(first_update(doc), c.next_update);
    }
}

// Loading neither creates the map nor replaces a non-map "settings" value.
TEST(ViewSettings, LoadingCreatesNothing) {
    StateDocument doc;
    EXPECT_EQ(load_view_settings(doc), kDefaults);
    ASSERT_TRUE(doc.put(ObjId::root(), "settings", true));
    EXPECT_EQ(load_view_settings(doc), kDefaults);
    doc.commit();
    EXPECT_FALSE(doc.has_pending());
    // The only change is the test's own boolean put.
    EXPECT_EQ(doc.changes().size(), 1u);
    EXPECT_FALSE(stored(doc));
}

// When reads fail, the sync falls back to defaults but leaves written false. The stored split
// layout is therefore not overwritten, and the next sync retries the first update.
TEST(ViewSettings, ReadErrorKeepsTheStoredMap) {
    StateDocument doc;
    ASSERT_TRUE(doc.put(make_map(doc), "diff_layout", std::string("split")));
    doc.commit();
    doc.set_fail_reads(true);
    ViewSettings settings{DiffLayout::Split, true, true, true};
    bool written = false;
    sync_view_settings(settings, written, false, doc);
    EXPECT_EQ(settings, kDefaults);
    EXPECT_FALSE(written);
    EXPECT_FALSE(doc.has_pending());
    // settings_map fails as well, and the action refuses to write rather than create a second map.
    EXPECT_FALSE(settings_map(doc));
    EXPECT_FALSE(apply_action_to_settings(TarvelAction::SetWrapLines{true}, doc));
    EXPECT_FALSE(doc.has_pending());

    // Once reads succeed, the retried first update picks up the stored split layout.
    doc.set_fail_reads(false);
    sync_view_settings(settings, written, false, doc);
    EXPECT_TRUE(written);
    EXPECT_EQ(settings.diff_layout, DiffLayout::Split);
}

// A read-only document with no map keeps the window's values and leaves written false so the next
// sync retries; the action reports the ReadOnly error kind.
TEST(ViewSettings, WriteFailuresNeverStopTheProgram) {
    StateDocument doc;
    doc.set_read_only(true);
    ViewSettings settings{DiffLayout::Split, true, false, true};
    bool written = false;
    sync_view_settings(settings, written, false, doc);  // the map cannot be created
    EXPECT_EQ(settings, (ViewSettings{DiffLayout::Split, true, false, true}));
    EXPECT_FALSE(written);
    auto applied = apply_action_to_settings(TarvelAction::SetWrapLines{false}, doc);
    ASSERT_FALSE(applied);
    EXPECT_EQ(applied.error().kind, app_state::DocError::Kind::ReadOnly);

    // A map that exists but cannot be written: the first update still counts as done.
    StateDocument existing;
    ASSERT_TRUE(existing.put(make_map(existing), "wrap_lines", true));
    existing.set_read_only(true);
    written = false;
    sync_view_settings(settings, written, false, existing);
    EXPECT_TRUE(written);
    // The stored wrap_lines wins and the other keys come back as defaults, although none of them
    // could be written.
    EXPECT_EQ(settings, (ViewSettings{DiffLayout::Unified, false, true, true}));
}

TEST(ViewSettings, LayoutText) {
    // Only the exact lowercase text "split" selects the split layout; other cases, surrounding
    // blanks and the empty string do not.
    EXPECT_TRUE(is_split_layout("split"));
    for (std::string_view other : {"Split", "SPLIT", " split", "unified", ""})
        EXPECT_FALSE(is_split_layout(other)) << other;
}

// The settings outlive the window and reach a second window through the store.
TEST(ViewSettings, PersistAcrossRestartAndWindows) {
    // mkdtemp fills in the trailing X's in place; the database sits in an app subdirectory that
    // does not exist yet, which open_store has to handle.
    char pattern[] = "/tmp/tarvel-settings-XXXXXX";
    const std::filesystem::path dir = mkdtemp(pattern);
    const auto db = dir / "app" / "state.sqlite3";
    {
        // This store closes at the end of the block, like an exiting window, before two stores
        // reopen the same file.
        auto state = app_state::State::open_store(db);
        ASSERT_TRUE(state);
        first_update(state->document());
        ASSERT_TRUE(ViewSettingsAction(TarvelAction::SetDiffLayout{"split"}).apply(state->document()));
        ASSERT_TRUE(state->save());
    }
    auto one = app_state::State::open_store(db);
    auto two = app_state::State::open_store(db);
    ASSERT_TRUE(one && two);
    EXPECT_EQ(load_view_settings(one->document()).diff_layout, DiffLayout::Split);
    ASSERT_TRUE(apply_action_to_settings(TarvelAction::SetWrapLines{true}, one->document()));
    ASSERT_TRUE(one->save());
    // Window two sees window one's saved change only after refresh, which reports true here.
    EXPECT_TRUE(two->refresh().value());
    ViewSettings settings;
    // written starts true, so this call only reads; the result combines the earlier session's
    // split layout with wrap_lines from window one.
    bool written = true;
    sync_view_settings(settings, written, false, two->document());
    EXPECT_EQ(settings, (ViewSettings{DiffLayout::Split, false, true, true}));
    std::filesystem::remove_all(dir);
}
