// VellCheck on the test game built for the MSVC ABI with its PDB: the forms
// it reports are those the engine takes when the same file is mapped here
// and its functions hooked; the report names the build; a PDB of another
// build counts as none.
#include "check_damage.h"
#include "check_json.h"
#include "check_run.h"
#include "native/bare_patch.h"
#include "native/inline_hook.h"
#include "plugin/touch_points.h"

#include <gtest/gtest.h>
#include <windows.h>

// dbghelp.h needs the types of windows.h first.
#include <dbghelp.h>
#include <wincrypt.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace Vell;

const wchar_t kGame[] = L"check\\game\\x64\\Hades.exe";

// Each touch point's `key` ("form", "reason"), by name, from the report's
// one line per point.
std::map<std::string, std::string> Reported(const std::string& json,
                                            const std::string& key = "form") {
    std::map<std::string, std::string> values;
    std::size_t begin = 0;
    while (begin < json.size()) {
        std::size_t end = json.find('\n', begin);
        if (end == std::string::npos) end = json.size();
        const std::string line = json.substr(begin, end - begin);
        if (!Field(line, "form").empty()) values[Field(line, "name")] = Field(line, key);
        begin = end + 1;
    }
    return values;
}

// A detour for any signature: the hooked functions are never called here.
InlineHook<void()>* unused;
void NoDetour() {}

TEST(CheckGame, FormsAreTheEnginesOnTheSameFile) {
    const std::wstring path = UnderTests(kGame);
    HMODULE game = LoadLibraryExW(path.c_str(), nullptr, DONT_RESOLVE_DLL_REFERENCES);
    ASSERT_NE(game, nullptr);
    HANDLE process = GetCurrentProcess();
    ASSERT_TRUE(SymInitializeW(process, nullptr, FALSE));
    ASSERT_NE(SymLoadModuleExW(process, nullptr, path.c_str(), nullptr,
                               reinterpret_cast<DWORD64>(game), 0, nullptr, 0),
              0u);

    // The plug-in's own lookup and install, row by row.
    std::map<std::string, std::string> engine;
    std::vector<std::unique_ptr<InlineHook<void()>>> records;
    std::vector<std::unique_ptr<BarePatch>> bare;
    for (std::size_t k = 0; k < kTouchPointCount; ++k) {
        const TouchPoint& point = kTouchPoints[k];
        if (!IsPatched(point.use)) continue;
        const std::uint64_t address = ResolveTouchPoint(point, ResolveSymbolWithDbgHelp);
        // The Lua library's function is not the test game's.
        if (std::string(point.name) == "luaL_loadbufferx") continue;
        ASSERT_NE(address, 0u) << point.logName;
        HookForm form;
        if (point.use == Use::Hooked) {
            records.push_back(std::make_unique<InlineHook<void()>>(NoDetour, &unused));
            records.back()->Install(address, point.logName, {});
            form = records.back()->Form();
            EXPECT_EQ(records.back()->Installed(), form != HookForm::Refused) << point.logName;
        } else {
            bare.push_back(std::make_unique<BarePatch>());
            SaveBarePatchBytes(*bare.back(), address, reinterpret_cast<std::uint64_t>(&NoDetour),
                               point.logName);
            form = bare.back()->form;
            EXPECT_EQ(ArmBarePatch(*bare.back()), form != HookForm::Refused) << point.logName;
        }
        engine[point.logName] = HookFormName(form);
    }
    for (auto& patch : bare)
        if (patch->patched) EXPECT_TRUE(DisarmBarePatch(*patch));
    records.clear();

    const CheckRun run = RunCheck(L"\"" + path + L"\" --json");
    ASSERT_EQ(run.status, 0u) << run.out << run.err;
    const std::map<std::string, std::string> reported = Reported(run.out);
    std::set<std::string> distinct;
    for (const auto& [name, form] : engine) {
        EXPECT_EQ(reported.count(name) ? reported.at(name) : "<none>", form) << name;
        distinct.insert(form);
    }
    // The test game's shapes take more than one form, or this proves little.
    EXPECT_GE(distinct.size(), 3u);
    SymCleanup(process);
}

