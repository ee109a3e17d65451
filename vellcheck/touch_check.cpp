#include "vellcheck/touch_check.h"

#include "native/seh_guard.h"

namespace Vell {

namespace {

// Stands in for a detour: the planned patches are never written.
void NoDetour() {}

struct Planned {
    std::uint64_t target;
    PatchOwner owner;
    EntryPlan plan;
};

// The engine reads the mapped image's code; a fault there (a file damaged
// in a way the header checks do not see) is a refusal, not the check's end.
void PlanGuarded(void* context) {
    auto* p = static_cast<Planned*>(context);
    p->plan = PlanEntryPatch(p->target, reinterpret_cast<std::uint64_t>(&NoDetour), p->owner);
}

void Plan(PointResult& r) {
    Planned p{
        r.address, r.point->use == Use::BarePatch ? PatchOwner::Bare : PatchOwner::Record, {}};
    if (!RunGuarded(PlanGuarded, &p)) {
        r.form = HookForm::Refused;
        r.reason = Refusal::Undecodable;
        return;
    }
    r.form = p.plan.form;
    r.reason = p.plan.reason;
}

bool Lost(const PointResult& r) {
    return r.address == 0 || (IsPatched(r.point->use) && r.form == HookForm::Refused);
}

std::string WhatIsMissing(const PointResult& r) {
    std::string text = r.point->logName;
    text += r.address == 0 ? " not found" : " cannot be patched";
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
        if (!Lost(r)) continue;
        ++lost;
        f.missing.push_back(WhatIsMissing(r));
        if (r.point->need == Need::Required) f.verdict = Verdict::Off;
    }
    if (f.verdict == Verdict::Works && lost)
        f.verdict = lost == checked ? Verdict::Off : Verdict::Partial;
}

} // namespace

CheckResult CheckTouchPoints(const ImageFile& game, const ImageFile& lua) {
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
            if (r.address && IsPatched(r.point->use)) Plan(r);
        }
        check.points.push_back(r);
    }
    for (std::size_t k = 0; k < kFeatureCount; ++k) {
        check.features[k].feature = static_cast<Feature>(k);
        Judge(check, check.features[k]);
    }
    return check;
}

const char* VerdictName(Verdict verdict) {
    switch (verdict) {
    case Verdict::Works:
        return "works";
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
