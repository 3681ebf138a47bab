// Bufnet.dll and TolvaLib.dll as a debugger and an installer on Windows see them, run under Wine:
// an address inside an export resolves through the PDB beside the DLL (dbghelp) to the function's
// name and to its source file and line, and the version resource reads back with
// GetFileVersionInfo and VerQueryValue. The DLLs are the ones in this program's folder, which the
// rest of the suite tests and the package ships. Prints what it resolved and read.
#if !defined(_WIN32)
#error "test_windows_binaries.cpp is for Windows only"
#endif

#include <windows.h>

#include <dbghelp.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace {

// This program's folder, with a trailing backslash.
std::string ProgramFolder() {
    char szPath[MAX_PATH] = {};
    DWORD nLen = GetModuleFileNameA(nullptr, szPath, MAX_PATH);
    std::string strPath(szPath, nLen);
    return strPath.substr(0, strPath.find_last_of("\\/") + 1);
}

bool EndsWith(const std::string& strText, const std::string& strEnd) {
    return strText.size() >= strEnd.size() &&
           strText.compare(strText.size() - strEnd.size(), strEnd.size(), strEnd) == 0;
}

// Backslashes as slashes, for comparing file names.
std::string Slashed(std::string strPath) {
    for (char& c : strPath) {
        if (c == '\\') {
            c = '/';
        }
    }
    return strPath;
}

// The lines of an entry of the list of the exports (bufnetexports.inc), where the exports' code
// is. __LINE__ in a call of a macro that spans lines gives the call's first line with one compiler
// and its last with another; the two-line call below tells which, and the neighbouring entries
// then bound the entry: from its own line to the line before the next entry's, or from the line
// after the previous entry's to its own.
#define BUFNET_TEST_LINE_OF_CALL(unused) __LINE__
// clang-format off
constexpr int kCallLine = __LINE__; constexpr int kCallGives = BUFNET_TEST_LINE_OF_CALL(
    unused);
// clang-format on
static_assert(kCallGives == kCallLine || kCallGives == kCallLine + 1,
              "a call's line is its first or last");
constexpr bool kGivesLastLine = kCallGives != kCallLine;

struct SEntryLine {
    const char* pszId;
    int nLine;
};
#define BUFNET_EXPORT(Id, Kind, Result, Name, Parameters, Arguments, Zero) {#Id, __LINE__},
constexpr SEntryLine kEntryLines[] = {
#include "bufnet/exports/bufnetexports.inc"
};
constexpr int kEntries = static_cast<int>(sizeof(kEntryLines) / sizeof(kEntryLines[0]));

// The first and last line of entry pszId; 0 and 0 when the list has no such entry in its middle.
std::pair<int, int> EntryLines(const char* pszId) {
    for (int i = 1; i + 1 < kEntries; ++i) {
        if (std::string(kEntryLines[i].pszId) == pszId) {
            return kGivesLastLine
                       ? std::make_pair(kEntryLines[i - 1].nLine + 1, kEntryLines[i].nLine)
                       : std::make_pair(kEntryLines[i].nLine, kEntryLines[i + 1].nLine - 1);
        }
    }
    return std::make_pair(0, 0);
}

struct SExport {
    const char* pszDll;
    const char* pszExport;  // the name GetProcAddress takes
    const char* pszName;    // the name the PDB gives the function
    const char* pszSource;  // its source file, relative to the source root
    int nFirstLine;         // the lines of its definition
    int nLastLine;
};

const SExport kExports[] = {
    {"Bufnet.dll", "_Z16BUFNET_GetLengthy", "BUFNET_GetLength",
     "basiclibrary/bufnet/exports/bufnetexports.inc", EntryLines("GetLength").first,
     EntryLines("GetLength").second},
    {"TolvaLib.dll", "_ZN11CLogWrapper8GetLevelEv", "CLogWrapper::GetLevel",
     "tolvalib/tolvalib.cpp", BUFNET_TEST_GETLEVEL_FIRST, BUFNET_TEST_GETLEVEL_LAST},
};

