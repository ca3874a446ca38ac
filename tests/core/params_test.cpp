/*
 * Checks the parameter table from its single-record check up to its message and host interfaces.
 * Tests build records from one valid baseline, pass them in batches to a table inside a booted
 * arena, then compare refusal texts, slots, values and counters. A batch is judged by the table it
 * would leave behind, so removals and additions can depend on each other, and a refused batch
 * changes nothing. Tests within a fixture build on earlier steps, so slot numbers and counts
 * depend on the order of the calls.
 */
#include "core/core_rig.h"
#include "core/params.h"

#include <random>

namespace zelkor::test {
namespace {

using namespace std::literals;
using enum ParamKind;

constexpr const char* kBadGroup = "a group that is not there, too deep, another definer's or still in use";
constexpr const char* kBadText = "text that is malformed, too long or does not fit the facts";
constexpr const char* kContradiction = "facts that contradict each other";

// Builds the valid baseline that cases then spoil one fact at a time: range 0 to 10, default 0, no
// text. A group gets maximum 0 because it holds no value; turning a finished record into a group
// without clearing its maximum is refused as a contradiction.
ParamDef param(uint32_t id, ParamKind kind = continuous, uint32_t parent = 0) {
    ParamDef record{};
    record.id = id;
    record.kind = kind;
    record.group = parent;
    record.maximum = kind == group ? 0 : 10;
    record.name[0] = 'p';
    return record;
}

struct Params : CoreRig {
    Params() { boot(); }

