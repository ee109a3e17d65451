// The report as a player reads it: the answer first, then the verdicts with
// what each feature does, then what to do, then the details for a bug
// report; for a build that works, one that partly does, one whose debug
// symbols are another build's, and files another program holds open. A
// Steam install's two builds are each checked.
#include "check_damage.h"
#include "check_json.h"
#include "check_run.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace {

const wchar_t kGame[] = L"check\\game\\x64\\";

// A copy of the test game's files in a fresh folder; `pdbFrom` names the
// build folder whose Hades.pdb goes beside it.
std::wstring CopyOfTheGame(const char* name, const wchar_t* pdbFrom = kGame) {
    const std::wstring folder = FreshFolder(L"report", name);
    const std::wstring source = UnderTests(kGame);
    for (const wchar_t* file : {L"Hades.exe", L"lua52.dll"})
        CopyFileW((source + file).c_str(), (folder + file).c_str(), FALSE);
    CopyFileW((UnderTests(pdbFrom) + L"Hades.pdb").c_str(), (folder + L"Hades.pdb").c_str(), FALSE);
    return folder;
}

// Where the first of `parts` that is not in `text` in this order is, or
// empty when all are.
std::string NotInOrder(const std::string& text, const std::vector<std::string>& parts) {
    std::size_t at = 0;
    for (const std::string& part : parts) {
        const std::size_t found = text.find(part, at);
        if (found == std::string::npos) return part;
        at = found + part.size();
    }
    return {};
}

const std::string kWorks =
    "Answer: this build of the game works with the plug-in: every feature checked here works; "
    "players and main-player swap are checked when the game runs.\n";
const std::string kVerify = "Verify the game's files (in Steam: the game's Properties, Installed "
                            "Files, Verify integrity of game files)";

struct Row {
    const char* name;
    // Makes the folder to check; may hold a file open until the run ends.
    std::function<std::wstring(FileHold&)> setup;
    unsigned status;
    std::vector<std::string> text;      // in this order, on standard output (or error, status 2)
    std::vector<std::string> json = {}; // in this order, in the JSON
};

