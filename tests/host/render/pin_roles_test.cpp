// What each pin is to a chain, from what the module lists.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PinRoles.h"

namespace audio_modules {
namespace {

HostPin pin(const std::string& name, PinDirection direction, PinKind kind, int32_t flags = 0) {
    HostPin pin;
    pin.name = name;
    pin.direction = direction;
    pin.kind = kind;
    pin.flags = flags;
    return pin;
}

TEST(PinRoles, SignalPinsAreAudioPinsNamedAsTheSignalsWayInOrOut) {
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
        // Every file pin is read as a WAVE file.
        {pin("Wave File in", In, PinKind::Text, PinFlagFileName), PinRole::File, FileReader::Wave},
        {pin("Label", In, PinKind::Text), PinRole::Other, FileReader::None},
        {pin("Direction In", In, PinKind::Choice), PinRole::Other, FileReader::None},
    };
    std::vector<HostPin> pins;
    for (const auto& test : cases) {
        const RoleOfPin role = pinRole(test.pin);
        EXPECT_EQ(role.role, test.role) << test.pin.name;
        EXPECT_EQ(role.reader, test.reader) << test.pin.name;
        EXPECT_EQ(isSignalPin(test.pin), test.role == PinRole::Signal) << test.pin.name;
        pins.push_back(test.pin);
    }
    const std::vector<RoleOfPin> roles = pinRoles(pins);
    ASSERT_EQ(roles.size(), std::size(cases));
    for (size_t i = 0; i < roles.size(); ++i) EXPECT_EQ(roles[i].role, cases[i].role) << i;
}

}  // namespace
}  // namespace audio_modules
