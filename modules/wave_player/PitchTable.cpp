#include "PitchTable.h"

#include <cmath>

#include "FloatingPointGuard.h"

namespace {

struct Entries {
    float values[PitchTable::size];

    Entries() {
        // The entries must not depend on the rounding mode the host happens to run in.
        fp::RoundToNearest nearest;
        for (int32_t i = 0; i < PitchTable::size; ++i) {
            values[i] = static_cast<float>(std::pow(2.0, (i / 256.0 - 1.0) * 10.0 - 5.0));
        }
    }
};

}  // namespace

const float* PitchTable::entries() {
    // Built once: the language makes a second thread wait until the first has built it.
    static const Entries entries;
    return entries.values;
}