const Row kRows[] = {
    {"full",
     [](FileHold&) { return CopyOfTheGame("full"); },
     0,
     {"\n" + kWorks, "\nFeatures\n", "  players           checked when the game runs\n",
      "                    Adds the second player: a hero, a controller and a gamepad of their "
      "own.\n",
      "  main-player swap  checked when the game runs\n", "  animation swaps   works\n",
      "  quit to menu      works\n", "\nWhat to do\n  Nothing: install the mod and play.\n",
      "\nDetails for a bug report (paste everything from here on)\n", "  version: 1.38290.0.0\n",
      "Debug symbols: PDB", "sgg::App::Update [bare patch]: found by sgg::App::Update at 0x"}},
    // One hooked function's unwind data cannot be read: animation swaps
    // lose the one hook, the rest works.
    {"partial",
     [](FileHold&) {
         const std::wstring folder = CopyOfTheGame("partial");
         Bytes game = ReadAll(folder + L"Hades.exe");
         Pe pe{game};
         pe.holding(pe.unwindEntry(pe.unwindEntries() - 1)->UnwindData)->Characteristics &=
             ~(IMAGE_SCN_MEM_READ | IMAGE_SCN_MEM_WRITE | IMAGE_SCN_MEM_EXECUTE);
         WriteAll(folder + L"Hades.exe", game);
         return folder;
     },
     1,
     {"\nAnswer: 1 of the 7 features will not work fully with this build: animation swaps "
      "(partial).\nCause: functions the plug-in hooks cannot be patched safely in this build.\n",
      "\nFeatures\n", "  animation swaps   partial\n",
      "                    Gives each player's hero animations of its own.\n",
      "                    Lost: swaps cleared when the game resets its animations.\n",
      "  magnetism         works\n", "\nWhat to do\n  - Report it with the details below.",
      "\nDetails for a bug report", "    form: refused (unwind data that cannot be read)\n"}},
    {"pdb_of_another_build",
     [](FileHold&) { return CopyOfTheGame("pdb_of_another_build", L"check\\other\\x64\\"); },
     1,
     {"\nAnswer: 4 of the 7 features will not work fully with this build: animation swaps (off), "
      "magnetism (off), save-free boot (off), quit to menu (off).\nCause: the game's debug "
      "symbols (Hades.pdb) are from another build of the game.\n",
      "  magnetism         off\n",
      "                    Without it the ammunition goes to the first player only.\n",
      "  load guard        works\n",
      "\nWhat to do\n  - " + kVerify +
          ", so that Hades.exe and Hades.pdb come from the same update.\n",
      "Hades.pdb is not from this build of the game"}},
    {"pdb_in_use",
     [](FileHold& hold) {
         const std::wstring folder = CopyOfTheGame("pdb_in_use");
         HoldFile(folder + L"Hades.pdb", hold);
         return folder;
     },
     1,
     {"\nAnswer: 4 of the 7 features will not work fully with this build: ",
      "\nCause: the game's debug symbols (", "Hades.pdb) are in use by another program.\n",
      "\nWhat to do\n  - Close the program that holds ",
      "Hades.pdb open (a debugger, an editor, a copy or backup tool), then run the check again.\n",
      "Hades.pdb is in use by another program, which keeps debug-help from reading it"}},
    {"game_in_use",
     [](FileHold& hold) {
         const std::wstring folder = CopyOfTheGame("game_in_use");
         HoldFile(folder + L"Hades.exe", hold);
         return folder;
     },
     2,
     {"Hades.exe is in use by another program: close that program (or wait until it is done, a "
      "game update or a virus scan) and run the check again\n"}},
    // Unwind information too long for a trampoline's slot: the hook works,
    // and its form says what the engine warns of at start-up.
    {"unwind_too_long_for_the_slot",
     [](FileHold&) {
         const std::wstring folder = CopyOfTheGame("unwind_too_long_for_the_slot");
         Bytes game = ReadAll(folder + L"Hades.exe");
         Pe pe{game};
         for (std::size_t k = 0; k < pe.unwindEntries(); ++k)
             game[pe.offset(pe.unwindEntry(k)->UnwindData) + 2] = 255;
         WriteAll(folder + L"Hades.exe", game);
         return folder;
     },
     0,
     {kWorks, "sgg::AnimationManager::Reset [hooked]: found by",
      "    form: 12-byte patch; its trampoline has no unwind information (too long for the "
      "slot): a fault below it may not reach the game's handler\n"},
     {"\"name\": \"sgg::AnimationManager::Reset\"",
      "\"form\": \"12-byte patch\", \"reason\": null, \"noUnwind\": \"too long for the slot\"}"}},
    // A damaged game file: its line says what to do.
    {"game_damaged",
     [](FileHold&) {
         const std::wstring folder = CopyOfTheGame("game_damaged");
         Bytes game = ReadAll(folder + L"Hades.exe");
         game.resize(game.size() / 2);
         WriteAll(folder + L"Hades.exe", game);
         return folder;
     },
     2,
     {"Hades.exe is cut short", ". " + kVerify + ".\n"}},
};

void PrintTo(const Row& row, std::ostream* os) {
    *os << row.name;
}

class Report : public ::testing::TestWithParam<Row> {};

TEST_P(Report, SaysItInThisOrder) {
    const Row& row = GetParam();
    FileHold hold;
    const std::wstring folder = row.setup(hold);
    const std::wstring game = L"\"" + folder + L"Hades.exe\"";
    const CheckRun text = RunCheck(game);
    const CheckRun brief = RunCheck(game + L" --brief");
    const CheckRun json = RunCheck(game + L" --json");
    const bool held = hold.process != nullptr;
    ReleaseFile(hold);
    if (std::string(row.name).find("in_use") != std::string::npos)
        ASSERT_TRUE(held) << "the holder could not open the file";
    EXPECT_EQ(text.status, row.status) << text.out << text.err;
    EXPECT_EQ(JsonProblem(json.out), "") << json.out;
    EXPECT_EQ(NotInOrder(json.out, row.json), "") << json.out;
    if (row.status == 2) {
        EXPECT_EQ(NotInOrder(text.err, row.text), "") << text.err;
        EXPECT_TRUE(text.out.empty()) << text.out;
        return;
    }
    EXPECT_EQ(text.out.rfind("VellCheck: " + Narrow(folder) + "Hades.exe\nAnswer: ", 0), 0u)
        << text.out;
    EXPECT_EQ(NotInOrder(text.out, row.text), "") << text.out;
    // The brief report is the same without the details.
    EXPECT_EQ(brief.out, text.out.substr(0, text.out.find("\nDetails for a bug report")));
}

