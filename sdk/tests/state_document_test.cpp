#include <app_state/state_document.hpp>

#include <gtest/gtest.h>

#include <variant>

using namespace app_state;

namespace {

ActorId actor(std::uint8_t tag) {
    ActorId a{};
    a.fill(tag);
    return a;
}

std::optional<Value> value_at(const StateDocument& doc, const ObjId& map, std::string_view key) {
    auto got = doc.get(map, key);
    EXPECT_TRUE(got.has_value()) << key;
    return got ? *got : std::nullopt;
}

std::optional<Scalar> scalar_at(const StateDocument& doc, const ObjId& map, std::string_view key) {
    auto v = value_at(doc, map, key);
    if (!v) return std::nullopt;
    if (const auto* s = std::get_if<Scalar>(&*v)) return *s;
    return std::nullopt;
}

ObjId settings_of(const StateDocument& doc) {
    auto v = value_at(doc, ObjId::root(), "settings");
    EXPECT_TRUE(v && std::holds_alternative<ObjectRef>(*v));
    return v ? std::get<ObjectRef>(*v).id : ObjId::root();
}

void exchange(StateDocument& from, StateDocument& to) {
    for (const auto& change : from.changes()) ASSERT_TRUE(to.apply_change(change.bytes).has_value());
}

}  // namespace

TEST(StateDocument, PutAndGetScalarsAndMaps) {
    StateDocument doc(actor(1));
    auto map = doc.put_object(ObjId::root(), "settings", ObjKind::Map);
    ASSERT_TRUE(map);
    ASSERT_TRUE(doc.put(*map, "diff_layout", std::string("split")));
    ASSERT_TRUE(doc.put(*map, "wrap_lines", true));
    EXPECT_EQ(scalar_at(doc, *map, "diff_layout"), Scalar{std::string("split")});
    EXPECT_EQ(scalar_at(doc, *map, "wrap_lines"), Scalar{true});
    EXPECT_FALSE(value_at(doc, *map, "missing"));
    auto ref = value_at(doc, ObjId::root(), "settings");
    ASSERT_TRUE(ref);
    EXPECT_EQ(std::get<ObjectRef>(*ref), (ObjectRef{ObjKind::Map, *map}));

    auto list = doc.put_object(ObjId::root(), "settings", ObjKind::List);
    ASSERT_TRUE(list);
    EXPECT_EQ(doc.put(*list, "k", true).error().kind, DocError::Kind::NotAMap);
    EXPECT_EQ(doc.get(*list, "k").error().kind, DocError::Kind::NotAMap);
    EXPECT_EQ(std::get<ObjectRef>(*value_at(doc, ObjId::root(), "settings")).kind, ObjKind::List);
}

TEST(StateDocument, HeadsFollowChangesAndRollbackRestores) {
    StateDocument doc(actor(1));
    EXPECT_TRUE(doc.heads().empty());
    ASSERT_TRUE(doc.put(ObjId::root(), "a", std::string("one")));
    const auto first = doc.heads();
    ASSERT_EQ(first.size(), 1u);
    ASSERT_TRUE(doc.put(ObjId::root(), "a", std::string("two")));
    ASSERT_TRUE(doc.put_object(ObjId::root(), "m", ObjKind::Map));
    doc.rollback();
    EXPECT_EQ(scalar_at(doc, ObjId::root(), "a"), Scalar{std::string("one")});
    EXPECT_FALSE(value_at(doc, ObjId::root(), "m"));
    EXPECT_EQ(doc.heads(), first);

    doc.set_read_only(true);
    EXPECT_EQ(doc.put(ObjId::root(), "a", true).error().kind, DocError::Kind::ReadOnly);
    doc.set_fail_reads(true);
    EXPECT_EQ(doc.get(ObjId::root(), "a").error().kind, DocError::Kind::Unreadable);
}