// GetNameSwap(HashGuid) reads a global in its first 12 bytes, before its
// __try: read in the mapped game (whose import slots are not filled), the
// handler's scope table leaves that read out, and the 12-byte patch moves
// it. With every scope table claiming more scopes than the image holds, no
// table is read, the read counts as guarded and stays in place, and the
// check goes on.
TEST(CheckGame, AHandlersScopeTableIsReadInTheMappedGame) {
    const char kName[] = "sgg::AnimationManager::GetNameSwap(HashGuid)";
    const std::wstring game = UnderTests(kGame);
    const CheckRun run = RunCheck(L"\"" + game + L"\" --json");
    ASSERT_EQ(run.status, 0u) << run.out << run.err;
    EXPECT_EQ(Reported(run.out)[kName], "12-byte patch") << run.out;

    const std::wstring folder = FreshFolder(L"game", "handler_scopes_unreadable");
    const std::wstring source = game.substr(0, game.find_last_of(L'\\') + 1);
    for (const wchar_t* file : {L"Hades.pdb", L"lua52.dll"})
        ASSERT_TRUE(CopyFileW((source + file).c_str(), (folder + file).c_str(), FALSE));
    Bytes bytes = ReadAll(game);
    Pe pe{bytes};
    for (std::size_t k = 0; k < pe.unwindEntries(); ++k) {
        std::uint8_t* info = &bytes[pe.offset(pe.unwindEntry(k)->UnwindData)];
        if (!((info[0] >> 3) & 3)) continue; // no handler
        const std::uint32_t count = 0xFFFFFFF0;
        std::memcpy(info + 4 + 2 * ((info[2] + 1u) & ~1u) + 4, &count, sizeof count);
    }
    ASSERT_TRUE(WriteAll(folder + L"Hades.exe", bytes));
    const CheckRun damaged = RunCheck(L"\"" + folder + L"Hades.exe\" --json");
    ASSERT_EQ(damaged.status, 0u) << damaged.out << damaged.err;
    EXPECT_EQ(Reported(damaged.out)[kName], "5-byte patch to a relay") << damaged.out;
    EXPECT_EQ(Reported(damaged.out, "reason")[kName],
              "an instruction that can fault under its own exception handler")
        << damaged.out;
}

// The SHA-256 of a file, by the older CryptoAPI (the check uses BCrypt).
std::string Sha256Of(const std::wstring& path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return {};
    std::vector<BYTE> bytes(GetFileSize(file, nullptr));
    DWORD got = 0;
    ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr);
    CloseHandle(file);
    HCRYPTPROV provider = 0;
    HCRYPTHASH hash = 0;
    BYTE digest[32];
    DWORD size = sizeof digest;
    if (!CryptAcquireContextW(&provider, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT))
        return {};
    const bool ok = CryptCreateHash(provider, CALG_SHA_256, 0, 0, &hash) &&
                    CryptHashData(hash, bytes.data(), got, 0) &&
                    CryptGetHashParam(hash, HP_HASHVAL, digest, &size, 0);
    if (hash) CryptDestroyHash(hash);
    CryptReleaseContext(provider, 0);
    if (!ok) return {};
    std::string hex;
    char pair[3];
    for (BYTE b : digest) {
        snprintf(pair, sizeof pair, "%02x", b);
        hex += pair;
    }
    return hex;
}

TEST(CheckGame, ReportNamesTheBuild) {
    // The game's folder: its executable is found in x64.
    const CheckRun json = RunCheck(L"\"" + UnderTests(L"check\\game") + L"\" --json");
    ASSERT_EQ(json.status, 0u) << json.out << json.err;
    EXPECT_NE(json.out.find("\"version\": \"1.38290.0.0\""), std::string::npos) << json.out;
    const std::string sha = Sha256Of(UnderTests(kGame));
    ASSERT_EQ(sha.size(), 64u);
    EXPECT_NE(json.out.find("\"sha256\": \"" + sha + "\""), std::string::npos) << json.out;
    EXPECT_NE(json.out.find("\"kind\": \"pdb\""), std::string::npos) << json.out;

    const CheckRun text = RunCheck(L"\"" + UnderTests(kGame) + L"\"");
    ASSERT_EQ(text.status, 0u) << text.out;
    EXPECT_NE(text.out.find("version: 1.38290.0.0"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("sha256:  " + sha), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("  quit to menu      works"), std::string::npos) << text.out;
    // Names the loader's resolver answers at run time are said to be taken
    // from debug symbols here.
    EXPECT_NE(text.out.find("sgg::Unit::PlayMoveAnimation [hooked]: found by "
                            "sgg::Unit::PlayMoveAnimation at 0x"),
              std::string::npos);
    EXPECT_NE(text.out.find("(debug symbols only; the loader's resolver answers at run time)"),
              std::string::npos);
    EXPECT_NE(text.out.find("GetPlayerManager [called]: given by the loader's game-address table "
                            "at run time"),
              std::string::npos);
}

TEST(CheckGame, PathFromTheCurrentFolder) {
    // The check makes the game's folder its current one to find the PDB: a
    // path given from another folder still names the same files after it.
    const std::wstring games = UnderTests(L"check");
    const CheckRun run = RunCheck(L"game\\x64\\Hades.exe --json", games.c_str());
    ASSERT_EQ(run.status, 0u) << run.out << run.err;
    EXPECT_NE(run.out.find("\"version\": \"1.38290.0.0\""), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\"kind\": \"pdb\""), std::string::npos) << run.out;
}

