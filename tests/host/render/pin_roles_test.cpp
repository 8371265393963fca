// What each pin is to a chain, from what the module lists.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Errors.h"
#include "PinRoles.h"

namespace audio_modules {
namespace {

// Hand-built pins go through the role functions, and the answers are compared with tables of
// expected roles, readers and warnings. A role comes about in two ways: pinRole guesses it from
// the name, direction, kind, flags and metadata, while chosenRole takes the word a stage wrote and
// throws UsageError where the pin cannot have that role. The RoleOfPin from either one is then
// handed to guessedSignalWarning, which speaks up only for a guess. This helper's defaults (no
// flags, no metadata, default value "0") let a table row name just what matters to it.
HostPin pin(const std::string& name, PinDirection direction, PinKind kind, int32_t flags = 0,
            const std::string& metadata = "", const std::string& defaultValue = "0") {
    HostPin pin;
    pin.name = name;
    pin.direction = direction;
    pin.kind = kind;
    pin.flags = flags;
    pin.metadata = metadata;
    pin.defaultValue = defaultValue;
    return pin;
}

// The same table drives three functions: pinRole and isSignalPin pin by pin, then pinRoles on the
// whole list, so the three cannot drift apart unnoticed.
TEST(PinRoles, SignalPinsAreAudioPinsNamedOnlyAsTheSignalsWayInOrOut) {
    constexpr PinDirection In = PinDirection::In, Out = PinDirection::Out;
    const struct {
        HostPin pin;
        PinRole role;
        FileReader reader;
    } cases[] = {
        {pin("Signal In", In, PinKind::Audio), PinRole::Signal, FileReader::None},
        {pin("Input", In, PinKind::Audio), PinRole::Signal, FileReader::None},
        {pin("L-in", In, PinKind::Audio), PinRole::Signal, FileReader::None},
        {pin("Output L", Out, PinKind::Audio), PinRole::Signal, FileReader::None},
        {pin("OUT", Out, PinKind::Audio), PinRole::Signal, FileReader::None},
        // The word must fit the direction, and be a word of its own.
        {pin("Signal In", Out, PinKind::Audio), PinRole::Control, FileReader::None},
        {pin("Inside", In, PinKind::Audio), PinRole::Control, FileReader::None},
        {pin("Shape", In, PinKind::Audio), PinRole::Control, FileReader::None},
        {pin("File Pos", Out, PinKind::Audio), PinRole::Control, FileReader::None},
        {pin("Audio In 2", In, PinKind::Audio), PinRole::Signal, FileReader::None},
        {pin("Right Output", Out, PinKind::Audio), PinRole::Signal, FileReader::None},
        // A word that names a quantity makes a control of it, whatever the other words say.
        {pin("Gain In", In, PinKind::Audio), PinRole::Control, FileReader::None},
        {pin("Level Out", Out, PinKind::Audio), PinRole::Control, FileReader::None},
        // A declared range is a control's.
        {pin("Input", In, PinKind::Audio, 0, "24,-24,24,-24"), PinRole::Control, FileReader::None},
        // A file pin's reader is the one its extension names.
        {pin("Wave File in", In, PinKind::Text, PinFlagFileName, "wav"), PinRole::File,
         FileReader::Wave},
        {pin("Sample", In, PinKind::Text, PinFlagFileName, "*.WAV"), PinRole::File,
         FileReader::Wave},
        {pin("Preset", In, PinKind::Text, PinFlagFileName, "txt"), PinRole::File,
         FileReader::AnyFile},
        {pin("Data", In, PinKind::Text, PinFlagFileName), PinRole::File, FileReader::AnyFile},
        {pin("Label", In, PinKind::Text), PinRole::Other, FileReader::None},
        {pin("Direction In", In, PinKind::Choice), PinRole::Other, FileReader::None},
    };
    // Filled in table order, because the list check after the loop matches roles to rows by index.
    std::vector<HostPin> pins;
    for (const auto& test : cases) {
        const RoleOfPin role = pinRole(test.pin);
        EXPECT_EQ(role.role, test.role) << test.pin.name;
        EXPECT_EQ(role.reader, test.reader) << test.pin.name;
        // isSignalPin has to agree with pinRole on every row, the refused names included: "Inside"
        // contains "in" but is a control, so both must say it is no signal.
        EXPECT_EQ(isSignalPin(test.pin), test.role == PinRole::Signal) << test.pin.name;
        pins.push_back(test.pin);
    }
    const std::vector<RoleOfPin> roles = pinRoles(pins);
    // Stops the test on a wrong size, since the loop below uses the index of a role to read cases
    // and a longer list would run past the table.
    ASSERT_EQ(roles.size(), std::size(cases));
    for (size_t i = 0; i < roles.size(); ++i) EXPECT_EQ(roles[i].role, cases[i].role) << i;
}

// A stage's word outranks the name but not the pin's kind. "Gain In" is a control by the guess and
// may still be made a signal, but an audio pin cannot be a file, a text pin cannot be a signal and
// a choice pin cannot be text. The words are case-sensitive, so "Signal" is refused.
TEST(PinRoles, AStageChoosesARoleThatFitsThePin) {
    const HostPin gain = pin("Gain In", PinDirection::In, PinKind::Audio);
    const HostPin preset = pin("Preset", PinDirection::In, PinKind::Text, PinFlagFileName, "txt");
    const HostPin label = pin("Label", PinDirection::In, PinKind::Text);
    EXPECT_EQ(chosenRole(gain, "signal", "m").role, PinRole::Signal);
    EXPECT_EQ(chosenRole(gain, "control", "m").role, PinRole::Control);
    // Choosing "text" overrides the file-name flag: the pin gets the role Other, as a text pin
    // without that flag does.
    EXPECT_EQ(chosenRole(preset, "text", "m").role, PinRole::Other);
    // This pin has neither the file-name flag nor an extension in its metadata, so the choice
    // alone makes it a file, and its reader is the general one.
    EXPECT_EQ(chosenRole(label, "file", "m").reader, FileReader::AnyFile);
    // The role is the same as a guess could give; the cleared flag records that a stage asked for
    // it.
    EXPECT_FALSE(chosenRole(gain, "signal", "m").guessed);
    EXPECT_THROW(chosenRole(gain, "file", "m"), UsageError);
    EXPECT_THROW(chosenRole(preset, "signal", "m"), UsageError);
    EXPECT_THROW(chosenRole(gain, "Signal", "m"), UsageError);
    EXPECT_THROW(chosenRole(pin("Dir", PinDirection::In, PinKind::Choice), "text", "m"),
                 UsageError);
}

// Only a signal input by the name guess whose default is not 0 is warned of.
TEST(PinRoles, AGuessedSignalInputWithADefaultOtherThanZeroIsWarnedOf) {
    constexpr PinDirection In = PinDirection::In, Out = PinDirection::Out;
    const struct {
        HostPin pin;
        bool warned;
    } cases[] = {
        {pin("Input 2", In, PinKind::Audio, 0, "", "5"), true},
        {pin("Input 2", In, PinKind::Audio, 0, "", "0"), false},
        {pin("Input 2", In, PinKind::Audio, 0, "", ""), false},
        {pin("Output", Out, PinKind::Audio, 0, "", "5"), false},
        {pin("Gain In", In, PinKind::Audio, 0, "", "10"), false},  // a control
    };
    for (const auto& test : cases) {
        // Passing pinRole's answer makes the role a guess, which the warning requires.
        const std::string warning = guessedSignalWarning(test.pin, pinRole(test.pin), "m");
        // The default value is printed too, because three rows share the name "Input 2" and differ
        // only in it.
        EXPECT_EQ(!warning.empty(), test.warned) << test.pin.name << " " << test.pin.defaultValue;
    }
    // The first row, "Input 2" with default "5", is the one that warns; the full text is checked
    // on it, with the default shown in volts and the pin's name repeated in the advice.
    const HostPin second = cases[0].pin;
    EXPECT_EQ(guessedSignalWarning(second, pinRole(second), "m"),
              "pin \"Input 2\" of m is fed the chain's signal by its name alone, but its default "
              "is 5 V: if it is a control, write \"Input 2:=control\"");
    // Same pin, same default and same role, but chosen by the stage: the user has already decided,
    // so nothing is said.
    EXPECT_EQ(guessedSignalWarning(second, chosenRole(second, "signal", "m"), "m"), "");
}

}  // namespace
}  // namespace audio_modules
