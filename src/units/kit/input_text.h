// A text that a definition spells out in a unit's inputs: its length, then one character code in each input.
#pragma once

#include "units/kit/numeric.h"
#include "units/kit/pool_array.h"

namespace zelkor::units {

class InputText {
public:
    /// Copies the text whose length is in `lengthInput`. When the inputs or the pool fall short, it fails the unit in
    /// the name of `functionName` and returns false.
    [[nodiscard]] bool read(Unit& unit, uint32_t lengthInput, const char* functionName) {
        const int32_t length = toInt(unit.in0(lengthInput));
        if (length < 0 || int64_t{lengthInput} + length >= unit.mNumInputs) {
            failTooFew(unit, functionName, "inputs");
            return false;
        }
        if (!mCharacters.allocate(*unit.mWorld, static_cast<size_t>(length) + 1)) {
            failAllocation(unit, functionName);
            return false;
        }
        for (int32_t i = 0; i < length; ++i)
            mCharacters[i] = static_cast<char>(toInt(unit.in0(lengthInput + 1 + i)));
        return true;
    }

    uint32_t length() const { return static_cast<uint32_t>(mCharacters.size() - 1); }
    const char* c_str() const { return mCharacters.data(); }

private:
    PoolArray<char> mCharacters;
};

} // namespace zelkor::units
