// The transaction that changes the parameter table's definitions.
#include "core/params.h"

namespace zelkor {
namespace {

constexpr int kMaxGroupDepth = 8;

bool isRemoval(const ParamDef& record) { return record.kind == ParamKind::none; }
bool isGroup(const ParamDef& record) { return record.kind == ParamKind::group; }
uint32_t textRoom(const ParamDef& record) { return alignUp(record.textLength, 4); }

// Applies a request wholly or not at all. check only reads the table and fills the two tallies;
// commit reports no failure and relies on what check has proved, so it may run only after check
// returned null. Each request needs a new object, since mNewText is added up from 0.
class Transaction {
public:
    Transaction(ParamTable& table, std::span<const ParamDef> records, Bytes text, uint32_t definer,
                std::span<uint32_t> slots)
        : mTable(table), mRecords(records), mText(text), mDefiner(definer), mSlots(slots) {}

    const char* check() {
        // Comes first, because the later checks use its tallies and rely on each id being
        // requested once.
        if (const char* refusal = checkRecords())
            return refusal;
        if (mCountAfter > ParamTable::kCapacity)
            return param_error::kNoRoom;
        if (!groupsHold())
            return "a group that is not there, too deep, another definer's or still in use";
        if (!rolesHold())
            return param_error::kBadRole;

        // The old text of removed or redefined entries is left out, since retire frees it. Gaps
        // between texts do not count either, as commit can close them.
        uint32_t keptText = 0;
        for (const ParamDef& entry : mTable.entries)
            keptText += isKept(entry) ? textRoom(entry) : 0;
        return keptText + mNewText > ParamTable::kTextCapacity ? "no room for the parameter text" : nullptr;
    }

    void commit() {
        const ScopedChange change(mTable.generation);
        // Every record is retired before one is installed, so a full table can exchange one
        // parameter for another in a single request.
        for (const ParamDef& record : mRecords)
            retire(record);
        // Retiring does not lower textUsed. With 900 of 1000 bytes used, 500 of them kept, and 200
        // new, compaction brings textUsed to 500 and the new text ends at 700.
        if (mTable.textUsed + mNewText > ParamTable::kTextCapacity)
            compactText();
        for (size_t i = 0; i < mRecords.size(); ++i) {
            if (isRemoval(mRecords[i]))
                continue;
            const uint32_t slot = install(mRecords[i]);
            // The caller may pass fewer slots than records. The element of a removal is left
            // untouched.
            if (i < mSlots.size())
                mSlots[i] = slot;
        }
        mTable.count = mCountAfter;
    }

private:
    const ParamDef* findRecord(uint32_t id) const {
        const auto found = std::ranges::find(mRecords, id, &ParamDef::id);
        return found == mRecords.end() ? nullptr : &*found;
    }

    /// An entry that the request does not touch.
    bool isKept(const ParamDef& entry) const { return entry.inUse && !findRecord(entry.id); }

    template <class Test>
    bool anyKept(Test test) const {
        return std::ranges::any_of(mTable.entries, [&](const ParamDef& entry) { return test(entry) && isKept(entry); });
    }

    const char* checkRecords() {
        mCountAfter = mTable.count;
        for (const ParamDef& record : mRecords) {
            // A second record with the same id finds the first one, whose address differs, and is
            // refused.
            if (record.id == 0 || findRecord(record.id) != &record)
                return param_error::kMalformed;
            const ParamDef* const entry = findParam(mTable, record.id);
            if (entry && entry->definer != mDefiner)
                return "an id another definer holds";
            if (isRemoval(record)) {
                if (!entry)
                    return param_error::kNoSuchParameter;
                --mCountAfter;
                continue;
            }
            if (const char* refusal = checkParam(record, mText))
                return refusal;
            mNewText += textRoom(record);
            mCountAfter += entry ? 0 : 1;
        }
        return nullptr;
    }

    /// Whether the parents, as they will be, are all the definer's groups, and not too many.
    bool hasSoundParents(const ParamDef& member, uint32_t definer) const {
        // The member itself counts when it is a group: a group may have 7 groups above it, a plain
        // parameter 8. The limit also ends the walk when groups name each other in a circle.
        int depth = isGroup(member) ? 1 : 0;
        for (uint32_t id = member.group; id != 0;) {
            const ParamDef* const requested = findRecord(id);
            const ParamDef* const parent = requested ? requested : findParam(mTable, id);
            // A requested parent will belong to mDefiner, whatever its record says. One that is
            // being removed is no group, and so fails here too.
            if (!parent || !isGroup(*parent) || (requested ? mDefiner : parent->definer) != definer ||
                ++depth > kMaxGroupDepth)
                return false;
            id = parent->group;
        }
        return true;
    }

    bool groupsHold() const {
        bool aGroupMoved = false;
        for (const ParamDef& record : mRecords) {
            if (!isRemoval(record) && !hasSoundParents(record, mDefiner))
                return false;
            const ParamDef* const entry = findParam(mTable, record.id);
            if (!entry || !isGroup(*entry))
                continue;
            // Moving a group may put its kept members too deep, so the kept entries are walked
            // again below. A group that ceases to be one must have no kept members.
            if (isGroup(record))
                aGroupMoved |= record.group != entry->group;
            else if (anyKept([&](const ParamDef& child) { return child.group == record.id; }))
                return false;
        }
        return !aGroupMoved || !anyKept([&](const ParamDef& entry) { return !hasSoundParents(entry, entry.definer); });
    }

