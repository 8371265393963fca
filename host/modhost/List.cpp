/*
 * Prints the folders of the module path in search order, then every module library found in them
 * with its frame, identifier and name. Each library is identified through identifyInChild under a
 * time limit, and one that fails is listed with the reason. The same command has a second mode,
 * chosen by an option left out of the help, which passes a single library to identifyForParent
 * instead of listing anything.
 */
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>

#include "Commands.h"
#include "Errors.h"
#include "ModuleIdentity.h"
#include "ModuleLookup.h"
#include "ModulePaths.h"
#include "System.h"

namespace audio_modules {

namespace fs = std::filesystem;

namespace {

// Every frame other than Module is shown as an event list.
const char* shortFrameName(ModuleFrame frame) {
    return frame == ModuleFrame::Module ? "module" : "event list";
}

// The module libraries in one folder, by file name.
std::vector<std::string> librariesIn(const std::string& folder) {
    std::vector<std::string> libraries;
    std::error_code error;
    // With an error code, a folder that is missing or cannot be opened gives an empty range
    // instead of an exception, so it simply contributes no libraries.
    for (const fs::directory_entry& entry : fs::directory_iterator(os::filePath(folder), error)) {
        const std::string file = os::fileName(entry.path().filename());
        const std::string stem = os::fileName(entry.path().stem());
        // A file counts only if its name is exactly what moduleFileName makes of its own stem,
        // which leaves out other files, such as those with another suffix.
        if (entry.is_regular_file() && file == moduleFileName(stem)) {
            libraries.push_back(os::fileName(entry.path()));
        }
    }
    // Directory iteration has no defined order; sorting keeps the output the same from run to run.
    std::sort(libraries.begin(), libraries.end());
    return libraries;
}

int runList(const ModuleFinder& modules, double timeout) {
    const std::vector<std::string> folders = modules.folders();
    std::printf("module path, searched in this order:\n");
    for (const std::string& folder : folders) {
        std::error_code ignored;
        std::printf("  %s%s\n", folder.c_str(),
                    fs::is_directory(os::filePath(folder), ignored) ? "" : "  (no such folder)");
    }
    std::printf("modules:\n");
    std::set<std::string> found;
    for (const std::string& folder : folders) {
        for (const std::string& file : librariesIn(folder)) {
            const std::string name = os::fileName(os::filePath(file).stem());
            // Folders are visited in search order, so the first library of a name is the one
            // listed as usable. If two folders both hold wave_player, the second is still
            // identified and printed, but marked as hidden.
            const bool hidden = !found.insert(name).second;
            std::string description;
            // Caught for each library, so that one that crashes or hangs costs its own line and
            // not the rest of the list.
            try {
                const LibraryIdentity identified = identifyInChild(file, timeout);
                description = std::string(shortFrameName(identified.frame)) + "  " +
                              identified.identity.identifier + "  \"" + identified.identity.name +
                              "\"";
            } catch (const IdentityError& failure) {
                description = failure.what();
            }
            std::printf("  %-16s %s\n    %s%s\n", name.c_str(), description.c_str(), file.c_str(),
                        hidden ? "  (hidden by the one above of that name)" : "");
        }
    }
    if (found.empty()) std::printf("  none\n");
    return 0;
}

}  // namespace

Command addListCommand(CLI::App& app) {
    struct Parsed {
        std::string child;
        double timeout = IdentifyTimeout;
    };
    auto parsed = std::make_shared<Parsed>();
    CLI::App* list = app.add_subcommand("list", "show the module path and the modules on it");
    list->add_option("--timeout", parsed->timeout, TimeoutHelp)
        ->check(secondsAboveZero("the seconds to wait", "5"))
        ->capture_default_str();
    // An empty group hides the option from the help text.
    list->add_option(IdentifyChildOption, parsed->child)->group("");
    // A non-empty child path selects the second mode, and the result of identifyForParent becomes
    // the command's result. The module finder is not used then.
    return {list, [parsed](const ModuleFinder& modules, Diagnostics&) {
                return parsed->child.empty() ? runList(modules, parsed->timeout)
                                             : identifyForParent(parsed->child);
            }};
}

}  // namespace audio_modules
