// VellCheck on bad input: a missing path, a file that is no image, a 32-bit
// image, a folder without the game, no Lua library, and copies of the test
// game (and of the Lua library) cut short or with headers, sections and
// directories that point outside the file. Each gets status 2 and its
// message, as text and as JSON, and never a crash of the check.
#include "check_damage.h"
#include "check_json.h"
#include "check_run.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace {

enum class Damaged { Game, Lua };

struct Row {
    const char* name;
    Damaged which;
    std::function<void(Bytes&)> damage;
    // Status 2: what the one line says after the file's path. Status 1: what
    // the report's JSON says of the damage.
    const char* message;
    unsigned status = 2;
    // Status 1: the touch point whose JSON line says the message as its
    // damage; null to find the message anywhere in the document.
    const char* point = nullptr;
};

// The resource tree's root directory, in the file.
IMAGE_RESOURCE_DIRECTORY* ResourceRoot(Pe& pe) {
    return reinterpret_cast<IMAGE_RESOURCE_DIRECTORY*>(
        &pe.b[pe.offset(pe.directory(IMAGE_DIRECTORY_ENTRY_RESOURCE).VirtualAddress)]);
}

// The first export's function, in the file.
std::uint32_t* FirstExportFunction(Pe& pe) {
    const std::size_t at = pe.offset(pe.directory(IMAGE_DIRECTORY_ENTRY_EXPORT).VirtualAddress);
    auto* e = reinterpret_cast<IMAGE_EXPORT_DIRECTORY*>(&pe.b[at]);
    std::uint16_t ordinal;
    std::memcpy(&ordinal, &pe.b[pe.offset(e->AddressOfNameOrdinals)], 2);
    return reinterpret_cast<std::uint32_t*>(&pe.b[pe.offset(e->AddressOfFunctions)]) + ordinal;
}

// The first export's name made 4,000 bytes long (written over the start of
// the code) and its function outside the library.
void LongExportName(Bytes& b) {
    Pe pe{b};
    *FirstExportFunction(pe) = 0x7FFF0000;
    const IMAGE_SECTION_HEADER* text = pe.section(".text");
    std::memset(&b[text->PointerToRawData], 'x', 4000);
    b[text->PointerToRawData + 4000] = 0;
    const std::size_t at = pe.offset(pe.directory(IMAGE_DIRECTORY_ENTRY_EXPORT).VirtualAddress);
    auto* e = reinterpret_cast<IMAGE_EXPORT_DIRECTORY*>(&b[at]);
    const std::uint32_t name = text->VirtualAddress;
    std::memcpy(&b[pe.offset(e->AddressOfNames)], &name, 4);
}

const std::string kLongName =
    "is damaged: its export " + std::string(80, 'x') + "... points outside the library";

// The game's headers with the most sections a file can have, one page of
// memory each and no file data, the last one lying over the first: the
// checks sort them rather than compare every pair.
void ManySections(Bytes& b) {
    const std::size_t count = 0xFFFF;
    Pe pe{b};
    const std::size_t sectionsAt =
        pe.nt() + 4 + sizeof(IMAGE_FILE_HEADER) + pe.file()->SizeOfOptionalHeader;
    const std::uint32_t headers =
        (sectionsAt + count * sizeof(IMAGE_SECTION_HEADER) + 0xFFF) & ~0xFFFu;
    b.resize(headers);
    std::memset(&b[sectionsAt], 0, headers - sectionsAt);
    pe.file()->NumberOfSections = count;
    pe.optional()->SizeOfHeaders = headers;
    pe.optional()->SizeOfImage = headers + count * 0x1000;
    for (IMAGE_DATA_DIRECTORY& d : pe.optional()->DataDirectory)
        d = {};
    for (std::size_t k = 0; k < count; ++k) {
        IMAGE_SECTION_HEADER* s = pe.section(static_cast<int>(k));
        std::snprintf(reinterpret_cast<char*>(s->Name), 8, ".s%05u", static_cast<unsigned>(k));
        s->VirtualAddress = static_cast<DWORD>(headers + k * 0x1000);
        s->Misc.VirtualSize = 0x1000;
    }
    pe.section(static_cast<int>(count - 1))->VirtualAddress = headers + 0x800;
}

