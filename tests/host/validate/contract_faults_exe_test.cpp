// modhost.exe (under wine here) on the faulty DLLs of contract_faults/: the loading in a new
// program, the export directory of a PE file, the import table's allocation counting and a
// thread of the system's own, as the Windows host meets them.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "CommandLineQuoting.h"

namespace audio_modules {
namespace {

namespace fs = std::filesystem;

// A path of the build as a Windows user spells it (wine shows the Unix root as Z:).
std::wstring windowsPath(const std::string& unixPath) {
    std::wstring path = L"Z:";
    for (const char c : unixPath) path += c == '/' ? L'\\' : static_cast<wchar_t>(c);
    return path;
}

std::wstring library(const std::string& name) {
    return windowsPath(CONTRACT_FAULTS_DIR "/" + name + ".dll");
}

// Runs modhost.exe and answers what it wrote on standard output, and its exit code.
std::string modhost(const std::vector<std::wstring>& arguments, DWORD& code) {
    std::wstring line = os::quotedArgument(windowsPath(MODHOST_PATH));
    for (const std::wstring& argument : arguments) line += L" " + os::quotedArgument(argument);
    const fs::path out = fs::path(CONTRACT_FAULTS_DIR) / "contract_faults_exe_test.txt";
    SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE outFile = CreateFileW(out.wstring().c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherited,
                                 CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = outFile;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process{};
    code = 255;
    if (CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                       &process)) {
        WaitForSingleObject(process.hProcess, INFINITE);
        GetExitCodeProcess(process.hProcess, &code);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    } else {
        ADD_FAILURE() << "cannot start " << MODHOST_PATH << ": error " << GetLastError();
    }
    CloseHandle(outFile);
    std::ifstream file(out, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Each library's lines of one run, by the library's name.
std::map<std::string, std::string> sections(const std::string& output) {
    std::map<std::string, std::string> found;
    std::istringstream lines(output);
    std::string name;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("validating ", 0) == 0) {
            const size_t end = line.rfind(".dll");
            const size_t start = line.find_last_of("\\/", end) + 1;
            name = end == std::string::npos ? "" : line.substr(start, end - start);
        }
        found[name] += line + "\n";
    }
    return found;
}

// One run over every faulty DLL, each failing the check named for it and nothing else, and
// the valid one with a pin of each datatype of the event-list frame passing.
TEST(ContractFaultsExe, EveryFaultyDllFailsItsCheck) {
    const std::pair<const char*, const char*> cases[] = {
        {"module_load_crash", "FAIL  cannot load "},
        {"event_load_crash", "FAIL  cannot load "},
        {"module_load_exit",
         "the check's process ended with exit code 0 while loading the library"},
        {"module_load_hang",
         "hung: not finished within 3 s (--timeout); stuck in loading the "
         "library"},
        {"module_foreign_thread",
         "FAIL  callbacks only on the calling thread: the module called the host from a thread "
         "of its own"},
        {"event_foreign_thread", "FAIL  callbacks only on the calling thread: "},
        {"module_extra_export",
         "FAIL  exactly the frame's exports: the library exports faultHelperReset, "
         "faultHelperVersion beside its frame's getModuleProperties and makeModule"},
        {"event_extra_export",
         "FAIL  exactly the frame's exports: the library exports faultHelperReset, "
         "faultHelperVersion beside its frame's main"},
        {"module_event_allocates",
         "FAIL  no heap allocation in events: 1 heap allocation in the event for pin 0"},
        {"module_escapes_in_pin_name",
         "FAIL  texts bounded and printable: pin 1's name holds byte 0x1B at 3"},
    };
    std::vector<std::wstring> arguments = {L"validate"};
    for (const auto& [name, why] : cases) arguments.push_back(library(name));
    arguments.push_back(library("event_valid_datatypes"));
    arguments.push_back(library("module_prints"));
    for (const wchar_t* word :
         {L"--only", L"pin-list,texts,exports,callback-thread,event-allocations", L"--sample-rates",
          L"44100", L"--timeout", L"3", L"-j", L"8"}) {
        arguments.push_back(word);
    }
    DWORD code = 0;
    const std::string output = modhost(arguments, code);
    EXPECT_EQ(code, 2u);
    std::map<std::string, std::string> found = sections(output);
    for (const auto& [name, why] : cases) {
        SCOPED_TRACE(name);
        const std::string& lines = found[name];
        EXPECT_NE(lines.find(why), std::string::npos) << output;
        const bool loads = lines.find("FAIL  cannot load") == std::string::npos;
        EXPECT_EQ(lines.find(loads ? "FAIL  1 of 5 checks\n" : "PASS"),
                  loads ? lines.size() - 20 : std::string::npos)
            << lines;
    }
    EXPECT_NE(found["event_valid_datatypes"].find("PASS  all 5 checks"), std::string::npos)
        << output;
    // What a module prints reaches neither the screen nor the report's channel.
    EXPECT_NE(found["module_prints"].find("PASS  all 5 checks"), std::string::npos) << output;
    EXPECT_EQ(output.find('\x1b'), std::string::npos) << output;
}

}  // namespace
}  // namespace audio_modules
