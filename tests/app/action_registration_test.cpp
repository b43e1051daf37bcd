/*
 * Checks the action registry and the encoders around it. Registering twice leaves a single decoder
 * under "tarvel.action", which decodes view-settings actions and refuses operation JSON with an
 * error naming itself. Encoders write a variant as an object keyed by its name, and a variant
 * without fields as a bare JSON string. Context labels come from the variant name or fall back to
 * "Update". Resource encode functions return fresh copies and read a text argument. Dispatch
 * through an ActionHost changes the document's view settings unless the document is read-only.
 */
#include "app/action_registration.hpp"
#include "app/view_settings.hpp"

#include <vesk_actions/action_host.hpp>

#include <gtest/gtest.h>

namespace tarvel {
namespace {

using vesk_actions::ActionArgs;
using vesk_actions::ActionError;
using vesk_actions::EncodedAction;

// The second call adds nothing: the registry still holds one entry.
TEST(ActionRegistration, ReRegisteringKeepsOneDecoder) {
    vesk_actions::ActionRegistry registry;
    register_actions(registry);
    register_actions(registry);
    EXPECT_EQ(registry.size(), 1u);
    ASSERT_NE(registry.find("tarvel.action"), nullptr);
}

TEST(ActionRegistration, DecoderReadsActionsAndNamesItselfInErrors) {
    vesk_actions::ActionRegistry registry;
    register_actions(registry);
    const auto& decode = *registry.find("tarvel.action");

    // The decoded object is a ViewSettingsAction whose action equals the variant written in the
    // JSON.
    auto decoded = decode(R"({"SetWrapLines":{"on":true}})");
    ASSERT_TRUE(decoded);
    auto* settings_action = dynamic_cast<ViewSettingsAction*>(decoded->get());
    ASSERT_NE(settings_action, nullptr);
    EXPECT_EQ(settings_action->action(), TarvelAction{TarvelAction::SetWrapLines{true}});

    // StageAll is an operation, not an action, so this decoder refuses it. The error carries the
    // UndecodableArguments kind and the decoder's own name.
    auto refused = decode(R"({"StageAll":null})");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), ActionError::Kind::UndecodableArguments);
    EXPECT_EQ(refused.error().action(), "tarvel.action");
}

TEST(ActionRegistration, EncodersWriteTheJsonForm) {
    // An owned std::string id and a borrowed std::string_view id give the same kind of result.
    // StageAll, which has no fields, encodes as the bare string "StageAll".
    auto op =
        encode_operation_args(std::string("tarvel.operation"), TarvelOperation{TarvelOperation::StageFile{"a.txt"}});
    ASSERT_TRUE(op);
    EXPECT_EQ(*op, (EncodedAction{"tarvel.operation", R"({"StageFile":{"path":"a.txt"}})"}));
    auto borrowed =
        encode_operation_args(std::string_view("tarvel.operation"), TarvelOperation{TarvelOperation::StageAll{}});
    ASSERT_TRUE(borrowed);
    EXPECT_EQ(borrowed->args, R"("StageAll")");
    auto action = encode_action_args("tarvel.action", TarvelAction{TarvelAction::SetDiffLayout{"split"}});
    ASSERT_TRUE(action);
    EXPECT_EQ(*action, (EncodedAction{"tarvel.action", R"({"SetDiffLayout":{"layout":"split"}})"}));
}