const Row kRows[] = {
    {"cut_to_100_bytes", Damaged::Game, [](Bytes& b) { b.resize(100); },
     "is not a Windows program or library"},
    {"cut_after_headers", Damaged::Game,
     [](Bytes& b) { b.resize(Pe{b}.optional()->SizeOfHeaders + 16); },
     "is cut short: its section .text ends past the file"},
    {"cut_in_half", Damaged::Game, [](Bytes& b) { b.resize(b.size() / 2); }, "is cut short"},
    {"nt_header_past_end", Damaged::Game,
     [](Bytes& b) {
         const std::uint32_t away = 0x7FFFFFF0;
         std::memcpy(&b[0x3C], &away, 4);
     },
     "is not a Windows program or library"},
    {"thirty_two_bit", Damaged::Game,
     [](Bytes& b) { Pe{b}.file()->Machine = IMAGE_FILE_MACHINE_I386; },
     "is a 32-bit image; the game is 64-bit"},
    {"arm64", Damaged::Game, [](Bytes& b) { Pe{b}.file()->Machine = 0xAA64; },
     "is not a 64-bit (x64) image"},
    {"optional_header_pe32", Damaged::Game, [](Bytes& b) { Pe{b}.optional()->Magic = 0x10B; },
     "is not a 64-bit image"},
    {"section_table_past_end", Damaged::Game,
     [](Bytes& b) { Pe{b}.file()->NumberOfSections = 0xFFFF; }, "is cut short: its headers"},
    {"section_data_past_end", Damaged::Game,
     [](Bytes& b) { Pe{b}.section(0)->PointerToRawData = 0x7FFF0000; },
     "is cut short: its section .text ends past the file"},
    {"section_outside_image", Damaged::Game,
     [](Bytes& b) { Pe{b}.section(0)->VirtualAddress = 0x7FFF0000; },
     "is damaged: its section .text lies outside the image"},
    {"exception_directory_outside", Damaged::Game,
     [](Bytes& b) { Pe{b}.directory(IMAGE_DIRECTORY_ENTRY_EXCEPTION).VirtualAddress = 0x7FFF0000; },
     "is damaged: its exception directory points outside the file"},
    {"unwind_data_outside", Damaged::Game,
     [](Bytes& b) {
         Pe pe{b};
         const std::size_t at =
             pe.offset(pe.directory(IMAGE_DIRECTORY_ENTRY_EXCEPTION).VirtualAddress);
         const std::uint32_t away = 0x7FFFFF00;
         std::memcpy(&b[at + 8], &away, 4);
     },
     "is damaged: its exception directory names code or unwind data outside the image"},
    {"debug_directory_outside", Damaged::Game,
     [](Bytes& b) { Pe{b}.directory(IMAGE_DIRECTORY_ENTRY_DEBUG).VirtualAddress = 0x7FFF0000; },
     "is damaged: its debug directory points outside the file"},
    {"debug_data_past_end", Damaged::Game,
     [](Bytes& b) {
         Pe pe{b};
         const std::size_t at = pe.offset(pe.directory(IMAGE_DIRECTORY_ENTRY_DEBUG).VirtualAddress);
         auto* entry = reinterpret_cast<IMAGE_DEBUG_DIRECTORY*>(&b[at]);
         entry->PointerToRawData = 0x7FFF0000;
     },
     "is damaged: its debug directory points outside the file"},
    {"resource_directory_outside", Damaged::Game,
     [](Bytes& b) { Pe{b}.directory(IMAGE_DIRECTORY_ENTRY_RESOURCE).Size = 0x7FFF0000; },
     "is damaged: its resource directory points outside the file"},
    // Headers the checks pass but the system's loader refuses.
    {"lua_section_alignment_odd", Damaged::Lua,
     [](Bytes& b) { Pe{b}.optional()->SectionAlignment = 0x1001; },
     "could not be mapped as an image (error 193)"},
    {"lua_cut_short", Damaged::Lua, [](Bytes& b) { b.resize(b.size() / 3); }, "is cut short"},
    {"lua_export_names_outside", Damaged::Lua,
     [](Bytes& b) {
         Pe pe{b};
         const std::size_t at =
             pe.offset(pe.directory(IMAGE_DIRECTORY_ENTRY_EXPORT).VirtualAddress);
         reinterpret_cast<IMAGE_EXPORT_DIRECTORY*>(&b[at])->AddressOfNames = 0x7FFF0000;
     },
     "is damaged: its export directory points outside the file"},
    {"lua_export_name_outside", Damaged::Lua,
     [](Bytes& b) {
         Pe pe{b};
         const std::size_t at =
             pe.offset(pe.directory(IMAGE_DIRECTORY_ENTRY_EXPORT).VirtualAddress);
         auto* e = reinterpret_cast<IMAGE_EXPORT_DIRECTORY*>(&b[at]);
         const std::uint32_t away = 0x7FFF0000;
         std::memcpy(&b[pe.offset(e->AddressOfNames)], &away, 4);
     },
     "is damaged: its export directory points outside the file"},
    // Sections the system's loader would map over the headers or over each
    // other (it faults on the first).
    {"section_at_address_zero", Damaged::Game,
     [](Bytes& b) { Pe{b}.section(0)->VirtualAddress = 0; },
     "is damaged: its section .text lies over its headers"},
    // A message shows the start of a long name only.
    {"lua_export_name_long", Damaged::Lua, LongExportName, kLongName.c_str()},
    {"many_sections_one_over_another", Damaged::Game, ManySections,
     "is damaged: its sections .s00000 and .s65534 lie over each other"},
    {"sections_over_each_other", Damaged::Game,
     [](Bytes& b) { Pe{b}.section(1)->VirtualAddress = Pe{b}.section(0)->VirtualAddress; },
     "is damaged: its sections .text and .rdata lie over each other"},
    // Debug-help aborts on a debug section whose file data is another's.
    {"lua_debug_section_over_another", Damaged::Lua,
     [](Bytes& b) {
         Pe pe{b};
         for (int k = 0; k < pe.file()->NumberOfSections; ++k)
             // Its first debug section, named in the string table (/4).
             if (pe.section(k)->Name[0] == '/') {
                 pe.section(k)->PointerToRawData = pe.section(0)->PointerToRawData;
                 break;
             }
     },
     "is damaged: its sections .text and .debug_abbrev share bytes of the file"},
    // Debug information that makes debug-help's reader stop the process: the
    // abbreviations of its DWARF replaced by code.
    {"lua_debug_information_damaged", Damaged::Lua,
     [](Bytes& b) {
         Pe pe{b};
         for (int k = 0; k < pe.file()->NumberOfSections; ++k)
             if (pe.section(k)->Name[0] == '/') {
                 const IMAGE_SECTION_HEADER* text = pe.section(0);
                 IMAGE_SECTION_HEADER* abbrev = pe.section(k);
                 std::memcpy(&b[abbrev->PointerToRawData], &b[text->PointerToRawData],
                             std::min(abbrev->SizeOfRawData, text->SizeOfRawData));
                 break;
             }
     },
     "is damaged: debug-help stopped reading its debug information"},
    // The system's version reader faults on a resource tree whose counts or
    // offsets point outside it.
    {"resource_entry_count", Damaged::Game,
     [](Bytes& b) {
         Pe pe{b};
         ResourceRoot(pe)->NumberOfIdEntries = 0x7FFF;
     },
     "is damaged: its resource directory points outside itself"},
    {"resource_entry_offset", Damaged::Game,
     [](Bytes& b) {
         Pe pe{b};
         auto* entry = reinterpret_cast<IMAGE_RESOURCE_DIRECTORY_ENTRY*>(ResourceRoot(pe) + 1);
         entry->OffsetToData = 0x80000000u | 0x7FFFFFF0u;
     },
     "is damaged: its resource directory points outside itself"},
    // Headers that make other bytes read as section names: each is printed
    // escaped (checked for every row below).
    {"section_count_one_more", Damaged::Game, [](Bytes& b) { Pe{b}.file()->NumberOfSections++; },
     "is damaged: its section"},
    {"section_name_raw_bytes", Damaged::Game,
     [](Bytes& b) {
         IMAGE_SECTION_HEADER* s = Pe{b}.section(0);
         const std::uint8_t name[8] = {0xFF, 0x01, 't', '\\', 0xE9, 0, 0, 0};
         std::memcpy(s->Name, name, 8);
         s->VirtualAddress = 0;
     },
     "is damaged: its section \\xFF\\x01t\\\\\\xE9 lies over its headers"},
    {"optional_header_longer", Damaged::Game,
     [](Bytes& b) { Pe{b}.file()->SizeOfOptionalHeader += 8; }, "is "},
    {"lua_export_outside_library", Damaged::Lua,
     [](Bytes& b) {
         Pe pe{b};
         *FirstExportFunction(pe) = 0x7FFF0000;
     },
     "is damaged: its export "},
    // The code's section has no bytes in the file: it maps as zeros, which
    // would take any patch.
    {"code_without_file_bytes", Damaged::Game,
     [](Bytes& b) { Pe{b}.section(".text")->SizeOfRawData = 0; },
     "\"damage\": \"its code is not in the file (its section maps as zeros there)\"", 1},
    // Only the first bytes of a function are in the file: the rest of what
    // the engine reads and patches maps as zeros.
    {"code_mostly_outside_the_file", Damaged::Game,
     [](Bytes& b) { Pe{b}.section(".text")->SizeOfRawData = 0x12; },
     "its code is not in the file (its section maps as zeros there)", 1,
     "sgg::Thing::SetAnimation"},
    // A function with an unwind entry whose first 32 bytes (its patch and
    // what a trampoline copies) are in the file, the rest of its unwind
    // range not: only its extent shows the damage.
    {"code_past_its_patch_outside_the_file", Damaged::Game,
     [](Bytes& b) { Pe{b}.section(".text")->SizeOfRawData = 0x110 + 0x20; },
     "its code is not in the file (its section maps as zeros there)", 1,
     "sgg::AnimationManager::GetNameSwap(HashGuid)"},
};