TEST(WindowsBinaries, AnAddressInsideAnExportResolvesThroughThePdbToItsNameFileAndLine) {
    HANDLE hProcess = GetCurrentProcess();
    SymSetOptions(SYMOPT_LOAD_LINES | SYMOPT_UNDNAME | SYMOPT_FAIL_CRITICAL_ERRORS);
    std::string strFolder = ProgramFolder();
    // Only this folder is searched, so the PDB found is the one beside the DLL.
    ASSERT_TRUE(SymInitialize(hProcess, strFolder.c_str(), FALSE)) << GetLastError();
    for (const SExport& entry : kExports) {
        SCOPED_TRACE(entry.pszDll);
        ASSERT_GT(entry.nFirstLine, 0) << "no lines found for " << entry.pszName;
        HMODULE hModule = LoadLibraryA((strFolder + entry.pszDll).c_str());
        ASSERT_NE(hModule, nullptr);
        FARPROC pfn = GetProcAddress(hModule, entry.pszExport);
        ASSERT_NE(pfn, nullptr);
        DWORD64 nBase = reinterpret_cast<DWORD64>(hModule);
        ASSERT_EQ(SymLoadModuleEx(hProcess, nullptr, (strFolder + entry.pszDll).c_str(), nullptr,
                                  nBase, 0, nullptr, 0),
                  nBase)
            << GetLastError();

        IMAGEHLP_MODULE64 module = {};
        module.SizeOfStruct = sizeof(module);
        ASSERT_TRUE(SymGetModuleInfo64(hProcess, nBase, &module));
        EXPECT_EQ(module.SymType, SymPdb);
        EXPECT_TRUE(module.LineNumbers);

        // An address inside the function, past its first byte.
        DWORD64 nAddress = reinterpret_cast<DWORD64>(pfn) + 1;
        alignas(SYMBOL_INFO) char buffer[sizeof(SYMBOL_INFO) + MAX_SYM_NAME] = {};
        SYMBOL_INFO* pSymbol = reinterpret_cast<SYMBOL_INFO*>(buffer);
        pSymbol->SizeOfStruct = sizeof(SYMBOL_INFO);
        pSymbol->MaxNameLen = MAX_SYM_NAME;
        DWORD64 nDisplacement = 0;
        ASSERT_TRUE(SymFromAddr(hProcess, nAddress, &nDisplacement, pSymbol)) << GetLastError();
        EXPECT_STREQ(pSymbol->Name, entry.pszName);
        EXPECT_EQ(nDisplacement, 1u);

        IMAGEHLP_LINE64 line = {};
        line.SizeOfStruct = sizeof(line);
        DWORD nLineDisplacement = 0;
        ASSERT_TRUE(SymGetLineFromAddr64(hProcess, nAddress, &nLineDisplacement, &line))
            << GetLastError();
        std::string strFile = Slashed(line.FileName);
        EXPECT_TRUE(EndsWith(strFile, std::string("/") + entry.pszSource)) << strFile;
        EXPECT_GE(static_cast<int>(line.LineNumber), entry.nFirstLine);
        EXPECT_LE(static_cast<int>(line.LineNumber), entry.nLastLine);
        std::printf("%s %s+0x%llx (%s): %s+%llu, %s:%lu (PDB %s)\n", entry.pszDll, entry.pszExport,
                    static_cast<unsigned long long>(nAddress - reinterpret_cast<DWORD64>(pfn)),
                    entry.pszDll, pSymbol->Name, static_cast<unsigned long long>(nDisplacement),
                    line.FileName, static_cast<unsigned long>(line.LineNumber),
                    module.LoadedPdbName);
    }
    SymCleanup(hProcess);
}

