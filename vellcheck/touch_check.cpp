#include "vellcheck/touch_check.h"

#include "native/function_extent.h"
#include "native/seh_guard.h"

#include <algorithm>

namespace Vell {

namespace {

// Stands in for a detour: the planned patches are never written.
void NoDetour() {}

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

const char kNotInFile[] = "its code is not in the file (its section maps as zeros there)";

struct Holder {
    const ImageFile* file = nullptr; // null: the address is in neither image
    std::uint64_t base = 0;
};

Holder HolderOf(std::uint64_t address, const ImageFile& game, std::uint64_t gameBase,
                const ImageFile& lua, std::uint64_t luaBase) {
    for (Holder h : {Holder{&game, gameBase}, Holder{&lua, luaBase}})
        if (address >= h.base && address - h.base < h.file->sizeOfImage) return h;
    return {};
}

// The machine code a row runs or patches: the file must hold its bytes, all
// of its unwind entry's range where it has one (the engine reads that far).
// Where a section's file data ends before its size in memory the loader
// maps zeros, which decode as instructions and take any patch.
const char* CodeDamage(const PointResult& r, Holder h, const FunctionExtent& extent) {
    if (!h.file) return "it lies outside the game and its Lua library";
    std::uint64_t size = 1;
    if (extent.known && extent.main.begin == r.address && extent.main.end > r.address)
        size = extent.main.end - r.address;
    return FileHolds(*h.file, r.address - h.base, size) ? nullptr : kNotInFile;
}

struct Planned {
    PointResult* r;
    Holder h;
    EntryPlan plan;
};

// Before the code is walked, from the engine's own reading of the extent:
// damaged code is not planned.
bool CodeInFile(const FunctionExtent& extent, void* context) {
    auto* p = static_cast<Planned*>(context);
    p->r->damage = CodeDamage(*p->r, p->h, extent);
    return !p->r->damage;
}

// The engine reads the mapped image's code and tables within their bounds;
// a fault all the same (a file damaged in a way neither the header checks
// nor the engine's own reads see) is a refusal, not the check's end.
void PlanGuarded(void* context) {
    auto* p = static_cast<Planned*>(context);
    const PatchOwner owner =
        p->r->point->use == Use::BarePatch ? PatchOwner::Bare : PatchOwner::Record;
    p->plan = PlanEntryPatch(p->r->address, reinterpret_cast<std::uint64_t>(&NoDetour), owner,
                             CodeInFile, p);
}

// The patched row's code checked and its patch planned from one reading.
EntryPlan Plan(PointResult& r, Holder h) {
    Planned p{&r, h, {}};
    if (!RunGuarded(PlanGuarded, &p) || p.plan.faulted) {
        r.form = HookForm::Refused;
        r.fault = "a fault reading its code or unwind data";
        return {};
    }
    r.form = p.plan.form;
    r.reason = p.plan.reason;
    // As the engine warns at start-up: only a relocated entry runs in the slot.
    if (p.plan.trampoline.shape == EntryShape::Relocated) r.noUnwind = p.plan.trampoline.noUnwind;
    return p.plan;
}

// The bytes the planned patch overwrites and its trampoline copies (a whole
// copy: the function up to its end) must be in the file too.
const char* PlanDamage(const PointResult& r, const EntryPlan& plan, Holder h) {
    if (r.form == HookForm::Refused) return nullptr;
    const Trampoline& t = plan.trampoline;
    std::uint64_t begin = r.address, end = r.address + 1;
    if (plan.patchAt) {
        begin = std::min(begin, plan.patchAt);
        end = std::max(end, plan.patchAt + t.patchLength);
    }
    if (t.count) end = std::max<std::uint64_t>(end, r.address + t.ends[t.count - 1].original);
    if (t.whole && t.copyEnd > r.address) end = std::max(end, t.copyEnd);
    if (begin < h.base) return kNotInFile;
    return FileHolds(*h.file, begin - h.base, end - begin) ? nullptr : kNotInFile;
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
            const Holder h = HolderOf(r.address, game, gameBase, lua, luaBase);
            if (r.address && IsPatched(r.point->use)) {
                const EntryPlan plan = h.file ? Plan(r, h) : EntryPlan{};
                if (!h.file) r.damage = CodeDamage(r, h, FunctionExtent{});
                if (!r.damage) r.damage = PlanDamage(r, plan, h);
            } else if (r.address && r.point->use != Use::Variable) {
                r.damage = CodeDamage(r, h, FindFunctionExtent(r.address));
            }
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
