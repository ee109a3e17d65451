/*
 * Lays the report out as text for the player and decides whether a build passes. ReportText calls
 * OneReport for each build, which collects the problems once and gives the same list to Answer and
 * Advice, so the cause named at the top matches the first piece of advice. The sections run from
 * the answer through features and advice to the details, which a brief report leaves out. Answer
 * and ReportStatus both rest on Fine, so the wording and the exit status agree.
 */
#include "vellcheck/game_location.h"
#include "vellcheck/player_words.h"
#include "vellcheck/report.h"

#include <cstdio>

namespace Vell {

namespace {

const char* SymbolsName(SymbolKind kind) {
    switch (kind) {
    case SymbolKind::Pdb:
        return "PDB";
    case SymbolKind::Dwarf:
        return "debug information in the file";
    case SymbolKind::None:
        break;
    }
    return "none";
}

// Sixteen digits, the prefix and the terminator take 19 characters at most.
std::string Hex(std::uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
    return text;
}

// Where the row's address comes from, in the player's words.
std::string FoundBy(const PointResult& r) {
    // Has to come before the test of the address, or a row that gets its address at run time would
    // read as not found.
    if (r.point->source == Source::AddressTable)
        return "given by the loader's game-address table at run time (not checked here)";
    if (!r.address) {
        // Names both spellings that were tried, as the fallback is part of what the build lacks.
        std::string names = r.point->name;
        if (r.point->fallback) names += std::string(" or ") + r.point->fallback;
        return "NOT FOUND (asked for " + names + ")";
    }
    // A row with an address must also have `answeredBy`: a std::string cannot be built from null.
    std::string text = "found by " + std::string(r.answeredBy) + " at " + Hex(r.address);
    // Opens a parenthesis that the next statement closes, with or without the remark on the
    // loader's resolver.
    text += r.exported ? " (an exported name" : " (debug symbols only";
    text += r.point->source == Source::Host ? "; the loader's resolver answers at run time)" : ")";
    if (r.damage) text += "; DAMAGED: " + std::string(r.damage);
    return text;
}

std::string Form(const PointResult& r) {
    std::string text = HookFormName(r.form);
    // The ordinary patch needs no explanation; any other form is followed by its reason when there
    // is one.
    const bool usual = r.form == HookForm::Patch;
    if (!usual && ReasonText(r)) text += std::string(" (") + ReasonText(r) + ")";
    // A refused hook has no trampoline to warn about.
    if (r.form != HookForm::Refused && r.noUnwind)
        text += std::string("; its trampoline has no unwind information (") + r.noUnwind +
                "): a fault below it may not reach the game's handler";
    return text;
}

// Puts `right` at column 20, after two spaces, a 17-wide field and one more space. An empty `left`
// therefore lines a follow-up line up under the verdict. Names of up to 28 characters fit the
// buffer; snprintf cuts off longer ones.
std::string Line(const char* left, const std::string& right) {
    char start[32];
    std::snprintf(start, sizeof start, "  %-17s ", left);
    return start + right + "\n";
}

// A feature that can only be checked when the game runs counts as fine, since nothing found here
// speaks against it.
bool Fine(Verdict verdict) {
    return verdict == Verdict::Works || verdict == Verdict::RunTime;
}

// The answer first: whether the build works, or which features do not and
// the main cause.
std::string Answer(const Report& report, const std::vector<Problem>& problems) {
    std::string notFine, runTime;
    std::size_t count = 0;
    for (const FeatureResult& f : report.check.features) {
        // Fine lets these pass, so they are collected apart to be named in the good answer, which
        // would otherwise claim more than was checked.
        if (f.verdict == Verdict::RunTime)
            runTime += std::string(runTime.empty() ? "" : " and ") + FeatureName(f.feature);
        if (Fine(f.verdict)) continue;
        // The count doubles as the separator test: it is 0 only for the first name, which gets no
        // comma before it.
        notFine += std::string(count++ ? ", " : "") + FeatureName(f.feature) + " (" +
                   VerdictName(f.verdict) + ")";
    }
    if (count == 0)
        return "Answer: this build of the game works with the plug-in: every feature checked "
               "here works" +
               (runTime.empty() ? std::string()
                                : "; " + runTime + " are checked when the game runs") +
               ".\n";
    std::string out = "Answer: " + std::to_string(count) + " of the " +
                      std::to_string(kFeatureCount) +
                      " features will not work fully with this build: " + notFine + ".\n";
    // The list is sorted, so its front is the most fundamental problem. It is built from rows and
    // imports, not from verdicts, hence the test for empty.
    if (!problems.empty()) out += "Cause: " + CauseOf(problems.front(), report) + "\n";
    return out;
}

// Gives each feature its verdict and its purpose, then what is lost if it is not fine. The
// follow-up lines have an empty left column.
std::string Features(const Report& report) {
    std::string out = "\nFeatures\n";
    for (const FeatureResult& f : report.check.features) {
        out += Line(FeatureName(f.feature), VerdictName(f.verdict));
        out += Line("", WhatItDoes(f.feature));
        // A partial feature still runs, so only its lost rows are told, and of those only the ones
        // that have a `without` text.
        if (f.verdict == Verdict::Partial) {
            // What it runs without, in plain words; the names are in the
            // details.
            for (const PointResult& r : report.check.points)
                if (r.point->feature == f.feature && IsLost(r) && r.point->without)
                    out += Line("", std::string("Lost: ") + r.point->without + ".");
        } else if (!Fine(f.verdict)) {
            // Nothing of the feature is left, so one sentence stands for all its rows.
            out += Line("", WhatIsLost(f.feature));
        }
    }
    return out;
}

std::string Advice(const Report& report, const std::vector<Problem>& problems) {
    std::string out = "\nWhat to do\n";
    if (problems.empty()) return out + "  Nothing: install the mod and play.\n";
    // Keeps the sorted order, so the first bullet mends the cause given in the answer.
    for (Problem problem : problems)
        out += "  - " + WhatToDo(problem, report) + "\n";
    return out;
}

std::string Details(const Report& report) {
    std::string out = "\nDetails for a bug report (paste everything from here on)\n";
    out += "Game file: " + Utf8(report.game) + "\n";
    out += "  version: " + (report.version.empty() ? std::string("none") : report.version) + "\n";
    out += "  sha256:  " + report.sha256 + "\n";
    out += "Lua library: " + Utf8(report.lua);
    // Gives the number and the first name only, to keep to one line; the JSON form lists them all.
    if (report.check.missingImports.empty())
        out += " (has every function the plug-in imports)\n";
    else
        out += " LACKS " + std::to_string(report.check.missingImports.size()) +
               " of the functions the plug-in imports, first " +
               report.check.missingImports.front() + "\n";
    out += "Debug symbols: " + std::string(SymbolsName(report.symbols.kind));
    // The path is also set for a PDB that is in use, but then the note that follows names it
    // already.
    if (report.symbols.kind == SymbolKind::Pdb) out += " (" + Utf8(report.symbols.file) + ")";
    if (!report.symbols.note.empty()) out += "; " + report.symbols.note;
    out += "\n";
    if (report.unrelocated)
        out += "Note: the game was mapped away from its preferred base; absolute jump tables in "
               "its code name where it would have been\n";
    for (std::size_t k = 0; k < kFeatureCount; ++k) {
        // The cast needs the features numbered from 0 to kFeatureCount - 1 without gaps. Going by
        // feature also groups the rows whatever their order in the list.
        const Feature feature = static_cast<Feature>(k);
        out += std::string("\n") + FeatureName(feature) + "\n";
        for (const PointResult& r : report.check.points) {
            if (r.point->feature != feature) continue;
            out += "  " + std::string(r.point->logName) + " [" + UseName(r.point->use) +
                   "]: " + FoundBy(r) + "\n";
            // A form means something only for a hook whose code was found whole.
            if (IsPatched(r.point->use) && r.address && !r.damage)
                out += "    form: " + Form(r) + "\n";
        }
    }
    return out;
}

// A name it does not know is shown as it is.
std::string BuildName(const std::wstring& build) {
    if (build == L"x64") return "the DirectX build (x64)";
    if (build == L"x64Vk") return "the Vulkan build (x64Vk)";
    return Utf8(build);
}

std::string OneReport(const Report& report, bool brief, bool several) {
    std::string out;
    if (several) out += "\n== " + BuildName(report.build) + "\n";
    out += "VellCheck: " + Utf8(report.game) + "\n";
    // The check's results are empty for such a build; going on would print verdicts that nobody
    // reached.
    if (!report.error.empty()) {
        out += "This build could not be checked: " + report.error + "\n";
        // The advice comes without a full stop, so it is added here.
        if (!report.advice.empty()) out += "\nWhat to do\n  - " + report.advice + ".\n";
        return out;
    }
    const std::vector<Problem> problems = ProblemsOf(report);
    out += Answer(report, problems);
    out += Features(report);
    out += Advice(report, problems);
    if (!brief) out += Details(report);
    return out;
}

} // namespace

// Gives 0 or 1 only; the 2 for bad input is set by CheckBuild.
int ReportStatus(const CheckResult& check) {
    for (const FeatureResult& f : check.features)
        if (!Fine(f.verdict)) return 1;
    return 0;
}

std::string ReportText(const std::vector<Report>& reports, bool brief) {
    std::string out;
    if (reports.size() > 1)
        out += "VellCheck: the folder holds " + std::to_string(reports.size()) +
               " builds of the game; each is checked on its own (the game's launcher starts "
               "one of them).\n";
    for (const Report& report : reports)
        out += OneReport(report, brief, reports.size() > 1);
    return out;
}

// Without advice the message ends bare; with it, both parts get a full stop, as in "VellCheck:
// message. advice."
std::string ErrorText(const std::string& message, const std::string& advice) {
    return "VellCheck: " + message + (advice.empty() ? "" : ". " + advice + ".") + "\n";
}

} // namespace Vell
