/*
 * Connects the host's pins and block calls to PlayEngine, which does the playing. A pin change
 * reaches onPinStatus, which loads a file or turns the direction where that pin asks for it, then
 * picks the function that runs each block. processOnce, processRepeat and processIdle all go
 * through play into the engine; play switches to processIdle when the engine's answer calls for
 * it. processIdle goes on playing and counts silence until the module can sleep.
 */
#include "PlayerModule.h"

#include <cstring>
#include <initializer_list>

#include "FloatingPointGuard.h"

namespace audio_modules {

const char* const PlayerModule::about =
    "KV Reelcaster2+ V1.1.3\n"
    "Plays 16-bit and 24-bit PCM WAVE files recorded at any sample rate.\n"
    "Features gated start and stop, rewind, variable play position within file,\n"
    "variable pitch, forward and reverse playback, adjustable start and end points,\n"
    "and repeat. Repeat will optionally use file loop points if present.\n"
    "\n"
    "Inputs:\n"
    "\n"
    "   Gate\n"
    "\t- Trigger mode - Starts play. Play continues until end (fwd) or start (rev).\n"
    "\t- Off/On mode - Module plays when gate is positive, stops when 0 or below.\n"
    "\n"
    "   Rewind\n"
    "\t- Full mode - Returns to start (fwd) or end (rev) position.\n"
    "\t- File Pos mode - Returns to File Pos.\n"
    "\n"
    "   Wave File in - Name of the .wav file to be played\n"
    "\n"
    "   File Pos - Moves read pointer to any position in the file;\n"
    "\tserves as repeat and rewind target.\n"
    "\t(0 - 10, 0 = start of file, 10 = end)\n"
    "\tNote: This is not a scrub function.\n"
    "\n"
    "   Start Adj - Adjusts the start position. (0 - 10, 0 = start of file, 10 = end)\n"
    "\n"
    "   End Adj - Adjusts the end position. (0 - 10, 0 = start of file, 10 = end)\n"
    "\n"
    "   Pitch - Controls play speed and pitch.\n"
    "\t(1 volt/octave, 5 volts = as recorded.)\n"
    "\n"
    "   Direction - Forward or Reverse playback\n"
    "\n"
    "   Repeat - When On, play repeats at end (fwd) or start (rev).\n"
    "\n"
    "   Use File Loop - Causes Repeat to use the file's embedded loop\n"
    "\tstart and end points, if present. (Default is beginning\n"
    "\tand end of file.)\n"
    "\n"
    "   Rewind Mode - Selects Rewind pin behavior (see above)\n"
    "\n"
    "   Gate Mode - Selects Gate pin behavior (see above)\n"
    "\n"
    "Outputs:\n"
    "\n"
    "   L Output - Left audio out\n"
    "\n"
    "   R Output - Right audio out\n"
    "\n"
    "   File Pos - Current position in file (0 - 10, 0 = start of file, 10 = end)\n"
    "\n"
    "   Play Length (ms) - Playing time from start to end of file, adjusted\n"
    "\tfor Start Adj, End Adj, and Pitch.";

PlayerModule::PlayerModule(HostCallback callback, void* hostHandle)
    : ModuleBase(callback, hostHandle, Magic) {
    // Stands in the body because pinList_ is a member, not yet built while the ModuleBase
    // constructor runs.
    declarePins(pinList_);
}

PlayerModule::~PlayerModule() = default;

void PlayerModule::open() {
    // A starting choice made without a look at repeat_; chooseProcessFunction replaces it when a
    // pin status arrives.
    setProcessFunction(processOnce);
    ModuleBase::open();
    engine_.open(sampleRate(), blockSize());
}

void PlayerModule::onPinStatus(Pin& pin) {
    switch (pin.index) {
        case WaveFileIn:
            loadFile();
            break;
        case Direction:
            // No value is passed: pinList_ binds this pin to engine_.choices().direction, inside
            // the engine itself.
            engine_.changeDirection();
            break;
        default:
            break;
    }
    // Runs for every pin, not just those above: play may have installed processIdle since the last
    // change, and it stays until this call puts another function in its place.
    chooseProcessFunction();
    for (int32_t output : {OutputL, OutputR, FilePosOut, PlayLength}) {
        sendPinStatus(this->pin(output), PinStatus::Streaming);
    }
}

void PlayerModule::loadFile() {
    // The file before closes before the host resolves the new name.
    engine_.load(nullptr);
    callHost(HostOpcode::ResolveFileName, WaveFileIn, PathSize, filePath_);
    // A host that fills the whole buffer without a terminator names a path that does not fit.
    if (std::memchr(filePath_, '\0', PathSize) == nullptr) {
        // Leaves a terminated string in the member. The engine stays without a file, as
        // load(nullptr) above left it.
        filePath_[0] = '\0';
        return;
    }
    engine_.load(filePath_);
}

void PlayerModule::chooseProcessFunction() {
    // processIdle does not stop the sound: it plays the block like the others, but may also put
    // the module to sleep, which must not happen while an input still streams.
    if (largestStatus(Gate, GateMode) != PinStatus::Streaming) {
        setProcessFunction(processIdle);
    } else {
        setProcessFunction(repeat_ == 0 ? processOnce : processRepeat);
    }
}

// Every integer part in a block is one truncating conversion.
void MODULE_CALL PlayerModule::processOnce(void* instance, int32_t start, int32_t count) {
    // Has to be built before play and outlive it, since the arithmetic inside, SteadyLoop's
    // included, counts on rounding toward zero.
    fp::TowardZeroEnvironment environment;
    from<PlayerModule>(instance).play<false>(start, count);
}

void MODULE_CALL PlayerModule::processRepeat(void* instance, int32_t start, int32_t count) {
    fp::TowardZeroEnvironment environment;
    from<PlayerModule>(instance).play<true>(start, count);
}

namespace {

// Silent samples beyond a whole block before the idle player sleeps: by then the last block of
// both audio outputs is silence, which they hold while it sleeps, with a margin to spare.
constexpr int64_t SilenceBeforeSleep = 1000;

}  // namespace

void MODULE_CALL PlayerModule::processIdle(void* instance, int32_t start, int32_t count) {
    fp::TowardZeroEnvironment environment;
    auto& module = from<PlayerModule>(instance);
    if (module.repeat_ == 0) {
        module.play<false>(start, count);
    } else {
        module.play<true>(start, count);
    }
    // With blocks of 64 samples the limit is 1064: 1064 silent samples keep the player awake, 1065
    // let it sleep.
    if (module.engine_.silentSamples() > module.blockSize() + SilenceBeforeSleep) {
        // Without a fresh count, a silent first block after waking would send the player straight
        // back to sleep.
        module.engine_.restartSilence();
        for (int32_t output : {OutputL, OutputR, FilePosOut, PlayLength}) {
            module.sendPinStatus(module.pin(output), PinStatus::Changed);
        }
        module.callHost(HostOpcode::Sleep);
    }
}

template <bool repeating>
void PlayerModule::play(int32_t start, int32_t count) {
    // The switch comes after the engine has returned, so it does not cut short the block in hand.
    if (engine_.play<repeating>(start, count)) setProcessFunction(processIdle);
}

}  // namespace audio_modules
