#include "vellcheck/touch_check.h"

#include "native/seh_guard.h"

#include <utility>

namespace Vell {

namespace {

// Stands in for a detour: the planned patches are never written.
void NoDetour() {}

struct Planned {
    std::uint64_t target;
    PatchOwner owner;
    EntryPlan plan;
};

// The engine reads the mapped image's code and tables within their bounds;
// a fault all the same (a file damaged in a way neither the header checks
// nor the engine's own reads see) is a refusal, not the check's end.
void PlanGuarded(void* context) {
    auto* p = static_cast<Planned*>(context);
    p->plan = PlanEntryPatch(p->target, reinterpret_cast<std::uint64_t>(&NoDetour), p->owner);
}

void Plan(PointResult& r) {
    Planned p{
        r.address, r.point->use == Use::BarePatch ? PatchOwner::Bare : PatchOwner::Record, {}};
    if (!RunGuarded(PlanGuarded, &p)) {
        r.form = HookForm::Refused;
        r.fault = "a fault reading its code or unwind data";
        return;
    }
    r.form = p.plan.form;
    r.reason = p.plan.trampoline.reason;
}

std::string WhatIsMissing(const PointResult& r) {
    std::string text = r.point->logName;
    if (r.address == 0)
        text += " not found";
    else if (r.damage)
        text += std::string(" is damaged: ") + r.damage;
    else
        text += " cannot be patched";
    if (r.point->without) text += std::string(" (") + r.point->without + ")";
    return text;
}

void Judge(const CheckResult& check, FeatureResult& f) {
    if (!check.missingImports.empty()) {
        f.verdict = Verdict::Off;
        f.missing.push_back("the plug-in cannot load: lua52.dll lacks " +
                            check.missingImports.front());
        return;
    }
    std::size_t checked = 0, lost = 0;
    for (const PointResult& r : check.points) {
        if (r.point->feature != f.feature || r.point->source == Source::AddressTable) continue;
        ++checked;
        if (!IsLost(r)) continue;
        ++lost;
        f.missing.push_back(WhatIsMissing(r));
        if (r.point->need == Need::Required) f.verdict = Verdict::Off;
    }
    if (f.verdict == Verdict::Works && lost)
        f.verdict = lost == checked ? Verdict::Off : Verdict::Partial;
    // Nothing of it can be looked at before the game runs.
    if (checked == 0) f.verdict = Verdict::RunTime;
}

// The machine code a row runs or patches: the file must hold its bytes.
// Where a section's file data ends before its size in memory the loader
// maps zeros, which decode as instructions and take any patch.
const char* CodeDamage(const PointResult& r, const ImageFile& game, std::uint64_t gameBase,
                       const ImageFile& lua, std::uint64_t luaBase) {
    if (r.point->use == Use::Variable) return nullptr;
    for (auto [file, base] : {std::pair{&game, gameBase}, std::pair{&lua, luaBase}})
        if (r.address >= base && r.address - base < file->sizeOfImage)
            return FileHolds(*file, r.address - base, 1)
                       ? nullptr
                       : "its code is not in the file (its section maps as zeros there)";
    return "it lies outside the game and its Lua library";
}

} // namespace

CheckResult CheckTouchPoints(const ImageFile& game, std::uint64_t gameBase, const ImageFile& lua,
                             std::uint64_t luaBase) {
    CheckResult check;
    for (std::size_t k = 0; k < kLuaImportCount; ++k)
        if (!Exports(lua, kLuaImports[k])) check.missingImports.push_back(kLuaImports[k]);
    for (std::size_t k = 0; k < kTouchPointCount; ++k) {
        PointResult r;
        r.point = &kTouchPoints[k];
        if (r.point->source != Source::AddressTable) {
            // The loader's resolver is not there: debug-help stands in for it.
            r.address = ResolveTouchPoint(*r.point, ResolveSymbolWithDbgHelp, &r.answeredBy);
            r.exported =
                r.answeredBy && (Exports(game, r.answeredBy) || Exports(lua, r.answeredBy));
            if (r.address) r.damage = CodeDamage(r, game, gameBase, lua, luaBase);
            if (r.address && IsPatched(r.point->use) && !r.damage) Plan(r);
        }
        check.points.push_back(r);
    }
    for (std::size_t k = 0; k < kFeatureCount; ++k) {
        check.features[k].feature = static_cast<Feature>(k);
        Judge(check, check.features[k]);
    }
    return check;
}

const char* ReasonText(const PointResult& r) {
    if (r.fault) return r.fault;
    return r.reason != Refusal::None ? RefusalText(r.reason) : nullptr;
}

bool IsLost(const PointResult& r) {
    if (r.point->source == Source::AddressTable) return false;
    return r.address == 0 || r.damage || (IsPatched(r.point->use) && r.form == HookForm::Refused);
}

const char* VerdictName(Verdict verdict) {
    switch (verdict) {
    case Verdict::Works:
        return "works";
    case Verdict::RunTime:
        return "checked when the game runs";
    case Verdict::Partial:
        return "partial";
    case Verdict::Off:
        return "off";
    }
    return "?";
}

const char* UseName(Use use) {
    switch (use) {
    case Use::Hooked:
        return "hooked";
    case Use::BarePatch:
        return "bare patch";
    case Use::Called:
        return "called";
    case Use::Variable:
        return "variable";
    }
    return "?";
}

} // namespace Vell
