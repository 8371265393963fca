/*
 * Turns a module's name or path into a loaded library, and finds out who a library says it is.
 * Lookup goes through the search folders in order, and a missing or unloadable module ends in a
 * Failure. Identification runs the library's code in a child process, so a crash or hang there
 * becomes an IdentityError in the parent. The child side, identify, answers with an exit code and
 * a report of bytes, which identifyInChild checks and parseIdentity splits.
 */
#include "ModuleLookup.h"

#include <cstdio>
#include <filesystem>

#include "Errors.h"
#include "ModulePaths.h"
#include "System.h"

namespace audio_modules {

namespace fs = std::filesystem;

namespace {

std::string joined(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& word : words) text += (text.empty() ? "" : ", ") + word;
    return text;
}

}  // namespace

// Normalising is lexical and never touches the disk: "a/./b/../c" becomes "a/c".
std::vector<std::string> ModuleFinder::folders() const {
    std::vector<std::string> folders;
    for (const std::string& folder : moduleSearchPath(commandLineFolders_)) {
        folders.push_back(os::fileName(os::filePath(folder).lexically_normal()));
    }
    return folders;
}

std::string ModuleFinder::find(const std::string& name) const {
    for (const std::string& folder : folders()) {
        const fs::path candidate = os::filePath(folder) / moduleFileName(name);
        std::error_code ignored;
        // The first folder with a match wins, and a directory of that name is passed over. With
        // the error code, a folder that can't be read counts as no match instead of throwing.
        if (fs::is_regular_file(candidate, ignored)) return os::fileName(candidate);
    }
    return "";
}

std::unique_ptr<ModuleLibrary> ModuleFinder::load(const std::string& nameOrPath) const {
    const std::string path = locate(nameOrPath);
    std::string error;
    std::unique_ptr<ModuleLibrary> library = ModuleLibrary::open(path, error);
    if (library == nullptr) throw Failure("cannot load " + path + ": " + error);
    return library;
}

std::string ModuleFinder::locate(const std::string& nameOrPath) const {
    std::string path = nameOrPath;
    // A path is taken as it stands; only a bare name is searched for.
    if (!isLibraryPath(nameOrPath)) {
        path = find(nameOrPath);
        if (path.empty()) {
            throw Failure("no module " + nameOrPath + " (" + moduleFileName(nameOrPath) + ") in " +
                          joined(folders()) + "; modhost list shows the modules it finds");
        }
    }
    std::error_code ignored;
    if (!fs::exists(os::filePath(path), ignored))
        throw Failure("cannot load " + path + ": no such file");
    return path;
}

// Only the last extension goes: "dir/a.b.so" gives "a.b".
std::string moduleLabel(const std::string& nameOrPath) {
    return os::fileName(os::filePath(nameOrPath).stem());
}

namespace {

// The child's exit codes, and its answer: the frame's number, then the identifier, the name
// and the about text, each ended by a zero byte; or the reason it has none.
enum ChildVerdict { Identified = 0, NoIdentity = 3, NotALibrary = 4 };

int identify(const std::string& path, std::string& report) {
    std::string error;
    const std::unique_ptr<ModuleLibrary> library = ModuleLibrary::open(path, error);
    if (library == nullptr) {
        report = error;
        return NotALibrary;
    }
    try {
        const ModuleIdentity identity = identifyModule(*library);
        report = std::to_string(static_cast<int>(library->frame()));
        for (const std::string* text : {&identity.identifier, &identity.name, &identity.about}) {
            // The character '\0' adds a real zero byte, where the literal "\0" would add nothing.
            // It goes before each text, so the frame's number is closed off first.
            report += '\0' + *text;
        }
        return Identified;
    } catch (const IdentityError& failure) {
        report = failure.what();
        return NoIdentity;
    }
}

LibraryIdentity parseIdentity(const std::string& report) {
    // Starting with one field keeps fields[0] valid even for an empty report. Empty texts still
    // get their field, so the later ones keep their places.
    std::vector<std::string> fields(1);
    for (char c : report) {
        if (c == '\0') {
            fields.emplace_back();
        } else {
            fields.back() += c;
        }
    }
    LibraryIdentity identified;
    identified.frame = fields[0] == "1" ? ModuleFrame::EventList : ModuleFrame::Module;
    if (fields.size() > 1) identified.identity.identifier = fields[1];
    if (fields.size() > 2) identified.identity.name = fields[2];
    if (fields.size() > 3) identified.identity.about = fields[3];
    return identified;
}

}  // namespace

LibraryIdentity identifyInChild(const std::string& path, double timeout) {
    const os::ChildEnd end =
        os::runInChild([&](std::string& report) { return identify(path, report); },
                       {"list", IdentifyChildOption, path}, timeout);
    char seconds[32];
    // %g drops trailing zeros: 10.0 reads "10" and 2.5 reads "2.5".
    std::snprintf(seconds, sizeof seconds, "%g", timeout);
    switch (end.kind) {
        case os::ChildEnd::Kind::Hung:
            throw IdentityError(path + " did not answer within " + seconds +
                                " s when loaded and asked who it is; its loading or its "
                                "identification may never return");
        case os::ChildEnd::Kind::Crashed:
            throw IdentityError(path + " crashed when loaded and asked who it is (" + end.crash +
                                ")");
        case os::ChildEnd::Kind::Exited:
            break;
    }
    switch (end.exitCode) {
        case Identified:
            // Success always reports at least the frame's number, so code 0 with an empty report
            // did not come from identify; a library calling exit(0) as it loads would look like
            // this. It falls through to the last throw.
            if (!end.report.empty()) return parseIdentity(end.report);
            break;
        case NotALibrary:
            throw IdentityError("not a module library: " + end.report);
        case NoIdentity:
            throw IdentityError(end.report);
    }
    throw IdentityError(path + " ended the process that asked who it is (exit code " +
                        std::to_string(end.exitCode) + ")");
}

int identifyForParent(const std::string& path) {
    os::prepareChild();
    std::string report;
    const int verdict = identify(path, report);
    // Written by size, since the report holds zero bytes that would cut a C string short.
    std::fwrite(report.data(), 1, report.size(), stdout);
    std::fflush(stdout);
    return verdict;
}

}  // namespace audio_modules
