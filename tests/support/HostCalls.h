#pragma once

#include <cstdint>
#include <type_traits>
#include <vector>

#include "CallbackRouter.h"

namespace audio_modules {

// The number an opcode of the project's headers travels as, to compare with a HostCall.
template <class Opcode, class = std::enable_if_t<std::is_enum_v<Opcode>>>
constexpr int32_t wireCode(Opcode opcode) {
    return static_cast<int32_t>(opcode);
}

// The opcodes of the calls, in order.
inline std::vector<int32_t> opcodesOf(const std::vector<HostCall>& calls) {
    std::vector<int32_t> result;
    for (const HostCall& call : calls) result.push_back(call.opcode);
    return result;
}

}  // namespace audio_modules