    bool rolesHold() const {
        return std::ranges::none_of(mRecords, [&](const ParamDef& record) {
            const auto isRival = [&](const ParamDef& other) {
                return &other != &record && !isRemoval(other) && other.role == record.role;
            };
            // Role 0 may be shared. The old definitions of touched entries are no rivals, so a
            // role can pass from one parameter to another in one request.
            return !isRemoval(record) && record.role != 0 &&
                   (std::ranges::any_of(mRecords, isRival) || anyKept(isRival));
        });
    }

    float& valueOf(const ParamDef& entry) { return mTable.values[&entry - mTable.entries]; }

    /// Removes the record's entry, or frees the text of one that is about to be redefined.
    void retire(const ParamDef& record) {
        ParamDef* const entry = findParam(mTable, record.id);
        if (!entry)
            return;
        // Length 0 makes compactText pass over the old text. A redefined entry stays in use and
        // keeps its value, and install finds it by id.
        entry->textLength = 0;
        if (isRemoval(record)) {
            *entry = {};
            valueOf(*entry) = 0;
        }
    }

    /// Moves the texts down in the order in which they lie, so that none overwrites one that has yet to move.
    void compactText() {
        std::array<ParamDef*, ParamTable::kCapacity> owners;
        auto end = owners.begin();
        for (ParamDef& entry : mTable.entries) {
            if (entry.textLength != 0)
                *end++ = &entry;
        }
        std::ranges::sort(owners.begin(), end, {}, &ParamDef::textOffset);

        mTable.textUsed = 0;
        for (ParamDef* entry : std::span(owners.begin(), end)) {
            // A text may overlap its own new place, hence memmove: 12 bytes at offset 12, behind a
            // text of 8, move to 8, and textUsed becomes 20.
            std::memmove(mTable.text + mTable.textUsed, mTable.text + entry->textOffset, textRoom(*entry));
            entry->textOffset = mTable.textUsed;
            mTable.textUsed += textRoom(*entry);
        }
    }

    /// Returns the entry's slot.
    uint32_t install(const ParamDef& record) {
        ParamDef* const existing = findParam(mTable, record.id);
        // A free slot exists, because check held the count to the capacity and retire has already
        // cleared the removals.
        ParamDef& entry = existing ? *existing : *std::ranges::find(mTable.entries, 0u, &ParamDef::inUse);
        // Copies whatever the request sent, so the fields that the table decides are overwritten
        // next.
        entry = record;
        entry.inUse = 1;
        entry.definer = mDefiner;
        entry.reserved = 0;
        entry.textOffset = 0;
        valueOf(entry) = isGroup(entry) ? 0 : fitValue(entry, existing ? valueOf(entry) : entry.defaultValue);
        const auto slot = static_cast<uint32_t>(&entry - mTable.entries);
        if (record.textLength == 0)
            return slot;

        entry.textOffset = mTable.textUsed;
        const MutableBytes room(mTable.text + mTable.textUsed, textRoom(record));
        // Zeroed before the copy, since the last four bytes may hold text as well: 5 characters
        // take 8 bytes, of which 4 to 7 are cleared and 4 is then written.
        std::ranges::fill(room.last(4), 0);
        std::ranges::copy(mText.subspan(record.textOffset, record.textLength), room.begin());
        mTable.textUsed += textRoom(record);
        return slot;
    }

    ParamTable& mTable;
    const std::span<const ParamDef> mRecords;
    const Bytes mText;
    const uint32_t mDefiner;
    const std::span<uint32_t> mSlots;
    uint32_t mCountAfter = 0;
    uint32_t mNewText = 0;
};

} // namespace

void resetParamTable(ParamTable& table) {
    // Zero while the table is rebuilt. The release store at the end makes the finished layout
    // visible to a reader that acquires the magic.
    table.magic = 0;
    std::ranges::fill(MutableBytes(reinterpret_cast<uint8_t*>(&table), sizeof table), 0);
    table.version = ParamTable::kVersion;
    table.capacity = ParamTable::kCapacity;
    table.valuesOffset = offsetof(ParamTable, values);
    table.entriesOffset = offsetof(ParamTable, entries);
    table.entrySize = sizeof(ParamDef);
    table.textOffset = offsetof(ParamTable, text);
    table.textCapacity = ParamTable::kTextCapacity;
    table.magic.store(ParamTable::kMagic, std::memory_order_release);
}

ParamDef* findParam(ParamTable& table, uint32_t id) {
    const auto found =
        std::ranges::find_if(table.entries, [id](const ParamDef& entry) { return entry.inUse && entry.id == id; });
    return found == std::end(table.entries) ? nullptr : found;
}

const char* paramDefine(ParamTable& table, std::span<const ParamDef> records, Bytes text, uint32_t definer,
                        std::span<uint32_t> slots) {
    if (records.empty() || definer < kClientDefiner)
        return param_error::kMalformed;
    // Bounds the work of check, which searches the records again for each of them.
    if (records.size() > ParamTable::kCapacity)
        return param_error::kNoRoom;

    Transaction transaction(table, records, text, definer, slots);
    const char* const refusal = transaction.check();
    if (!refusal)
        transaction.commit();
    return refusal;
}

} // namespace zelkor