// One string of the version resource's US-English, Unicode block; empty when there is none.
std::wstring VersionString(const std::vector<BYTE>& vecInfo, const wchar_t* pszName) {
    std::wstring strQuery = std::wstring(L"\\StringFileInfo\\040904B0\\") + pszName;
    void* pValue = nullptr;
    UINT nLen = 0;
    if (!VerQueryValueW(vecInfo.data(), strQuery.c_str(), &pValue, &nLen) || nLen == 0) {
        return std::wstring();
    }
    return std::wstring(static_cast<const wchar_t*>(pValue));
}

std::wstring Widened(const std::string& strText) {
    return std::wstring(strText.begin(), strText.end());
}

TEST(WindowsBinaries, EachDllCarriesTheProjectVersionAndNamesNoMaker) {
    const std::wstring strVersion = Widened(BUFNET_TEST_VERSION);
    const DWORD nVersionMs = MAKELONG(BUFNET_TEST_VERSION_MINOR, BUFNET_TEST_VERSION_MAJOR);
    const DWORD nVersionLs = MAKELONG(0, BUFNET_TEST_VERSION_PATCH);
    for (const char* pszDll : {"Bufnet.dll", "TolvaLib.dll"}) {
        SCOPED_TRACE(pszDll);
        std::wstring strPath = Widened(ProgramFolder() + pszDll);
        DWORD nHandle = 0;
        DWORD nSize = GetFileVersionInfoSizeW(strPath.c_str(), &nHandle);
        ASSERT_GT(nSize, 0u) << GetLastError();
        std::vector<BYTE> vecInfo(nSize);
        ASSERT_TRUE(GetFileVersionInfoW(strPath.c_str(), 0, nSize, vecInfo.data()));

        VS_FIXEDFILEINFO* pFixed = nullptr;
        UINT nLen = 0;
        ASSERT_TRUE(
            VerQueryValueW(vecInfo.data(), L"\\", reinterpret_cast<void**>(&pFixed), &nLen));
        ASSERT_EQ(nLen, sizeof(VS_FIXEDFILEINFO));
        EXPECT_EQ(pFixed->dwSignature, 0xFEEF04BDu);
        EXPECT_EQ(pFixed->dwFileVersionMS, nVersionMs);
        EXPECT_EQ(pFixed->dwFileVersionLS, nVersionLs);
        EXPECT_EQ(pFixed->dwProductVersionMS, nVersionMs);
        EXPECT_EQ(pFixed->dwProductVersionLS, nVersionLs);
        EXPECT_EQ(pFixed->dwFileType, static_cast<DWORD>(VFT_DLL));

        EXPECT_EQ(VersionString(vecInfo, L"FileVersion"), strVersion);
        EXPECT_EQ(VersionString(vecInfo, L"ProductVersion"), strVersion);
        EXPECT_EQ(VersionString(vecInfo, L"ProductName"), L"Bufnet");
        EXPECT_EQ(VersionString(vecInfo, L"OriginalFilename"), Widened(pszDll));
        EXPECT_FALSE(VersionString(vecInfo, L"FileDescription").empty());
        for (const wchar_t* pszMaker : {L"CompanyName", L"LegalCopyright", L"LegalTrademarks"}) {
            EXPECT_EQ(VersionString(vecInfo, pszMaker), L"") << pszMaker;
        }

        std::printf("%s: fixed file %lu.%lu.%lu.%lu, product %lu.%lu.%lu.%lu\n", pszDll,
                    pFixed->dwFileVersionMS >> 16, pFixed->dwFileVersionMS & 0xFFFF,
                    pFixed->dwFileVersionLS >> 16, pFixed->dwFileVersionLS & 0xFFFF,
                    pFixed->dwProductVersionMS >> 16, pFixed->dwProductVersionMS & 0xFFFF,
                    pFixed->dwProductVersionLS >> 16, pFixed->dwProductVersionLS & 0xFFFF);
        for (const wchar_t* pszName : {L"FileDescription", L"FileVersion", L"InternalName",
                                       L"OriginalFilename", L"ProductName", L"ProductVersion"}) {
            std::printf("  %ls = %ls\n", pszName, VersionString(vecInfo, pszName).c_str());
        }
    }
}

}  // namespace