// Every byte of the line is printable ASCII.
bool Printable(const std::string& line) {
    for (unsigned char c : line)
        if (c < 0x20 || c >= 0x7F) return false;
    return true;
}

void PrintTo(const Row& row, std::ostream* os) {
    *os << row.name;
}

class DamagedCopy : public ::testing::TestWithParam<Row> {};

const char kVerify[] = "Verify the game's files (in Steam: the game's Properties, Installed Files, "
                       "Verify integrity of game files)";

std::string Quoted(const std::string& line) {
    std::string quoted;
    for (char c : line) {
        if (c == '\\' || c == '"') quoted += '\\';
        quoted += c;
    }
    return quoted;
}

// The message, in text on standard error and as JSON on standard output;
// for a damaged file, with what to do.
void ExpectRefused(const std::wstring& args, const std::string& line, bool damaged = false) {
    const CheckRun text = RunCheck(args);
    EXPECT_EQ(text.status, 2u) << text.out << text.err;
    EXPECT_EQ(text.err.substr(0, text.err.find('\n')),
              "VellCheck: " + line + (damaged ? std::string(". ") + kVerify + "." : ""))
        << text.err;
    EXPECT_TRUE(text.out.empty()) << text.out;
    const CheckRun json = RunCheck(args + L" --json");
    EXPECT_EQ(json.status, 2u) << json.out << json.err;
    EXPECT_EQ(json.out, "{\"error\": \"" + Quoted(line) + "\"" +
                            (damaged ? ", \"advice\": \"" + Quoted(kVerify) + "\"" : "") +
                            ", \"status\": 2}\n");
}

