// Run with the debug-help library disabled: every lookup answers 0, and the
// installers that use it log their DISABLED lines and patch nothing.
#include "native/symbols.h"
#include "plugin_log.h"

#include <gtest/gtest.h>
#include <windows.h>

namespace Vell {
void InstallProfileBootHook();
void InstallQuitToMenuHook();
} // namespace Vell

namespace {

TEST(DbgHelpMissing, EveryLookupIsZeroForGood) {
    ASSERT_EQ(LoadLibraryA("dbghelp.dll"), nullptr) << "run with dbghelp disabled";
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(Vell::ResolveSymbolWithDbgHelp("sgg::App::Update"), 0u);
        EXPECT_EQ(Vell::ResolveSymbolWithDbgHelp("?Update@App@sgg@@AEAAXM@Z"), 0u);
    }
}

TEST(DbgHelpMissing, InstallersReportDisabled) {
    testlog::Clear();
    Vell::InstallProfileBootHook();
    Vell::InstallQuitToMenuHook();
    const auto lines = testlog::Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(
        lines[0].rfind("[VELL] profile-boot: could not resolve RemoteProfileScreen symbols", 0),
        0u);
    EXPECT_EQ(lines[1].rfind("[VELL] quit-to-menu: could not resolve App::Update", 0), 0u);
}

} // namespace
