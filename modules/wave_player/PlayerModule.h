/*
 * Declares the player module: its pins, the functions that run its blocks and the state they
 * share. Most pins are bound straight to variables inside engine_, so their values reach the
 * engine without passing through module code. The module keeps only what it needs itself: repeat_
 * to choose between the play variants, and the path of the file. The static process functions
 * receive the module as an untyped instance pointer and turn it back into a PlayerModule.
 */
#pragma once

#include <cstdint>

#include "ModuleBase.h"
#include "PlayEngine.h"

namespace audio_modules {

// Plays one 16-bit or 24-bit PCM WAVE file through PlayEngine: the engine's blocks and choices
// are the module's pins, its file the one "Wave File in" names.
class PlayerModule final : public ModuleBase {
    friend struct PlayerProbe;  // tests reach the engine's silence count

public:
    static constexpr int32_t Magic = 0x016804A1;
    static constexpr const char* identifier = "KV_Reelcaster2+";
    static constexpr const char* name = "korvath Reelcaster2+ module ";
    static const char* const about;

    // Each value is the place of that pin in pinList_, so the two must change together: Pitch = 6
    // is the entry at index 6.
    enum PinIndex : int32_t {
        Gate = 0,
        Rewind = 1,
        WaveFileIn = 2,
        FilePosIn = 3,
        StartAdj = 4,
        EndAdj = 5,
        Pitch = 6,
        Direction = 7,
        Repeat = 8,
        UseFileLoop = 9,
        RewindMode = 10,
        GateMode = 11,
        OutputL = 12,
        OutputR = 13,
        FilePosOut = 14,
        PlayLength = 15,
    };
    // Counts the terminator, so the longest path accepted has 299 characters.
    static constexpr int32_t PathSize = 300;

    PlayerModule(HostCallback callback, void* hostHandle);
    ~PlayerModule() override;

    void onPinStatus(Pin& pin) override;
    void open() override;

private:
    static void MODULE_CALL processOnce(void* instance, int32_t start, int32_t count);
    static void MODULE_CALL processRepeat(void* instance, int32_t start, int32_t count);
    static void MODULE_CALL processIdle(void* instance, int32_t start, int32_t count);

    // The engine's play, and the idle function once silence passes the engine's limit.
    template <bool repeating>
    void play(int32_t start, int32_t count);
    void loadFile();
    void chooseProcessFunction();

    // Must stay declared before pinList_, whose initializers call engine_.blocks() and
    // engine_.choices(): members are built in the order of declaration.
    PlayEngine engine_;
    // Zero selects play<false>, any other value play<true>. The initial 1 agrees with the default
    // "1" of the Repeat pin below.
    int16_t repeat_ = 1;
    char filePath_[PathSize] = {};
    const char* fileNameIn_ = nullptr;
    static constexpr PinDirection In = PinDirection::In;
    static constexpr PinDirection Out = PinDirection::Out;
    static constexpr PinDatatype Audio = PinDatatype::Audio;
    static constexpr PinDatatype Choice = PinDatatype::Enumeration;
    // Holds addresses of this object's own members, so the module has to stay where it was built.
    const PinDeclaration pinList_[16] = {
        {&engine_.blocks().gate, In, Audio, "Gate", "0"},
        {&engine_.blocks().rewind, In, Audio, "Rewind", "0"},
        {&fileNameIn_, In, PinDatatype::Text, "Wave File in", nullptr, "wav", PinFlagFileName},
        {&engine_.blocks().filePos, In, Audio, "File Pos", "0"},
        {&engine_.blocks().startAdj, In, Audio, "Start Adj", "0"},
        {&engine_.blocks().endAdj, In, Audio, "End Adj", "10"},
        {&engine_.blocks().pitch, In, Audio, "Pitch", "5"},
        {&engine_.choices().direction, In, Choice, "Direction", "0", "Fwd,Rev"},
        {&repeat_, In, Choice, "Repeat", "1", "Off,On"},
        {&engine_.choices().useFileLoop, In, Choice, "Use File Loop", "0", "Off,On"},
        {&engine_.choices().rewindMode, In, Choice, "Rewind Mode", "0", "Full,File Pos"},
        {&engine_.choices().gateMode, In, Choice, "Gate Mode", "0", "Off/On,Trigger"},
        {&engine_.blocks().left, Out, Audio, "Output L"},
        {&engine_.blocks().right, Out, Audio, "Output R"},
        {&engine_.blocks().filePosOut, Out, Audio, "File Pos"},
        {&engine_.blocks().playLength, Out, Audio, "Play Length (ms)"},
    };
};

}  // namespace audio_modules
