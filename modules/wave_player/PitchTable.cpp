#include "PitchTable.h"

#include <cmath>
#include <memory>

#include "FloatingPointGuard.h"

namespace {

std::unique_ptr<float[]> table;
int32_t users = 0;

}  // namespace

void PitchTable::acquire() {
    if (++users != 1) return;
    // The entries must not depend on the rounding mode the host happens to run in.
    fp::RoundToNearest nearest;
    table = std::make_unique<float[]>(size);
    for (int32_t i = 0; i < size; ++i) {
        table[i] = static_cast<float>(std::pow(2.0, (i / 256.0 - 1.0) * 10.0 - 5.0));
    }
}

void PitchTable::release() {
    if (--users == 0) table.reset();
}

const float* PitchTable::entries() { return table.get(); }
