// The plug-in's start-up on damaged copies of the test game whose unwind
// tables it cannot read, and VellCheck on the same files: the start-up goes
// on without a fault, each hook whose unwind data cannot be read is refused
// for that reason in the log, the rest (the Lua library's hook) is installed, and the check
// says the same of each hook in a valid document (or refuses the file).
#include "check_damage.h"
#include "check_json.h"
#include "check_run.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <set>
#include <string>

namespace {

const char kReason[] = "unwind data that cannot be read";

// The unwind information of the game's last unwind entry, in the file: the
// start-up function's, which is not hooked.
std::uint8_t* LastUnwindInfo(Pe& pe) {
    return &pe.b[pe.offset(pe.unwindEntry(pe.unwindEntries() - 1)->UnwindData)];
}

// The section's pages mapped without any access.
void NoAccess(IMAGE_SECTION_HEADER* s) {
    s->Characteristics &= ~(IMAGE_SCN_MEM_READ | IMAGE_SCN_MEM_WRITE | IMAGE_SCN_MEM_EXECUTE);
}

struct Row {
    const char* name;
    std::function<void(Bytes&)> damage;
    // VellCheck's status on the same file, and for 2 the end of its message.
    unsigned checkStatus;
    const char* checkMessage;
};

const Row kRows[] = {
    // One function's unwind data marked as chained to an entry whose data
    // lies past the image: every function's parts are looked for through it.
    {"chain_link_outside_image",
     [](Bytes& b) {
         Pe pe{b};
         std::uint8_t* info = LastUnwindInfo(pe);
         info[0] |= 0x4 << 3;
         RUNTIME_FUNCTION link{0x1000, 0x1010, 0x7FFFFF00};
         std::memcpy(info + 4 + 2 * ((info[2] + 1u) & ~1u), &link, sizeof link);
     },
     1, nullptr},
    // A chain that leads back to itself, past any depth the walk follows.
    {"chain_link_to_itself",
     [](Bytes& b) {
         Pe pe{b};
         const RUNTIME_FUNCTION last = *pe.unwindEntry(pe.unwindEntries() - 1);
         std::uint8_t* info = LastUnwindInfo(pe);
         info[0] |= 0x4 << 3;
         RUNTIME_FUNCTION link{last.BeginAddress + 1, last.EndAddress, last.UnwindData};
         std::memcpy(info + 4 + 2 * ((info[2] + 1u) & ~1u), &link, sizeof link);
     },
     0, nullptr},
    {"exception_table_unreadable",
     [](Bytes& b) {
         Pe pe{b};
         NoAccess(pe.holding(pe.directory(IMAGE_DIRECTORY_ENTRY_EXCEPTION).VirtualAddress));
     },
     1, nullptr},
    {"unwind_data_unreadable",
     [](Bytes& b) {
         Pe pe{b};
         NoAccess(pe.holding(pe.unwindEntry(pe.unwindEntries() - 1)->UnwindData));
     },
     1, nullptr},
    // Entries whose code runs far past the image: the engine would search
    // that far.
    {"code_past_image",
     [](Bytes& b) {
         Pe pe{b};
         for (std::size_t k = 0; k < pe.unwindEntries(); ++k)
             pe.unwindEntry(k)->EndAddress = 0x7FFFF000;
     },
     2, "is damaged: its exception directory names code or unwind data outside the image"},
    {"unwind_data_outside_image",
     [](Bytes& b) {
         Pe pe{b};
         for (std::size_t k = 0; k < pe.unwindEntries(); ++k)
             pe.unwindEntry(k)->UnwindData = 0x7FFFFF00;
     },
     2, "is damaged: its exception directory names code or unwind data outside the image"},
};

void PrintTo(const Row& row, std::ostream* os) {
    *os << row.name;
}

// The touch points of the game the check reports refused for `reason`, and
// all of the game's patched ones (the Lua library's is luaL_loadbufferx).
void ReportedRefusals(const std::string& json, std::set<std::string>& refused,
                      std::set<std::string>& patched) {
    std::size_t begin = 0;
    while (begin < json.size()) {
        std::size_t end = json.find('\n', begin);
        if (end == std::string::npos) end = json.size();
        const std::string line = json.substr(begin, end - begin);
        begin = end + 1;
        const std::string name = Field(line, "name"), form = Field(line, "form");
        if (form.empty() || name == "luaL_loadbufferx") continue;
        patched.insert(name);
        if (form == "refused" && Field(line, "reason") == kReason) refused.insert(name);
    }
}

class DamagedTables : public ::testing::TestWithParam<Row> {};

TEST_P(DamagedTables, StartUpGoesOnWithTheHooksRefused) {
    const Row& row = GetParam();
    const std::wstring source = UnderTests(L"check\\game\\x64\\");
    const std::wstring folder = FreshFolder(L"startup", row.name);
    Bytes game = ReadAll(source + L"Hades.exe");
    ASSERT_FALSE(game.empty());
    row.damage(game);
    ASSERT_TRUE(WriteAll(folder + L"Hades.exe", game));
    for (const wchar_t* name : {L"Hades.pdb", L"lua52.dll"})
        ASSERT_TRUE(CopyFileW((source + name).c_str(), (folder + name).c_str(), FALSE));
    ASSERT_TRUE(CopyFileW(UnderTests(L"..\\VellGame.dll").c_str(),
                          (folder + L"VellGame.dll").c_str(), FALSE));
    DeleteFileW((folder + L"vell_native.log").c_str());

    const CheckRun start =
        RunProgram(TestFolder() + L"check_startup_child.exe",
                   L"\"" + folder + L"Hades.exe\" \"" + folder + L"VellGame.dll\"");
    ASSERT_EQ(start.status, 0u) << start.out << start.err;
    const Bytes logBytes = ReadAll(folder + L"vell_native.log");
    const std::string log(logBytes.begin(), logBytes.end());
    EXPECT_NE(log.find("HadesModInit - VELL native plugin loaded"), std::string::npos) << log;
    EXPECT_NE(log.find("lua load guard: luaL_loadbufferx load-corruption guard installed"),
              std::string::npos)
        << log;

    const CheckRun check = RunCheck(L"\"" + folder + L"Hades.exe\" --json");
    EXPECT_EQ(check.status, row.checkStatus) << check.out << check.err;
    EXPECT_EQ(JsonProblem(check.out), "") << check.out;
    if (row.checkStatus == 2) {
        EXPECT_NE(check.err.find(row.checkMessage), std::string::npos) << check.err;
        // The functions with unwind data of their own (the others are
        // leaves, found with none) are refused.
        EXPECT_NE(log.find(std::string(" cannot be patched (") + kReason + ")"), std::string::npos)
            << log;
        return;
    }
    std::set<std::string> refused, patched;
    ReportedRefusals(check.out, refused, patched);
    EXPECT_EQ(patched.size(), 10u) << check.out;
    for (const std::string& name : patched) {
        const std::string line =
            "hook engine: " + name + " cannot be patched (" + kReason + "); not hooked";
        // Refused in the log exactly where the check says so.
        EXPECT_EQ(log.find(line) != std::string::npos, refused.count(name) != 0)
            << name << "\n"
            << log << check.out;
    }
    // Leaf functions have no unwind data to read: only those with some
    // are refused.
    EXPECT_EQ(refused.empty(), row.checkStatus == 0) << check.out;
}

INSTANTIATE_TEST_SUITE_P(Files, DamagedTables, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