TEST(ActionRegistration, ContextLabelsAndSource) {
    struct Case {
        TarvelAction action;
        std::string_view label;
    };
    for (const Case& c : {Case{TarvelAction::SetDiffLayout{"unified"}, "Set diff layout"},
                          Case{TarvelAction::SetShowWhitespace{true}, "Set show whitespace"},
                          Case{TarvelAction::SetSyntaxHighlight{false}, "Set syntax highlight"},
                          Case{TarvelAction::SetWrapLines{true}, "Set wrap lines"}}) {
        // Each label is the variant name made readable, and the source carries the app id and the
        // name "Git". Neither a request id nor a resource id is set.
        const auto context = typed_action_context(tarvel_app_id, tarvel_source_name, c.action);
        EXPECT_EQ(context.label, c.label);
        ASSERT_TRUE(context.source);
        EXPECT_EQ(context.source->id, tarvel_app_id);
        EXPECT_EQ(context.source->name, "Git");
        EXPECT_FALSE(context.request_id);
        EXPECT_FALSE(context.resource_id);
    }
    // A JSON string is humanized. A number, an object with two keys and text that is not JSON all
    // fall back to "Update".
    EXPECT_EQ(context_label_from_json(R"("StageAll")"), vesk_actions::humanize_identifier("StageAll"));
    EXPECT_EQ(context_label_from_json("42"), "Update");
    EXPECT_EQ(context_label_from_json(R"({"a":1,"b":2})"), "Update");
    EXPECT_EQ(context_label_from_json("not json"), "Update");
}

TEST(ActionRegistration, EncodeFunctions) {
    // The resource tree's fixed actions: every call returns its own copy.
    const auto fixed = vesk_actions::resource::fixed_encode(EncodedAction{"tarvel.operation", R"("StageAll")"});
    EncodedAction first = (*fixed)(ActionArgs{});
    const EncodedAction second = (*fixed)(ActionArgs{});
    EXPECT_EQ(first, second);
    // Changing the first copy leaves later calls with the original args, so every call hands out
    // its own value.
    first.args = "changed";
    EXPECT_EQ((*fixed)(ActionArgs{}).args, R"("StageAll")");

    struct Case {
        vesk_actions::resource::SharedEncodeFn encode;
        std::string_view with_value, without_value;
    };
    // Each encoder reads the text argument "value". Without it, the message or name field is
    // written as an empty string rather than left out.
    for (const Case& c :
         {Case{commit_text_encode(), R"({"Commit":{"message":"Fix"}})", R"({"Commit":{"message":""}})"},
          Case{stash_text_encode(), R"({"SaveStash":{"message":"Fix"}})", R"({"SaveStash":{"message":""}})"},
          Case{branch_text_encode(), R"({"CreateBranch":{"name":"Fix"}})", R"({"CreateBranch":{"name":""}})"}}) {
        const EncodedAction given = (*c.encode)(ActionArgs{}.with_text("value", "Fix"));
        EXPECT_EQ(given, (EncodedAction{"tarvel.operation", std::string(c.with_value)}));
        EXPECT_EQ((*c.encode)(ActionArgs{}).args, c.without_value);
    }
}

TEST(ActionRegistration, HostDispatchAppliesToTheSettingsMap) {
    vesk_actions::ActionRegistry registry;
    register_actions(registry);
    app_state::StateDocument document;
    document.set_action_registry(&registry);
    vesk_actions::action_host::ActionHost host;

    const TarvelAction action{TarvelAction::SetDiffLayout{"split"}};
    // The dispatch both applies the action and leaves the host holding it as pending, with the
    // encoded JSON as last_action.
    ASSERT_TRUE(host.dispatch_with_context(document, tarvel_action_name, action,
                                           typed_action_context(tarvel_app_id, tarvel_source_name, action)));
    EXPECT_EQ(load_view_settings(document).diff_layout, DiffLayout::Split);
    EXPECT_TRUE(host.has_pending());
    ASSERT_TRUE(host.last_action());
    EXPECT_EQ(host.last_action()->args, R"({"SetDiffLayout":{"layout":"split"}})");

    document.set_read_only(true);
    // A fresh host is used because the first already holds a pending action. This shows a refused
    // dispatch on a read-only document records nothing at all.
    vesk_actions::action_host::ActionHost fresh;
    EXPECT_FALSE(fresh.dispatch_with_context(document, tarvel_action_name,
                                             TarvelAction{TarvelAction::SetWrapLines{true}}, std::nullopt));
    EXPECT_FALSE(fresh.has_pending());
    EXPECT_FALSE(fresh.last_action());
}

}  // namespace
}  // namespace tarvel