    // Calls the table directly, so refusals here do not reach the paramRefusals metric that later
    // tests count. Records keep textOffset 0 unless a test sets it, so a record with text reads
    // from the start of the batch's text.
    const char* define(const std::vector<ParamDef>& records, std::string_view text = {},
                       uint32_t definer = kClientDefiner) {
        return paramDefine(arena().params, records, asBytes(text), definer);
    }
};

TEST_F(Params, EachFactIsChecked) {
    using namespace param_error;
    // A null refusal marks a sound record. Such cases sit next to their refused twins to show
    // which fact matters: taper -1 fails with minimum 0 but passes with minimum 1, and role 2
    // passes only once unit is 5. In the last case offset UINT32_MAX plus length 3 wraps to 2 in
    // 32 bits, which would seem to fit the 3-byte text, so the bounds check must not add them in
    // that width.
    const std::pair<void (*)(ParamDef&), const char*> cases[] = {
        {[](ParamDef& p) { p.flags = 32; }, "no such kind, unit, flag or role"},
        {[](ParamDef& p) { std::ranges::fill(p.name, 'x'); }, "a name empty, too long or not UTF-8"},
        {[](ParamDef& p) { p.name[0] = '\xc0'; }, "a name empty, too long or not UTF-8"},
        {[](ParamDef& p) { p.kind = group; }, kContradiction},
        {[](ParamDef& p) { p.defaultValue = NAN; }, kBadValue},
        {[](ParamDef& p) { p.minimum = p.defaultValue = 10; }, kBadValue},
        {[](ParamDef& p) { p.kind = integer, p.defaultValue = 0.5; }, kBadValue},
        {[](ParamDef& p) { p.kind = toggle; }, kBadValue},
        {[](ParamDef& p) { p.kind = choice, p.maximum = 682; }, kBadValue},
        {[](ParamDef& p) { p.flags = 1 | 2; }, kContradiction},
        {[](ParamDef& p) { p.kind = midiRange, p.flags = 8; }, kContradiction},
        {[](ParamDef& p) { p.kind = midiRange, p.unit = 1; }, kContradiction},
        {[](ParamDef& p) { p.taper = -1; }, kContradiction},
        {[](ParamDef& p) { p.taper = -1, p.minimum = p.defaultValue = 1; }, nullptr},
        {[](ParamDef& p) { p.role = 2; }, kBadRole},
        {[](ParamDef& p) { p.role = 2, p.unit = 5; }, nullptr},
        {[](ParamDef& p) { p.unit = 7; }, kBadText},
        {[](ParamDef& p) { p.textOffset = UINT32_MAX, p.textLength = 3; }, kBadText},
    };
    for (int index = 0; const auto& [change, refusal] : cases) {
        ParamDef record = param(1);
        change(record);
        EXPECT_STREQ(checkParam(record, asBytes("\1a\0"sv)), refusal) << index++;
    }

    ParamDef twoChoices = param(1, choice);
    // Maximum 1 allows the values 0 and 1, so the text must hold exactly two entries that start
    // with byte 4.
    twoChoices.maximum = 1;
    // The sound text shows that an entry of another sort may stand between the two labels. The
    // others have one label too few, no closing zero, an empty label, an entry starting with byte
    // 0, and a repeated entry starting with byte 1. The sv suffix keeps the embedded zeros, which
    // a plain C string would cut off.
    for (const auto& [text, isSound] : {std::pair{"\4a\0\1b\0\4c\0"sv, true},
                                        {"\4a\0"sv, false},
                                        {"\4a\0\4b"sv, false},
                                        {"\4a\0\4\0"sv, false},
                                        {"\4a\0\4b\0\0x\0"sv, false},
                                        {"\4a\0\4b\0\1x\0\1y\0"sv, false}}) {
        twoChoices.textLength = text.size();
        EXPECT_STREQ(checkParam(twoChoices, asBytes(text)), isSound ? nullptr : kBadText);
    }
}

TEST_F(Params, GroupsStayWholeAndShallow) {
    std::vector<ParamDef> nested;
    // Group 1 gets parent 0, meaning none, and each later group sits in the one before it. Nine
    // nested groups are refused, while eight with a plain parameter in the innermost are accepted.
    for (uint32_t id = 1; id <= 9; ++id)
        nested.push_back(param(id, group, id - 1));
    EXPECT_STREQ(define(nested), kBadGroup);
    nested.back() = param(9, continuous, 8);
    EXPECT_STREQ(define(nested), nullptr);

    EXPECT_STREQ(define({param(20, group), param(1, group, 20)}), kBadGroup) << "pushes its members too deep";
    // Group 2 already sits inside group 1, so moving 1 into 2 closes the loop. A walk up the
    // parents that had no limit would never end here.
    EXPECT_STREQ(define({param(1, group, 2)}), kBadGroup) << "a cycle";
    // Kind none removes an entry. Parameter 9 still names group 8 as its parent, so removing 8
    // alone would leave it orphaned.
    EXPECT_STREQ(define({param(8, none)}), kBadGroup);
    EXPECT_STREQ(define({param(21, continuous, 1)}, {}, UINT32_MAX), kBadGroup);
    EXPECT_STREQ(define({param(9)}, {}, UINT32_MAX), "an id another definer holds");
    EXPECT_EQ(arena().params.generation, 2u);
    // Removing the group together with its last member works, because membership is judged after
    // the whole batch. Of the nine entries, 1 to 7 remain.
    EXPECT_STREQ(define({param(8, none), param(9, none)}), nullptr);
    EXPECT_EQ(arena().params.count, 7u);
}

TEST_F(Params, ARoleHasOneHolder) {
    const auto withRole = [](uint32_t id) {
        ParamDef record = param(id, midiRange);
        record.role = 3;
        return record;
    };
    EXPECT_STREQ(define({withRole(1), withRole(2)}), param_error::kBadRole);
    EXPECT_STREQ(define({withRole(1)}), nullptr);
    EXPECT_STREQ(define({withRole(2)}), param_error::kBadRole);
    // Parameter 1 gives up the role in the same batch, though its record comes after the one that
    // claims it. Uniqueness therefore holds for the batch's outcome and not record by record.
    EXPECT_STREQ(define({withRole(2), param(1)}), nullptr);
}

TEST_F(Params, TextSurvivesCompaction) {
    std::map<uint32_t, std::string> expected;
    // The fixed seed makes every run repeat the same sequence, so a failing round can be
    // reproduced.
    std::mt19937 random(1);
    int refusals = 0;
    for (int round = 0; round < 400; ++round) {
        ParamDef record = param(1 + random() % 30);
        // Gives 3 to 2048 bytes including the leading byte and closing zero. The letter changes
        // with the round, so stale or misplaced text shows up in the comparison.
        const std::string text = "\2" + std::string(1 + random() % 2046, char('a' + round % 26)) + '\0';
        record.textLength = text.size();
        auto after = expected;
        after[record.id] = text;
        // The model counts live texts only, each rounded up to 4 bytes, with the replaced text
        // already gone. The table must therefore accept a batch whenever the total fits, however
        // scattered its free space is.
        size_t room = 0;
        for (const auto& [id, held] : after)
            room += alignUp(held.size(), 4);

        const bool fits = room <= ParamTable::kTextCapacity;
        ASSERT_STREQ(define({record}, text), fits ? nullptr : "no room for the parameter text");
        refusals += !fits;
        if (fits)
            expected = after;
        // Runs after refusals too: every held text must still read back unchanged, wherever
        // compaction has moved it.
        for (const auto& [id, held] : expected) {
            const ParamDef& entry = *findParam(arena().params, id);
            ASSERT_EQ(asText({arena().params.text + entry.textOffset, entry.textLength}), held);
        }
    }
    EXPECT_GT(refusals, 0);
}

TEST_F(Params, AreListedInPagesAndSetAllOrNothing) {
    std::vector<ParamDef> records;
    for (uint32_t id = 1; id <= 256; ++id)
        records.push_back(param(id, integer));
    define(records);
    EXPECT_STREQ(define({param(257)}), param_error::kNoRoom);
    // The table is full at 256 entries, but the removals in the same batch make room. Parameter
    // 257 takes slot 2, the lower of the two freed slots, and slot 4 stays empty.
    EXPECT_STREQ(define({param(257), param(3, none), param(5, none)}), nullptr);
    EXPECT_EQ(arena().params.entries[2].id, 257u);

    const Lines page = ask("/zuzarader/param/list");
    // One reply line and 16 entries. Skipping empty slot 4, these come from slots 0 to 16, so the
    // reply names 17 as the slot to continue from; 0 there means the list has ended.
    ASSERT_THAT(page, SizeIs(17));
    EXPECT_EQ(page[0], "/zuzarader/param/list.reply 2 255 17");
    EXPECT_THAT(ask("/zuzarader/param/list", 255),
                ElementsAre("/zuzarader/param/list.reply 2 255 0",
                            "/zuzarader/param/entry 256 p 2 0.0 10.0 0.0 0 0 0 255 0.0 0.0 0 0"));

    const std::span values(arena().params.values, 3);
    // Parameter 1 is an integer, so 2.5 rounds to 3; 99 is clamped to the maximum 10; parameter
    // 257 is continuous and keeps 2.5.
    EXPECT_THAT(ask("/zuzarader/param/set", 1, 2.5f, 2, 99.f, 257, 2.5f), IsEmpty());
    // Parameter 3 was removed, so the valid pair before it must not take effect either. The values
    // checked below still hold 3 where 7 was asked for.
    EXPECT_THAT(ask("/zuzarader/param/set", 1, 7.f, 3, 7.f),
                ElementsAre("/zuzarader/error /zuzarader/param/set no such parameter 1"));
    EXPECT_THAT(ask("/zuzarader/param/set", 1, 7.f, 2),
                ElementsAre("/zuzarader/error /zuzarader/param/set malformed 1"));
    EXPECT_THAT(values, ElementsAre(3, 10, 2.5));
    EXPECT_EQ(metrics().paramChanges.get(), 3u);
    EXPECT_EQ(metrics().paramRefusals.get(), 2u);

    records[1].maximum = 4;
    // Redefining keeps the current value instead of going back to the default, but clamps it to
    // the new range: 3 stays, 10 becomes 4.
    define({records[0], records[1]});
    EXPECT_THAT(values, ElementsAre(3, 4, 2.5));
}

TEST_F(Params, TheGuestDefinesAndSetsThroughItsHooks) {
    ParamDef readOnly = param(7, integer);
    readOnly.flags = ParamDef::kReadOnlyFlag;
    const ParamDef records[] = {param(5, group), readOnly, param(9, continuous, 5)};
    define({param(1)});
    uint32_t slots[3] = {99, 99, 99};
    const char* error = nullptr;
    // The client's parameter already holds slot 0, so the guest's three records land in slots 1 to
    // 3. Host calls address parameters by slot, not by id.
    ASSERT_EQ(paramDefineFromHost(core, records, 3, nullptr, 0, kGuestDefiner, slots, &error), 3) << error;
    EXPECT_EQ(error, nullptr);
    EXPECT_THAT(slots, ElementsAre(1, 2, 3));
    EXPECT_EQ(metrics().paramCount.get(), 4u);
    EXPECT_EQ(metrics().paramGeneration.get(), 2u);

    // A client may neither take over the guest's entries nor set what the guest made read-only.
    EXPECT_STREQ(define({param(7)}), "an id another definer holds");
    EXPECT_EQ(paramSetFromHost(core, 2, 1, kClientDefiner), 0);
    EXPECT_EQ(paramSetFromHost(core, 2, 2.5f, kGuestDefiner), 1);
    EXPECT_EQ(paramGetFromHost(core, 2), 3.f);
    EXPECT_EQ(paramSetFromHost(core, 2, 1e9f, kGuestDefiner), 1);
    // Slot 0 belongs to the client, yet the guest may set it; the read-only flag is what stopped
    // the client at slot 2.
    EXPECT_EQ(paramSetFromHost(core, 0, 4.25f, kGuestDefiner), 1);
    EXPECT_THAT(ask("/zuzarader/param/list", 2),
                ElementsAre("/zuzarader/param/list.reply 2 4 0",
                            "/zuzarader/param/entry 7 p 2 0.0 10.0 0.0 0 4 0 2 10.0 0.0 0 0",
                            "/zuzarader/param/entry 9 p 1 0.0 10.0 0.0 0 0 5 3 0.0 0.0 0 0"));
    EXPECT_EQ(paramGetFromHost(core, 0), 4.25f);
    EXPECT_EQ(metrics().paramChanges.get(), 3u);

    const uint32_t refusedBefore = metrics().paramRefusals.get();
    // None of these may alter a value. Slot 256 is one past the last, and NAN needs its own check
    // because clamping by comparison would let it through.
    for (const auto& [slot, value, definer] : {std::tuple{1u, 1.f, kGuestDefiner}, // a group
                                               {4u, 1.f, kGuestDefiner},           // a free slot
                                               {256u, 1.f, kGuestDefiner},
                                               {3u, NAN, kGuestDefiner},
                                               {3u, 1.f, 7u}})
        EXPECT_EQ(paramSetFromHost(core, slot, value, definer), 0) << slot;
    EXPECT_EQ(paramGetFromHost(core, 256), 0.f);
    EXPECT_EQ(paramGetFromHost(core, 3), 0.f);

    EXPECT_EQ(paramDefineFromHost(core, nullptr, 1, nullptr, 0, kGuestDefiner, nullptr, &error), -1);
    EXPECT_STREQ(error, param_error::kMalformed);
    // Parameter 9 still sits in group 5, so the host path applies the same whole-group rule as the
    // client's.
    const ParamDef removeGroupAlone[] = {param(5, none)};
    EXPECT_EQ(paramDefineFromHost(core, removeGroupAlone, 1, nullptr, 0, kGuestDefiner, slots, &error), -1);
    EXPECT_STREQ(error, kBadGroup);
    EXPECT_EQ(metrics().paramRefusals.get(), refusedBefore + 6);
    EXPECT_EQ(arena().params.count, 4u);

    const ParamDef labelled[] = {[] {
        ParamDef record = param(11, choice);
        record.maximum = 1;
        record.textLength = 6;
        return record;
    }()};
    const auto labels = asBytes("\4a\0\4b\0"sv);
    EXPECT_EQ(paramDefineFromHost(core, labelled, 1, labels.data(), 6, kGuestDefiner, slots, &error), 1) << error;
    EXPECT_EQ(slots[0], 4u);
}

// Uses the bare rig, which has not booted: defining reports an error, while setting and getting
// return 0 instead of touching a table that does not exist.
TEST_F(CoreRig, ParametersNeedAnArena) {
    const ParamDef records[] = {param(1)};
    const char* error = nullptr;
    EXPECT_EQ(paramDefineFromHost(core, records, 1, nullptr, 0, kGuestDefiner, nullptr, &error), -1);
    EXPECT_STREQ(error, "no instance");
    EXPECT_FALSE(paramTableValid(core));
    EXPECT_EQ(paramSetFromHost(core, 0, 1, kGuestDefiner), 0);
    EXPECT_EQ(paramGetFromHost(core, 0), 0.f);
}

} // namespace
} // namespace zelkor::test
