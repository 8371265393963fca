#include <cstdlib>

#include "Checks.h"
#include "FrameConformance.h"
#include "PinRoles.h"
#include "PinSettings.h"
#include "Session.h"

namespace audio_modules {

namespace {

Outcome checkIdentification(const Context& context) {
    Outcome outcome;
    for (const std::string& problem : recordProblems(context.library)) outcome.fail(problem);
    return outcome;
}

Outcome checkPinList(const Context& context) {
    Outcome outcome;
    Session session(context, outcome, WatchNothing);
    const std::vector<HostPin>& pins = session.module().pins();
    if (pins.empty()) outcome.fail("the module lists no pins");
    if (session.outputs().empty()) outcome.fail("the module has no audio output");
    for (size_t i = 0; i < pins.size(); ++i) {
        const HostPin& pin = pins[i];
        const std::string where = "pin " + std::to_string(i) + " \"" + pin.name + "\"";
        if (pin.name.empty()) outcome.fail("pin " + std::to_string(i) + " has no name");
        if (!pin.isInput() && !pin.isOutput()) {
            outcome.fail(where + " has direction " +
                         std::to_string(static_cast<int>(pin.direction)));
        }
        switch (pin.kind) {
            case PinKind::Audio: {
                char* end = nullptr;
                std::strtod(pin.defaultValue.c_str(), &end);
                if (!pin.defaultValue.empty() && *end != '\0') {
                    outcome.fail(where + " has the default \"" + pin.defaultValue +
                                 "\", not volts");
                }
                break;
            }
            case PinKind::Choice: {
                const size_t choices = choicesOf(pin).size();
                const long chosen = std::strtol(pin.defaultValue.c_str(), nullptr, 10);
                if (choices == 0) outcome.fail(where + " lists no choices");
                if (chosen < 0 || static_cast<size_t>(chosen) >= choices) {
                    outcome.fail(where + " defaults to choice \"" + pin.defaultValue + "\" of " +
                                 std::to_string(choices));
                }
                break;
            }
            case PinKind::Text:
                if (pinRole(pin).role == PinRole::File && pin.metadata.empty()) {
                    outcome.fail(where + " names a file but gives no extension");
                }
                break;
            default:
                outcome.fail(where + " has datatype " + std::to_string(pin.datatype) +
                             ", which no host here understands");
        }
    }
    if (!pinListEndsCleanly(session.module())) {
        outcome.fail("GetPinProperties past the last pin wrote the record or did not answer 0");
    }
    return outcome;
}

}  // namespace

const std::vector<Check>& contractChecks() {
    static const std::vector<Check> checks = {
        {"identification", "identification and record fields", checkIdentification},
        {"pin-list", "pin list", checkPinList},
    };
    return checks;
}

}  // namespace audio_modules
