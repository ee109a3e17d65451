// The debug-help resolver against GameSim's game module: before any symbol
// handler exists, with the module's debug info, and with its exports only.
#include "game_module.h"
#include "native/symbols.h"

#include <gtest/gtest.h>
// dbghelp.h needs the types of windows.h first.
#include <dbghelp.h>

namespace {

using Vell::ResolveSymbolWithDbgHelp;

constexpr const char* kPlain = "sgg::App::Update";
constexpr const char* kDecorated = "?Update@App@sgg@@AEAAXM@Z";

std::uint64_t Exported(const gamesim::GameModule& game, const char* name) {
    return reinterpret_cast<std::uint64_t>(GetProcAddress(game.module, name));
}

// In order: the process has no symbol handler until the second test.
TEST(DbgHelpResolver, WithoutASymbolHandlerEveryLookupIsZero) {
    EXPECT_EQ(ResolveSymbolWithDbgHelp(kPlain), 0u);
    EXPECT_EQ(ResolveSymbolWithDbgHelp(kDecorated), 0u);
    EXPECT_EQ(ResolveSymbolWithDbgHelp("sgg::world"), 0u);
}

TEST(DbgHelpResolver, DebugInfoGivesPlainNamesAndGlobals) {
    gamesim::GameModule game;
    std::string error;
    ASSERT_TRUE(gamesim::LoadGameModule(gamesim::BesideProgram("SimGame.dll"), game, error))
        << error;
    ASSERT_TRUE(gamesim::LoadGameSymbols(game, error)) << error;
    // The module's debug record names no PDB, so debug-help opens every file
    // on its search path: the folder the run started in (a build tree whose
    // files other tests are writing) must not be on it.
    char searched[MAX_PATH * 4] = {};
    ASSERT_TRUE(SymGetSearchPath(GetCurrentProcess(), searched, sizeof searched));
    const std::string program = gamesim::BesideProgram("");
    EXPECT_EQ(searched, program.substr(0, program.size() - 1) + "\\")
        << "the game's own folder alone";
    EXPECT_EQ(ResolveSymbolWithDbgHelp(kPlain), Exported(game, kDecorated));
    EXPECT_EQ(Vell::ResolveWithFallback(ResolveSymbolWithDbgHelp, kPlain, kDecorated),
              Exported(game, kDecorated));
    EXPECT_NE(ResolveSymbolWithDbgHelp("sgg::world"), 0u);
    EXPECT_NE(ResolveSymbolWithDbgHelp("sgg::LaunchScreen::SaveOnLoad"), 0u);
    EXPECT_EQ(ResolveSymbolWithDbgHelp("sgg::NoSuchThing"), 0u);
    SymCleanup(GetCurrentProcess());
}

TEST(DbgHelpResolver, ExportsOnlyGiveTheDecoratedNames) {
    gamesim::GameModule game;
    std::string error;
    ASSERT_TRUE(gamesim::LoadGameModule(gamesim::BesideProgram("SimGameExports.dll"), game, error))
        << error;
    ASSERT_TRUE(gamesim::LoadGameSymbols(game, error)) << error;
    EXPECT_EQ(ResolveSymbolWithDbgHelp(kPlain), 0u);
    EXPECT_EQ(ResolveSymbolWithDbgHelp(kDecorated), Exported(game, kDecorated));
    EXPECT_EQ(Vell::ResolveWithFallback(ResolveSymbolWithDbgHelp, kPlain, kDecorated),
              Exported(game, kDecorated))
        << "the fallback takes the decorated name";
    EXPECT_EQ(ResolveSymbolWithDbgHelp("sgg::world"), 0u) << "globals have no decorated form";
}

} // namespace