INSTANTIATE_TEST_SUITE_P(Cases, Report, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) {
                             return std::string(info.param.name);
                         });

TEST(SteamInstall, BothBuildsChecked) {
    // Steam's folder holds the DirectX build in x64 and the Vulkan one in
    // x64Vk; here the second has the PDB of another build.
    const std::wstring folder = FreshFolder(L"report", "steam");
    const std::wstring x64 = folder + L"x64\\", vk = folder + L"x64Vk\\";
    CreateDirectoryW(x64.c_str(), nullptr);
    CreateDirectoryW(vk.c_str(), nullptr);
    for (const wchar_t* file : {L"Hades.exe", L"lua52.dll", L"Hades.pdb"}) {
        ASSERT_TRUE(CopyFileW((UnderTests(kGame) + file).c_str(), (x64 + file).c_str(), FALSE));
        const std::wstring from =
            UnderTests(std::wstring(file) == L"Hades.pdb" ? L"check\\other\\x64\\" : kGame);
        ASSERT_TRUE(CopyFileW((from + file).c_str(), (vk + file).c_str(), FALSE));
    }
    const std::wstring argument = L"\"" + folder.substr(0, folder.size() - 1) + L"\"";
    const CheckRun text = RunCheck(argument + L" --brief");
    EXPECT_EQ(text.status, 1u) << text.out << text.err;
    EXPECT_EQ(NotInOrder(text.out, {"VellCheck: the folder holds 2 builds of the game",
                                    "\n== the DirectX build (x64)\nVellCheck: " + Narrow(x64) +
                                        "Hades.exe\n" + kWorks,
                                    "  magnetism         works\n",
                                    "\n== the Vulkan build (x64Vk)\nVellCheck: " + Narrow(vk) +
                                        "Hades.exe\nAnswer: 4 of the 7 features",
                                    "  magnetism         off\n"}),
              "")
        << text.out;
    const CheckRun json = RunCheck(argument + L" --json");
    EXPECT_EQ(json.status, 1u);
    EXPECT_EQ(JsonProblem(json.out), "") << json.out;
    EXPECT_EQ(
        NotInOrder(json.out,
                   {"{\"builds\": [", "\"build\": \"x64\"",
                    "{\"feature\": \"magnetism\", \"verdict\": \"works\"", "\"build\": \"x64Vk\"",
                    "{\"feature\": \"magnetism\", \"verdict\": \"off\"", "], \"status\": 1}\n"}),
        "")
        << json.out;

    // A build that cannot be checked has its own line among the others.
    ASSERT_TRUE(DeleteFileW((vk + L"lua52.dll").c_str()));
    const CheckRun without = RunCheck(argument + L" --brief");
    EXPECT_EQ(without.status, 2u);
    EXPECT_EQ(NotInOrder(without.out, {kWorks, "\n== the Vulkan build (x64Vk)\n",
                                       "This build could not be checked: no Lua library "
                                       "(lua52.dll) beside " +
                                           Narrow(vk) + "Hades.exe\n"}),
              "")
        << without.out;
    EXPECT_TRUE(without.err.empty()) << without.err;

    // A damaged build's part says what is wrong once, and what to do.
    Bytes damaged = ReadAll(x64 + L"Hades.exe");
    damaged.resize(damaged.size() / 2);
    ASSERT_TRUE(WriteAll(vk + L"Hades.exe", damaged));
    ASSERT_TRUE(CopyFileW((x64 + L"lua52.dll").c_str(), (vk + L"lua52.dll").c_str(), FALSE));
    const CheckRun cut = RunCheck(argument + L" --brief");
    EXPECT_EQ(cut.status, 2u);
    EXPECT_EQ(NotInOrder(cut.out, {kWorks, "\n== the Vulkan build (x64Vk)\n",
                                   "This build could not be checked: " + Narrow(vk) +
                                       "Hades.exe is cut short",
                                   "\nWhat to do\n  - " + kVerify + ".\n"}),
              "")
        << cut.out;
    EXPECT_EQ(cut.out.find("cut short"), cut.out.rfind("cut short")) << cut.out;
    EXPECT_TRUE(cut.err.empty()) << cut.err;
    const CheckRun cutJson = RunCheck(argument + L" --json");
    EXPECT_EQ(JsonProblem(cutJson.out), "") << cutJson.out;
    EXPECT_NE(cutJson.out.find("\"advice\": \"" + kVerify), std::string::npos) << cutJson.out;
}

} // namespace
