/*
 * Turns the findings of a check into sentences for the player. ProblemsOf reduces the missing
 * imports and the failing touch points to a sorted list of distinct problems. CauseOf and WhatToDo
 * each word one of them, with the path of the PDB taken from the report where it is needed, so
 * they must get the report the problem came from. WhatItDoes and WhatIsLost word a feature without
 * looking at a report. Nothing here keeps state between calls.
 */
#include "vellcheck/player_words.h"

#include "vellcheck/game_location.h"

#include <algorithm>

namespace Vell {

namespace {

// Many rows can fail for one cause: ten names not found for want of a PDB leave a single
// NoSymbols. The linear search is enough, as the list cannot outgrow the enumeration.
void Add(std::vector<Problem>& problems, Problem problem) {
    if (std::find(problems.begin(), problems.end(), problem) == problems.end())
        problems.push_back(problem);
}

// Why names are not found: the symbols when there are none to look in.
Problem NotFoundBecause(const GameSymbols& symbols) {
    // With symbols loaded, a name that is not found is missing from the build itself. LoadSymbols
    // sets the two flags below only while the kind is None, and at most one of them.
    if (symbols.kind != SymbolKind::None) return Problem::NotFound;
    if (symbols.pdbInUse) return Problem::PdbInUse;
    if (symbols.pdbOfAnotherBuild) return Problem::PdbOfAnotherBuild;
    return Problem::NoSymbols;
}

} // namespace

// Has no full stop, because its users go on with a comma, a colon or a full stop of their own. The
// extern declaration in the header gives it external linkage, which a const at namespace scope
// lacks by itself.
const char kVerify[] = "Verify the game's files (in Steam: the game's Properties, Installed Files, "
                       "Verify integrity of game files)";

// Each row gives at most one problem, by the first test that fits. Whether the row is required is
// not asked, so a failing optional row counts too.
std::vector<Problem> ProblemsOf(const Report& report) {
    std::vector<Problem> problems;
    if (!report.check.missingImports.empty()) Add(problems, Problem::LuaLacksImports);
    for (const PointResult& r : report.check.points) {
        // The loader supplies these addresses at run time, so having none here is no problem.
        if (r.point->source == Source::AddressTable) continue;
        // Damage comes before the address: a damaged row can have an address as well, and the
        // damage is the more useful thing to tell.
        if (r.damage)
            Add(problems, Problem::Damaged);
        else if (!r.address)
            Add(problems, NotFoundBecause(report.symbols));
        else if (IsPatched(r.point->use) && r.form == HookForm::Refused)
            Add(problems, Problem::CannotPatch);
    }
    // Sorts by the order of the enumerators, so moving one in the header changes which cause the
    // report names. Rows that give CannotPatch, Damaged, CannotPatch end as Damaged, CannotPatch,
    // and the answer blames the damage.
    std::sort(problems.begin(), problems.end());
    return problems;
}

const char* WhatItDoes(Feature feature) {
    switch (feature) {
    case Feature::Players:
        return "Adds the second player: a hero, a controller and a gamepad of their own.";
    case Feature::MainPlayerSwap:
        return "Lets the game's code for the first player act for either player.";
    case Feature::AnimationSwaps:
        return "Gives each player's hero animations of its own.";
    case Feature::Magnetism:
        return "Draws the Skull's ammunition back to the player who owns it.";
    case Feature::LoadGuard:
        return "Guards the game's Lua state while the Versus scripts load.";
    case Feature::SaveFreeBoot:
        return "Starts a match from the profile screen without saving over your profile.";
    case Feature::QuitToMenu:
        return "Takes the game back to the main menu after a match, without saving.";
    }
    // Reached only by a value without a case. It must not be null, since the report builds a
    // std::string from it.
    return "";
}

// Used for a feature that is off as a whole; a partial one lists the loss of each row instead.
const char* WhatIsLost(Feature feature) {
    switch (feature) {
    case Feature::Players:
        return "Without it there is no second player and no match.";
    case Feature::MainPlayerSwap:
        return "Without it the game acts for the first player only.";
    case Feature::AnimationSwaps:
        return "Without it both heroes move with the same animations.";
    case Feature::Magnetism:
        return "Without it the ammunition goes to the first player only.";
    case Feature::LoadGuard:
        return "Without it a value the load leaves damaged can crash the game when a match starts.";
    case Feature::SaveFreeBoot:
        return "Without it a match cannot start without the game's own saving.";
    case Feature::QuitToMenu:
        return "Without it the way out of a match is to quit the game.";
    }
    return "";
}

std::string CauseOf(Problem problem, const Report& report) {
    switch (problem) {
    case Problem::LuaLacksImports:
        return "the lua52.dll beside the game is not the game's own Lua library.";
    case Problem::Damaged:
        return "the game's files are damaged: code the plug-in needs is not in them.";
    case Problem::PdbInUse:
        // LoadSymbols fills in the path for a PDB it could not open as well as for one it read.
        return "the game's debug symbols (" + Utf8(report.symbols.file) +
               ") are in use by another program.";
    case Problem::PdbOfAnotherBuild:
        return "the game's debug symbols (Hades.pdb) are from another build of the game.";
    case Problem::NoSymbols:
        return "the game's debug symbols (Hades.pdb) are not beside Hades.exe.";
    case Problem::NotFound:
        return "this build of the game lacks functions the plug-in looks for (a newer or older "
               "build than it knows).";
    case Problem::CannotPatch:
        return "functions the plug-in hooks cannot be patched safely in this build.";
    }
    return "";
}

// Unlike kVerify, these end with their own full stop: the report adds only the bullet and the line
// break.
std::string WhatToDo(Problem problem, const Report& report) {
    switch (problem) {
    case Problem::LuaLacksImports:
        return std::string(kVerify) + ", or take out the mod that replaced lua52.dll.";
    case Problem::Damaged:
        return std::string(kVerify) + ": Hades.exe or lua52.dll is damaged.";
    case Problem::PdbInUse:
        return "Close the program that holds " + Utf8(report.symbols.file) +
               " open (a debugger, an editor, a copy or backup tool), then run the check again.";
    case Problem::PdbOfAnotherBuild:
        return std::string(kVerify) +
               ", so that Hades.exe and Hades.pdb come from the same update.";
    case Problem::NoSymbols:
        return std::string(kVerify) +
               ": Hades.pdb comes with the game and belongs beside Hades.exe.";
    case Problem::NotFound:
        return "Look for an update of the mod for this build of the game; if there is none, report "
               "it with the details below.";
    case Problem::CannotPatch:
        return "Report it with the details below. The plug-in leaves these functions alone, so the "
               "game runs, without what is named above.";
    }
    return "";
}

} // namespace Vell