// Two windows write concurrently; whichever order the changes arrive in, both end up equal.
TEST(StateDocument, ConvergesInBothOrders) {
    struct Case {
        const char* name;
        void (*write_a)(StateDocument&);
        void (*write_b)(StateDocument&);
    };
    const Case cases[] = {
        {"same key", [](StateDocument& d) { ASSERT_TRUE(d.put(ObjId::root(), "k", std::string("a"))); },
         [](StateDocument& d) { ASSERT_TRUE(d.put(ObjId::root(), "k", std::string("b"))); }},
        {"different keys", [](StateDocument& d) { ASSERT_TRUE(d.put(ObjId::root(), "x", true)); },
         [](StateDocument& d) { ASSERT_TRUE(d.put(ObjId::root(), "y", false)); }},
        {"make against put", [](StateDocument& d) { ASSERT_TRUE(d.put_object(ObjId::root(), "k", ObjKind::Map)); },
         [](StateDocument& d) { ASSERT_TRUE(d.put(ObjId::root(), "k", std::string("flat"))); }},
        {"longer history wins",
         [](StateDocument& d) {
             ASSERT_TRUE(d.put(ObjId::root(), "k", std::string("a1")));
             ASSERT_TRUE(d.put(ObjId::root(), "k", std::string("a2")));
         },
         [](StateDocument& d) { ASSERT_TRUE(d.put(ObjId::root(), "k", std::string("b"))); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StateDocument a(actor(1)), b(actor(2));
        c.write_a(a);
        a.commit();
        c.write_b(b);
        b.commit();
        StateDocument a_then_b(actor(3)), b_then_a(actor(4));
        exchange(a, a_then_b);
        exchange(b, a_then_b);
        exchange(b, b_then_a);
        exchange(a, b_then_a);
        exchange(b, a);
        exchange(a, b);
        for (const char* key : {"k", "x", "y"}) {
            const auto expected = value_at(a, ObjId::root(), key);
            EXPECT_EQ(value_at(b, ObjId::root(), key), expected) << key;
            EXPECT_EQ(value_at(a_then_b, ObjId::root(), key), expected) << key;
            EXPECT_EQ(value_at(b_then_a, ObjId::root(), key), expected) << key;
        }
        EXPECT_EQ(a.heads(), b.heads());
        EXPECT_EQ(a_then_b.heads(), a.heads());
        EXPECT_EQ(b_then_a.heads(), a.heads());
        EXPECT_EQ(a.heads().size(), 2u);
    }
}

TEST(StateDocument, CausallyLaterWriteWinsAndChangesAreIdempotent) {
    StateDocument a(actor(9)), b(actor(1));
    auto map = a.put_object(ObjId::root(), "settings", ObjKind::Map);
    ASSERT_TRUE(map);
    ASSERT_TRUE(a.put(*map, "wrap_lines", true));
    a.commit();
    exchange(a, b);
    exchange(a, b);  // a second delivery changes nothing
    EXPECT_EQ(b.changes().size(), 1u);
    // b saw a's write, so b's later write wins although b's actor sorts lower.
    ASSERT_TRUE(b.put(settings_of(b), "wrap_lines", false));
    b.commit();
    exchange(b, a);
    EXPECT_EQ(scalar_at(a, *map, "wrap_lines"), Scalar{false});
    EXPECT_EQ(a.heads(), b.heads());
    EXPECT_EQ(a.heads().size(), 1u);
}

TEST(StateDocument, RefusesMalformedChanges) {
    StateDocument doc;
    for (const char* bytes : {"", "{}", "[1]", R"({"v":2,"actor":"00","seq":1,"start":1,"deps":[],"ops":[]})",
                              R"({"v":1,"actor":"zz","seq":1,"start":1,"deps":[],"ops":[]})",
                              R"({"v":1,"actor":"00000000000000000000000000000000","seq":1,"start":1,"deps":[],)"
                              R"("ops":[{"obj":"_root","key":"k","put":{"q":1}}]})"}) {
        auto applied = doc.apply_change(bytes);
        ASSERT_FALSE(applied) << bytes;
        EXPECT_EQ(applied.error().kind, DocError::Kind::BadChange);
    }
    EXPECT_TRUE(doc.changes().empty());
}

// A change whose op ids sit at the top of the counter range (a damaged or hostile store) would
// make the next local op wrap to zero, so every later write would lose against it.
TEST(StateDocument, RefusesOpIdsNearTheCounterLimitAndLocalWritesKeepWinning) {
    const std::string theirs = "ffffffffffffffffffffffffffffffff";
    const std::string near_end = "18446744073709551614";
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"start near the end", R"({"v":1,"actor":")" + theirs + R"(","seq":1,"start":)" + near_end +
                                   R"(,"deps":[],)"
                                   R"("ops":[{"obj":"_root","key":"k","put":{"s":"theirs"}}]})"},
        {"make near the end", R"({"v":1,"actor":")" + theirs + R"(","seq":1,"start":)" + near_end +
                                  R"(,"deps":[],)"
                                  R"("ops":[{"obj":"_root","key":"k","make":"map"}]})"},
        {"compacted op id near the end", R"({"v":1,"actor":")" + theirs +
                                             R"(","seq":1,"start":1,"deps":[],)"
                                             R"("ops":[{"obj":"_root","key":"k","id":")" +
                                             near_end + "@" + theirs + R"(","put":{"s":"theirs"}}]})"},
        {"sequence number near the end", R"({"v":1,"actor":")" + theirs + R"(","seq":)" + near_end +
                                             R"(,"start":1,"deps":[],)"
                                             R"("ops":[{"obj":"_root","key":"k","put":{"s":"theirs"}}]})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StateDocument doc(actor(1));
        auto applied = doc.apply_change(c.bytes);
        ASSERT_FALSE(applied);
        EXPECT_EQ(applied.error().kind, DocError::Kind::BadChange);
        EXPECT_TRUE(doc.changes().empty());
        for (const char* value : {"one", "two", "three"}) {
            ASSERT_TRUE(doc.put(ObjId::root(), "k", std::string(value)));
            doc.commit();
            EXPECT_EQ(scalar_at(doc, ObjId::root(), "k"), Scalar{std::string(value)});
        }
    }
}