TEST(CheckGame, PdbOfAnotherBuildCountsAsNone) {
    const CheckRun run =
        RunCheck(L"\"" + UnderTests(L"check\\mismatched\\x64\\Hades.exe") + L"\" --json");
    ASSERT_EQ(run.status, 1u) << run.out << run.err;
    EXPECT_NE(run.out.find("\"kind\": \"none\""), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Hades.pdb is not from this build of the game"), std::string::npos)
        << run.out;
    // The test game exports nothing: every name from it is missing.
    EXPECT_NE(run.out.find("{\"feature\": \"magnetism\", \"verdict\": \"off\""), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("{\"feature\": \"quit to menu\", \"verdict\": \"off\""),
              std::string::npos);
    EXPECT_NE(run.out.find("{\"feature\": \"load guard\", \"verdict\": \"works\""),
              std::string::npos);
    // Each of its six hooks is one it can run without, but not all of them.
    EXPECT_NE(run.out.find("{\"feature\": \"animation swaps\", \"verdict\": \"off\""),
              std::string::npos)
        << run.out;
}

TEST(CheckGame, FolderOfAnyName) {
    // A copy of the game in a folder whose name no ANSI code page holds.
    const std::wstring folder = TestFolder() + L"\u0418\u0433\u0440\u0430 \u6e38\u620f\\";
    CreateDirectoryW(folder.c_str(), nullptr);
    for (const wchar_t* name : {L"Hades.exe", L"Hades.pdb", L"lua52.dll"})
        ASSERT_TRUE(CopyFileW((UnderTests(L"check\\game\\x64\\") + name).c_str(),
                              (folder + name).c_str(), FALSE));
    const CheckRun run = RunCheck(L"\"" + folder.substr(0, folder.size() - 1) + L"\" --json");
    ASSERT_EQ(run.status, 0u) << run.out << run.err;
    std::string path = Narrow(folder + L"Hades.exe");
    std::string quoted;
    for (char c : path) {
        if (c == '\\') quoted += '\\';
        quoted += c;
    }
    EXPECT_NE(run.out.find("\"path\": \"" + quoted + "\""), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\"kind\": \"pdb\""), std::string::npos) << run.out;
}

// The Lua functions the check requires of the library are the ones the
// built plug-in imports from it: one list, checked against the linker's.
TEST(CheckTable, LuaImportsAreThePluginsOwn) {
    HMODULE plugin = LoadLibraryExW(UnderTests(L"..\\VellGame.dll").c_str(), nullptr,
                                    DONT_RESOLVE_DLL_REFERENCES);
    ASSERT_NE(plugin, nullptr);
    const auto* base = reinterpret_cast<const std::uint8_t*>(plugin);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY d = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    std::set<std::string> imported;
    for (auto* i = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + d.VirtualAddress);
         i->Name; ++i) {
        if (_stricmp(reinterpret_cast<const char*>(base + i->Name), "lua52.dll") != 0) continue;
        for (auto* t = reinterpret_cast<const IMAGE_THUNK_DATA64*>(base + i->OriginalFirstThunk);
             t->u1.AddressOfData; ++t)
            if (!IMAGE_SNAP_BY_ORDINAL64(t->u1.Ordinal))
                imported.insert(
                    reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + t->u1.AddressOfData)
                        ->Name);
    }
    std::set<std::string> listed(kLuaImports, kLuaImports + kLuaImportCount);
    EXPECT_EQ(listed, imported);
    FreeLibrary(plugin);
}

} // namespace