TEST_P(DamagedCopy, RefusedWithItsMessage) {
    const Row& row = GetParam();
    const std::wstring source = UnderTests(L"check\\game\\x64\\");
    const std::wstring folder = FreshFolder(L"damaged", row.name);
    Bytes game = ReadAll(source + L"Hades.exe"), lua = ReadAll(source + L"lua52.dll");
    ASSERT_FALSE(game.empty());
    ASSERT_FALSE(lua.empty());
    row.damage(row.which == Damaged::Game ? game : lua);
    ASSERT_TRUE(WriteAll(folder + L"Hades.exe", game));
    ASSERT_TRUE(WriteAll(folder + L"lua52.dll", lua));
    ASSERT_TRUE(CopyFileW((source + L"Hades.pdb").c_str(), (folder + L"Hades.pdb").c_str(), FALSE));
    const std::wstring damaged =
        folder + (row.which == Damaged::Game ? L"Hades.exe" : L"lua52.dll");
    const CheckRun run = RunCheck(L"\"" + folder + L"Hades.exe\"");
    EXPECT_EQ(run.status, row.status) << run.out << run.err;
    const CheckRun json = RunCheck(L"\"" + folder + L"Hades.exe\" --json");
    EXPECT_EQ(json.status, row.status) << json.out << json.err;
    EXPECT_EQ(JsonProblem(json.out), "") << json.out;
    if (row.status == 1 && row.point) {
        const std::size_t at = json.out.find("\"name\": \"" + std::string(row.point) + "\"");
        ASSERT_NE(at, std::string::npos) << json.out;
        const std::string line = json.out.substr(at, json.out.find('\n', at) - at);
        EXPECT_EQ(Field(line, "damage"), row.message) << line;
        return;
    }
    if (row.status == 1) {
        EXPECT_NE(json.out.find(row.message), std::string::npos) << json.out;
        return;
    }
    const std::string line = Narrow(damaged) + " " + row.message;
    EXPECT_EQ(run.err.rfind("VellCheck: " + line, 0), 0u) << run.err;
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
    // A damaged file: the store can mend it.
    EXPECT_EQ(run.err.substr(run.err.size() - sizeof kVerify - 1), std::string(kVerify) + ".\n")
        << run.err;
    EXPECT_TRUE(Printable(run.err.substr(0, run.err.size() - 1))) << run.err;
    EXPECT_TRUE(run.out.empty()) << run.out;
    EXPECT_EQ(json.out.rfind("{\"error\": \"", 0), 0u) << json.out;
}

