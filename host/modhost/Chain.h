#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "WaveIo.h"

// One stage of a chain: a module and its pin settings.
struct StagePlan {
    std::string module;                                    // a project module's name, or a path
    std::vector<std::string> settings;                     // PIN=VALUE before the first sample
    std::vector<std::pair<int64_t, std::string>> changes;  // PIN=VALUE from a frame on
};

struct ChainPlan {
    std::vector<StagePlan> stages;
    AudioSource* input = nullptr;  // feeds the first stage's signal inputs, when given
    int rate = 44100;
    int blockSize = 256;
    int64_t frames = 0;
    bool progress = false;  // a progress bar on stderr when it is a terminal
};

struct StageReport {
    std::string label;
    int instances = 0;
    double cpuSeconds = 0.0;
};

struct ChainResult {
    int rate = 0;
    int channels = 0;
    int64_t frames = 0;
    float peak = 0.0f;  // the largest magnitude written
    std::vector<StageReport> stages;
};

// Runs the chain offline, block by block into `output`, which is started once the stages are
// made. Each stage's signal outputs feed the next stage's signal inputs; a module with one
// signal input runs one instance per channel. Throws UsageError or Failure.
ChainResult renderChain(const ChainPlan& plan, AudioSink& output);

// Length, peak, and per stage the CPU time and real-time factor.
void printSummary(std::FILE* out, const std::string& path, const ChainResult& result,
                  SampleFormat format);
