// What the report tells a player in plain words: what each feature does in
// a match and what is lost without it, and for each kind of problem the
// check finds, its cause and what to do about it.
#pragma once

#include "vellcheck/report.h"

#include <string>
#include <vector>

namespace Vell {

enum class Problem {
    LuaLacksImports,   // the Lua library is not the game's own
    Damaged,           // code the plug-in needs is not in the file
    PdbInUse,          // the PDB is held open by another program
    PdbOfAnotherBuild, // the PDB is another build's
    NoSymbols,         // no PDB beside the game
    NotFound,          // names of this build are not the ones looked for
    CannotPatch,       // a hooked function the engine will not patch
};

// What to do about a damaged game file: have the store mend it.
extern const char kVerify[];

// The problems behind what does not work, most fundamental first, each
// once.
std::vector<Problem> ProblemsOf(const Report& report);

// "Adds the second player: ..."
const char* WhatItDoes(Feature feature);
// "Without it ..."
const char* WhatIsLost(Feature feature);
// The cause in a few words, to follow "Cause: ".
std::string CauseOf(Problem problem, const Report& report);
// What the player can do.
std::string WhatToDo(Problem problem, const Report& report);

} // namespace Vell