INSTANTIATE_TEST_SUITE_P(Files, DamagedCopy, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) {
                             return std::string(info.param.name);
                         });

// The counterpart of section_outside_image: a build whose last section's
// data in the file is rounded up past the end of the image, while the size
// it takes in memory fits. The loader maps no more than that size, so the
// build is a good one and checks as the game it is.
TEST(SoundCopy, RawDataRoundedPastTheImageIsNoDamage) {
    const std::wstring source = UnderTests(L"check\\game\\x64\\");
    const std::wstring folder = TestFolder() + L"raw_data_past_image\\";
    CreateDirectoryW(folder.c_str(), nullptr);
    for (const wchar_t* name : {L"Hades.pdb", L"lua52.dll"})
        ASSERT_TRUE(CopyFileW((source + name).c_str(), (folder + name).c_str(), FALSE));
    Bytes game = ReadAll(source + L"Hades.exe");
    ASSERT_FALSE(game.empty());
    Pe pe{game};
    IMAGE_SECTION_HEADER* last = pe.section(0);
    for (int k = 1; k < pe.file()->NumberOfSections; ++k)
        if (pe.section(k)->VirtualAddress > last->VirtualAddress) last = pe.section(k);
    const std::uint32_t imageSize = pe.optional()->SizeOfImage;
    ASSERT_LE(last->VirtualAddress + last->Misc.VirtualSize, imageSize);
    last->SizeOfRawData = imageSize - last->VirtualAddress + pe.optional()->FileAlignment;
    const std::size_t fileEnd = std::size_t{last->PointerToRawData} + last->SizeOfRawData;
    if (game.size() < fileEnd) game.resize(fileEnd, 0);
    WriteAll(folder + L"Hades.exe", game);
    const CheckRun run = RunCheck(L"\"" + folder + L"Hades.exe\" --json");
    EXPECT_EQ(run.status, 0u) << run.out << run.err;
    EXPECT_NE(run.out.find("\"kind\": \"pdb\""), std::string::npos) << run.out;
}

