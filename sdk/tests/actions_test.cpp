/*
 * Tests the action pipeline against a state document. A registry maps action names to decoders
 * that turn argument strings into typed actions, and the host encodes, decodes, applies and
 * records each dispatch. A failed dispatch must leave no record, no last action and no change.
 * Other tests check how action contexts combine, how identifiers become labels, what the resource
 * encoders and specs produce, and that registering a name twice replaces the decoder. The demo
 * Flag action and flag_registry give every host test the same decoder, which the document must
 * hold before anything is dispatched.
 */
#include <vesk_actions/executor.hpp>
#include <vesk_actions/resource.hpp>
#include <vesk_actions/action_host.hpp>

#include <gtest/gtest.h>

using namespace vesk_actions;
using app_state::ObjId;
using app_state::StateDocument;

namespace demo {

// A typed action that writes one root key; "fail" refuses after writing, to show the rollback.
struct Flag {
    std::string key;
};

// Writes true under its key at the root. For the key "fail" it then returns a ReadOnly error after
// the write has already landed, so a test can see the host undo a partial apply.
class FlagAction final : public TypedAction {
public:
    explicit FlagAction(std::string key) : key_(std::move(key)) {}
    std::string debug_text() const override { return "Flag { key: \"" + key_ + "\" }"; }
    // An error from the put is passed on unchanged; only a successful put reaches the "fail"
    // check.
    std::expected<void, app_state::DocError> apply(StateDocument& doc) override {
        if (auto put = doc.put(ObjId::root(), key_, true); !put) return put;
        if (key_ == "fail") return std::unexpected(app_state::DocError{app_state::DocError::Kind::ReadOnly, "refused"});
        return {};
    }
    bool ephemeral() const override { return false; }
    bool undoable() const override { return true; }

private:
    std::string key_;
};

// The key becomes the raw argument string, so the registry decoder gets back exactly the key. An
// empty key gives empty arguments.
std::expected<EncodedAction, ActionError> encode_action_args(std::string_view name, const Flag& flag) {
    return EncodedAction{std::string(name), flag.key};
}

}  // namespace demo

namespace {

ActionRegistry flag_registry() {
    ActionRegistry registry;
    // An empty argument string is rejected with the "empty" reason that the failure test expects
    // in the display text. Any other string becomes a FlagAction with that key.
    registry.insert("demo.flag", [](std::string_view args) -> DecodeResult {
        if (args.empty()) return std::unexpected(ActionError::undecodable_arguments("demo.flag", "empty"));
        return std::make_unique<demo::FlagAction>(std::string(args));
    });
    return registry;
}

}  // namespace

TEST(ActionHost, DispatchAppliesRecordsPendingHeadsOnce) {
    auto registry = flag_registry();
    StateDocument doc;
    // The document keeps a pointer to the registry; registry is declared first, so it is destroyed
    // after doc.
    doc.set_action_registry(&registry);
    ASSERT_TRUE(doc.put(ObjId::root(), "before", true));
    // The heads are taken after the setup put, so the record's heads_before is compared with the
    // state just before the first dispatch.
    const auto heads_before = doc.heads();

    vesk_actions::action_host::ActionHost host;
    ASSERT_TRUE(host.dispatch_with_context(doc, "demo.flag", demo::Flag{"one"}, ActionContext{"Set one"}));
    // This dispatch has no context, and it is the one last_action reports.
    ASSERT_TRUE(host.dispatch_with_context(doc, "demo.flag", demo::Flag{"two"}, std::nullopt));
    EXPECT_EQ(host.last_action(), (EncodedAction{"demo.flag", "two"}));
    // A single record covers both dispatches, since its heads_before is still the heads from
    // before "one". A second take then returns nothing.
    auto record = host.take_pending();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->heads_before, heads_before);
    EXPECT_FALSE(host.take_pending());
    EXPECT_TRUE(doc.get(ObjId::root(), "two").value().has_value());
    // The three changes are the setup put plus one per dispatch. has_pending being false shows
    // that each dispatch committed its change.
    EXPECT_EQ(doc.changes().size(), 3u);
    EXPECT_FALSE(doc.has_pending());
}

TEST(ActionHost, FailuresRecordNothingAndRollBack) {
    auto registry = flag_registry();
    StateDocument doc;
    doc.set_action_registry(&registry);
    vesk_actions::action_host::ActionHost host;

    // "fail" writes its key and then refuses. The key is absent afterwards, so the host rolled the
    // write back.
    auto failed = host.dispatch_with_context(doc, "demo.flag", demo::Flag{"fail"}, std::nullopt);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind(), ActionError::Kind::ApplyFailed);
    EXPECT_FALSE(doc.get(ObjId::root(), "fail").value().has_value());

    // The empty key encodes to empty arguments, which the decoder rejects.
    auto undecodable = host.dispatch_with_context(doc, "demo.flag", demo::Flag{""}, std::nullopt);
    ASSERT_FALSE(undecodable);
    EXPECT_EQ(undecodable.error().display(), "invalid arguments for action demo.flag: empty");
    EXPECT_EQ(host.dispatch_with_context(doc, "demo.other", demo::Flag{"x"}, std::nullopt).error().display(),
              "unknown action demo.other");
    // None of the three failures left a pending record, a last action or a change.
    EXPECT_FALSE(host.take_pending());
    EXPECT_FALSE(host.last_action());
    EXPECT_TRUE(doc.changes().empty());
}

