#include "PitchTable.h"

#include <cmath>

#include "FloatingPointGuard.h"

namespace audio_modules {

namespace {

struct Table {
    float entries[PitchTable::Size];

    Table() { PitchTable::compute(entries); }
};

// Built by the library's own initialisation, which the system runs once, before any thread
// can reach an instance: no thread ever waits for the table, and no lock or handle is kept.
const Table table;

}  // namespace

const float* PitchTable::entries() { return table.entries; }

void PitchTable::compute(float* out) {
    // Run by the library's initialisation too, in whatever environment the loading thread has.
    fp::NearestEnvironment environment;
    for (int32_t i = 0; i < Size; ++i) {
        out[i] = static_cast<float>(std::pow(2.0, (i / 256.0 - 1.0) * 10.0 - 5.0));
    }
}

}  // namespace audio_modules