TEST(BadInput, PathsWithoutAGame) {
    const std::wstring folder = TestFolder() + L"bad_input\\";
    CreateDirectoryW(folder.c_str(), nullptr);
    // A text file named as the game, and a game without its Lua library.
    CreateDirectoryW((folder + L"text").c_str(), nullptr);
    WriteAll(folder + L"text\\Hades.exe", Bytes{'h', 'e', 'l', 'l', 'o', '\n'});
    WriteAll(folder + L"text\\lua52.dll", ReadAll(UnderTests(L"check\\game\\x64\\lua52.dll")));
    CreateDirectoryW((folder + L"no_lua").c_str(), nullptr);
    WriteAll(folder + L"no_lua\\Hades.exe", ReadAll(UnderTests(L"check\\game\\x64\\Hades.exe")));
    CreateDirectoryW((folder + L"empty").c_str(), nullptr);

    ExpectRefused(L"\"" + folder + L"missing\\Hades.exe\"",
                  "no such file or folder: " + Narrow(folder) + "missing\\Hades.exe");
    ExpectRefused(L"\"" + folder + L"text\\Hades.exe\"",
                  Narrow(folder) + "text\\Hades.exe is not a Windows program or library", true);
    ExpectRefused(L"\"" + folder + L"empty\"",
                  Narrow(folder) + "empty holds no Hades.exe (looked in it, in x64 and in x64Vk)");
    ExpectRefused(L"\"" + folder + L"no_lua\"",
                  "no Lua library (lua52.dll) beside " + Narrow(folder) + "no_lua\\Hades.exe");
}

TEST(BadInput, CommandLine) {
    // Each mistake is one line on standard error, naming it and where the
    // usage is told.
    const struct {
        const wchar_t* args;
        const char* message;
    } cases[] = {
        {L"", "name the game folder or its executable"},
        {L"--bogus", "unknown option --bogus"},
        {L"--frobnicate x", "unknown option --frobnicate"},
        {L"a b", "name one game folder or executable"},
        // A folder typed with a backslash before its closing quote.
        {L"\"C:\\Games\\Hades\\\" --json",
         "the path C:\\Games\\Hades\" --json holds a quote: leave out the backslash before the "
         "closing quote"},
    };
    for (const auto& c : cases) {
        const CheckRun run = RunCheck(c.args);
        EXPECT_EQ(run.status, 2u) << c.message;
        EXPECT_EQ(run.err,
                  std::string("VellCheck: ") + c.message + " (VellCheck.exe --help tells more)\n");
        EXPECT_TRUE(run.out.empty()) << run.out;
    }
    // Two games with --json: which one is meant is not for the check to
    // guess, and the document says so too.
    const std::wstring game = L"\"" + UnderTests(L"check\\game\\x64\\Hades.exe") + L"\"";
    const CheckRun two = RunCheck(game + L" " + game + L" --json");
    EXPECT_EQ(two.status, 2u) << two.out;
    EXPECT_EQ(two.err, "VellCheck: name one game folder or executable (VellCheck.exe --help tells "
                       "more)\n");
    EXPECT_EQ(two.out, "{\"error\": \"name one game folder or executable\", \"status\": 2}\n");
    const CheckRun help = RunCheck(L"--help");
    EXPECT_EQ(help.status, 0u);
    EXPECT_EQ(help.out.rfind("Usage: VellCheck.exe GAME_FOLDER_OR_EXE [--brief] [--json]", 0), 0u);
}

} // namespace