TEST(ActionContext, ChoosingAndHumanizing) {
    const ActionContext given = ActionContext{"Set diff layout"}.with_action_source("org.example.App", "Git");
    const ActionContext own{"", std::nullopt, std::string("r1"), std::nullopt};
    // The given label and source are kept, and the request id, missing on the given context, is
    // taken from own.
    const auto enriched = given.enriched_by(own);
    EXPECT_EQ(enriched.label, "Set diff layout");
    EXPECT_EQ(enriched.source, (ActionSource{"org.example.App", "Git"}));
    EXPECT_EQ(enriched.request_id, "r1");
    struct Case {
        std::string_view in, out;
    };
    // Word breaks fall between a lower and an upper letter and at underscores, and only the first
    // letter keeps its capital. A run of capitals such as HTTP stays one word with its case, and
    // the empty string stays empty.
    for (auto [in, out] : {Case{"SetDiffLayout", "Set diff layout"},
                           {"git_remote", "Git remote"},
                           {"HTTPServer", "HTTP server"},
                           {"SetShowWhitespace", "Set show whitespace"},
                           {"", ""}})
        EXPECT_EQ(humanize_identifier(in), out) << in;
}

TEST(Resource, EncodeFunctionsAndSpecs) {
    using namespace vesk_actions::resource;
    auto fixed = fixed_encode(EncodedAction{"tarvel.operation", R"("StageAll")"});
    // A fixed encoder returns the same action whatever arguments it gets.
    EXPECT_EQ((*fixed)(ActionArgs{}), (*fixed)(ActionArgs{}));
    auto text = text_encode([](std::string value) { return EncodedAction{"tarvel.operation", value}; });
    // A text encoder passes the "value" text on, or an empty string when it is absent.
    EXPECT_EQ((*text)(ActionArgs{}).args, "");
    EXPECT_EQ((*text)(ActionArgs{}.with_text("value", "Fix")).args, "Fix");

    EXPECT_EQ(enforce_operation_type(EncodedAction{"tarvel.operation", "x"}, "tarvel.operation").name,
              "tarvel.operation");
    EXPECT_EQ(enforce_operation_type(EncodedAction{"vesk.invalid_arguments", "why"}, "tarvel.operation").args, "why");
    // A matching name is kept and an invalid-arguments action passes through with its reason. Any
    // other name becomes kInvalidArguments, and an encoding error becomes its display text.
    EXPECT_EQ(enforce_operation_type(EncodedAction{"other", "x"}, "tarvel.operation").name, kInvalidArguments);
    EXPECT_EQ(enforce_operation_type(std::unexpected(ActionError::encoding_failed("bad")), "tarvel.operation").args,
              "could not encode action arguments: bad");

    auto nav = operation_action_spec("open", "Open", 2, "tarvel.operation", EncodedAction{"tarvel.operation", "{}"});
    ASSERT_TRUE(nav);
    EXPECT_EQ(nav->contract, (std::array<std::uint8_t, 5>{0, 0, 0, 0, 1}));
    auto setting = setting_action_spec("wrap-lines", "Wrap", "tarvel.action", EncodedAction{"tarvel.action", "{}"});
    EXPECT_EQ(setting->kind, 0);
    EXPECT_EQ(setting->contract, (std::array<std::uint8_t, 5>{0, 2, 0, 1, 3}));
    // A spec is only made when the encoded action is available; an encoding error gives no spec.
    EXPECT_FALSE(
        operation_action_spec("x", "X", 1, "tarvel.operation", std::unexpected(ActionError::encoding_failed("e"))));

    auto root = new_resource("r", "k", "Root");
    // The result of with_child is discarded, so root must gain the collection itself.
    // find_resource then reaches the leaf two levels down.
    root.with_child(collection_resource("c", "col", "C").with_child(new_resource("leaf", "k", "Leaf")));
    std::vector<Resource> roots{root};
    ASSERT_TRUE(find_resource(roots, "leaf"));
    EXPECT_EQ(find_resource(roots, "leaf")->label, "Leaf");
    EXPECT_FALSE(find_resource(roots, "none"));
}

TEST(ActionRegistry, ReinsertReplaces) {
    ActionRegistry registry;
    registry.insert("a",
                    [](std::string_view) -> DecodeResult { return std::unexpected(ActionError::unknown_action("1")); });
    registry.insert("a",
                    [](std::string_view) -> DecodeResult { return std::unexpected(ActionError::unknown_action("2")); });
    ASSERT_EQ(registry.size(), 1u);
    // The error carries "2", which shows that the second decoder replaced the first.
    EXPECT_EQ((*registry.find("a"))("").error().action(), "2");
}
