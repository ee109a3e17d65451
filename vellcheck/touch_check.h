// The plug-in's start-up, played on a mapped game build: every row of the
// touch-point table looked up by the installers' own rules, the engine's
// decision for each patched function (nothing written), and a verdict per
// feature.
#pragma once

#include "native/hook_form.h"
#include "plugin/touch_points.h"
#include "vellcheck/image_file.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Vell {

enum class Verdict {
    Works,
    RunTime, // everything it needs is handed over by the running game only
    Partial,
    Off,
};

struct PointResult {
    const TouchPoint* point = nullptr;
    std::uint64_t address = 0;
    const char* answeredBy = nullptr; // the name that gave the address
    bool exported = false;            // the game or its Lua library exports that name
    HookForm form = HookForm::Refused;
    Refusal reason = Refusal::None;
    // Why it is refused when the engine's planning faulted (the reason is
    // then no refusal of the engine's).
    const char* fault = nullptr;
    // Why the planned trampoline has no unwind information (a fault below
    // it may not reach the game's handler); null when it has.
    const char* noUnwind = nullptr;
    // The code at the address is not in the file (its section maps as zeros
    // there) or lies outside both images: null when it is in place.
    const char* damage = nullptr;
};

struct FeatureResult {
    Feature feature{};
    Verdict verdict = Verdict::Works;
    std::vector<std::string> missing; // what is missing, and what that loses
};

struct CheckResult {
    std::vector<PointResult> points;
    std::vector<std::string> missingImports; // Lua functions the plug-in imports
    FeatureResult features[kFeatureCount];
};

// The refusal's words: the engine's, or the fault's.
const char* ReasonText(const PointResult& r);

// `game` and `lua` are the checked files, mapped at those bases and with
// symbols loaded.
CheckResult CheckTouchPoints(const ImageFile& game, std::uint64_t gameBase, const ImageFile& lua,
                             std::uint64_t luaBase);

// What the plug-in will not have of the row: not found, damaged or refused.
bool IsLost(const PointResult& r);

const char* VerdictName(Verdict verdict);

// What the row is: "hooked", "bare patch", "called", "variable".
const char* UseName(Use use);

} // namespace Vell
