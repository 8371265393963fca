#include "PlayerModule.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <new>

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
    : ModuleBase(callback, hostHandle, Magic) {}

PlayerModule::~PlayerModule() = default;

bool PlayerModule::getPinProperties(int32_t index, PinProperties& properties) {
    struct Entry {
        void* variable;
        PinDirection direction;
        PinDatatype datatype;
        const char* name;
        const char* defaultValue;
        const char* metadata;
        int32_t flags;
    };
    constexpr PinDirection in = PinDirection::In;
    constexpr PinDirection out = PinDirection::Out;
    constexpr PinDatatype audio = PinDatatype::Audio;
    constexpr PinDatatype choice = PinDatatype::Enumeration;
    const Entry entries[] = {
        {&gateIn_, in, audio, "Gate", "0", nullptr, 0},
        {&rewindIn_, in, audio, "Rewind", "0", nullptr, 0},
        {&fileNameIn_, in, PinDatatype::Text, "Wave File in", nullptr, "wav", PinFlagFileName},
        {&filePosIn_, in, audio, "File Pos", "0", nullptr, 0},
        {&startAdjIn_, in, audio, "Start Adj", "0", nullptr, 0},
        {&endAdjIn_, in, audio, "End Adj", "10", nullptr, 0},
        {&pitchIn_, in, audio, "Pitch", "5", nullptr, 0},
        {&direction_, in, choice, "Direction", "0", "Fwd,Rev", 0},
        {&repeat_, in, choice, "Repeat", "1", "Off,On", 0},
        {&useFileLoop_, in, choice, "Use File Loop", "0", "Off,On", 0},
        {&rewindMode_, in, choice, "Rewind Mode", "0", "Full,File Pos", 0},
        {&gateMode_, in, choice, "Gate Mode", "0", "Off/On,Trigger", 0},
        {&outputL_, out, audio, "Output L", nullptr, nullptr, 0},
        {&outputR_, out, audio, "Output R", nullptr, nullptr, 0},
        {&filePosOut_, out, audio, "File Pos", nullptr, nullptr, 0},
        {&playLengthOut_, out, audio, "Play Length (ms)", nullptr, nullptr, 0},
    };
    if (index < 0 || index >= static_cast<int32_t>(std::size(entries))) return false;
    const Entry& entry = entries[index];
    properties.variable = entry.variable;
    properties.direction = static_cast<int32_t>(entry.direction);
    properties.datatype = static_cast<int32_t>(entry.datatype);
    properties.name = entry.name;
    if (entry.defaultValue != nullptr) properties.defaultValue = entry.defaultValue;
    if (entry.metadata != nullptr) properties.metadata = entry.metadata;
    if (entry.flags != 0) properties.flags = entry.flags;
    return true;
}

void PlayerModule::open() {
    setProcessFunction(processOnce);
    ModuleBase::open();
    idleLimit_ = blockSize();
    hostSampleRate_ = sampleRate();
    // Without the window no file is ever loaded, and the player stays silent.
    window_.allocate();
}

void PlayerModule::onPinStatus(Pin& pin) {
    switch (pin.index) {
        case WaveFileIn:
            loadFile();
            break;
        case Direction:
            changeDirection();
            break;
        default:
            break;
    }
    chooseProcessFunction();
    for (int32_t output : {OutputL, OutputR, FilePosOut, PlayLength}) {
        sendPinStatus(this->pin(output), PinStatus::Streaming);
    }
}

void PlayerModule::loadFile() {
    waveFile_.reset();
    callHost(HostOpcode::ResolveFileName, WaveFileIn, PathSize, filePath_);
    // A host that fills the whole buffer without a terminator names a path that does not fit.
    const bool fits = std::memchr(filePath_, '\0', PathSize) != nullptr;
    playPos_ = 0.0;
    window_.clear();
    lastFrame_ = 0.0;
    playing_ = false;
    posScale_ = 0.0;
    frameCount_ = 0;
    lastPitch_ = 0.0f;
    if (!fits) {
        filePath_[0] = '\0';
        return;
    }
    if (!window_.allocated()) return;

    waveFile_.reset(new (std::nothrow) WaveFile());
    if (!waveFile_ || waveFile_->openFile(filePath_) != WaveOpenResult::Ok) return;
    frameCount_ = waveFile_->countFrames();
    if (frameCount_ > 1) {
        lastFrame_ = frameCount_ - 1.0;
        posScale_ = 1.0 / (frameCount_ - 1.0);
    }

    // Keeps "Play Length (ms)" true for the new file until the engine next recomputes it.
    const int32_t oldRate = fileRate_;
    fileRate_ = static_cast<int32_t>(waveFile_->samplesPerSecond());
    if (oldRate != fileRate_) {
        lengthScale_ *= static_cast<double>(oldRate) / static_cast<double>(fileRate_);
    }
    rateRatio_ = 1.0;
    if (hostSampleRate_ != 0.0) rateRatio_ = fileRate_ / hostSampleRate_;

    fileLoopStart_ = waveFile_->loopStart();
    fileLoopEnd_ = waveFile_->loopEnd();
    if (fileLoopEnd_ <= 0.0) fileLoopEnd_ = lastFrame_;
}

void PlayerModule::changeDirection() {
    if ((direction_ == 1 && increment_ > 0.0) || (direction_ == 0 && increment_ < 0.0)) {
        increment_ = -increment_;
    }
    if (playPos_ < startFrame_) playPos_ = startFrame_;
    if (playPos_ > endFrame_) playPos_ = endFrame_;
}

void PlayerModule::chooseProcessFunction() {
    PinStatus inputs = PinStatus::Static;
    for (int32_t index = Gate; index <= GateMode; ++index) {
        inputs = std::max(inputs, pinStatus(index));
    }
    if (inputs != PinStatus::Streaming) {
        setProcessFunction(processIdle);
    } else {
        setProcessFunction(repeat_ == 0 ? processOnce : processRepeat);
    }
}

}  // namespace audio_modules
