/*
 * Declares the typed requests and view-setting changes that travel as JSON, with the functions
 * that write, read and print them. Each request kind is a nested struct holding only its own
 * fields, and a wrapper holds exactly one of them in a `std::variant`. Because the wrappers
 * convert implicitly from any of their alternatives, callers can pass a bare alternative wherever
 * a wrapper is expected. Equality is defaulted all the way down, so values read back from JSON can
 * be compared directly with the values that were written.
 */
#pragma once
// The two typed arguments passed through the SDK as JSON: one repository, remote or navigation
// request, and one change of a persisted view setting.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

namespace tarvel {

// One request; which member of `Variant` is held decides how it is routed, whether as navigation,
// a local repository change or a remote operation.
struct TarvelOperation {
    struct ShowChanges {
        bool operator==(const ShowChanges&) const = default;
    };
    struct ShowHistory {
        bool operator==(const ShowHistory&) const = default;
    };
    struct ShowBranches {
        bool operator==(const ShowBranches&) const = default;
    };
    struct OpenChange {
        std::string area;
        std::string path;
        bool operator==(const OpenChange&) const = default;
    };
    struct OpenCommit {
        std::string id;
        bool operator==(const OpenCommit&) const = default;
    };
    struct StageAll {
        bool operator==(const StageAll&) const = default;
    };
    struct UnstageAll {
        bool operator==(const UnstageAll&) const = default;
    };
    struct StageFile {
        std::string path;
        bool operator==(const StageFile&) const = default;
    };
    struct UnstageFile {
        std::string path;
        bool operator==(const UnstageFile&) const = default;
    };
    struct DiscardFile {
        std::string path;
        bool operator==(const DiscardFile&) const = default;
    };
    struct Commit {
        std::string message;
        bool operator==(const Commit&) const = default;
    };
    struct CreateBranch {
        std::string name;
        bool operator==(const CreateBranch&) const = default;
    };
    struct CheckoutBranch {
        std::string name;
        bool operator==(const CheckoutBranch&) const = default;
    };
    struct DeleteBranch {
        std::string name;
        bool operator==(const DeleteBranch&) const = default;
    };
    struct SaveStash {
        std::string message;
        bool operator==(const SaveStash&) const = default;
    };
    struct ApplyStash {
        // A position in the stash list rather than a stash identity, so its meaning depends on the
        // list at the moment it is handled.
        std::uint64_t index = 0;
        bool operator==(const ApplyStash&) const = default;
    };
    struct Fetch {
        std::string remote;
        bool operator==(const Fetch&) const = default;
    };
    struct Pull {
        std::string remote;
        bool operator==(const Pull&) const = default;
    };
    struct Push {
        std::string remote;
        bool operator==(const Push&) const = default;
    };

    using Variant = std::variant<ShowChanges, ShowHistory, ShowBranches, OpenChange, OpenCommit, StageAll, UnstageAll,
                                 StageFile, UnstageFile, DiscardFile, Commit, CreateBranch, CheckoutBranch,
                                 DeleteBranch, SaveStash, ApplyStash, Fetch, Pull, Push>;
    // A default-constructed operation holds `ShowChanges`, the first alternative.
    Variant value;

    TarvelOperation() = default;
    // The constraint admits only types the variant accepts, such as `Op::Commit{"msg"}`. The
    // wrapper itself is not such a type, so copying or moving a `TarvelOperation` still uses the
    // implicit constructors and never this template.
    template <class T>
    requires std::is_constructible_v<Variant, T&&> TarvelOperation(T&& v) : value(std::forward<T>(v)) {}
    // Two operations are equal only when they hold the same alternative and every field of it
    // matches. For example, `Fetch{"origin"}` does not equal `Pull{"origin"}`.
    bool operator==(const TarvelOperation&) const = default;
};

// A change to one persisted view setting. It is built the same way as `TarvelOperation`, but over
// four setting alternatives.
struct TarvelAction {
    struct SetDiffLayout {
        // Kept as free text here; nothing in this header limits which layouts are allowed.
        std::string layout;
        bool operator==(const SetDiffLayout&) const = default;
    };
    struct SetShowWhitespace {
        bool on = false;
        bool operator==(const SetShowWhitespace&) const = default;
    };
    struct SetSyntaxHighlight {
        bool on = false;
        bool operator==(const SetSyntaxHighlight&) const = default;
    };
    struct SetWrapLines {
        bool on = false;
        bool operator==(const SetWrapLines&) const = default;
    };

    using Variant = std::variant<SetDiffLayout, SetShowWhitespace, SetSyntaxHighlight, SetWrapLines>;
    Variant value;

    TarvelAction() = default;
    template <class T>
    requires std::is_constructible_v<Variant, T&&> TarvelAction(T&& v) : value(std::forward<T>(v)) {}
    bool operator==(const TarvelAction&) const = default;
};

// Compact JSON in the externally tagged form; writing cannot fail.
std::string operation_to_json(const TarvelOperation& operation);
// The writer for actions, the counterpart of `operation_to_json`.
std::string serialize_action(const TarvelAction& action);

// Exactly one value; every refusal is one message ending in " at line L column C".
std::expected<TarvelOperation, std::string> operation_from_json(std::string_view text);
// The reader for actions. It produces the same kind of positioned message as
// `operation_from_json`.
std::expected<TarvelAction, std::string> action_from_json(std::string_view text);

// `SetDiffLayout { layout: "split" }`
std::string fmt_action_debug(const TarvelAction& action);

}  // namespace tarvel
