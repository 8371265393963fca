// How modhost finds modules named by name: --modules, then MODHOST_MODULES, then the installed
// modules, then the build's; what `modhost list` shows of that path; and `modhost --version`.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "FolderTest.h"
#include "ModulePaths.h"
#include "RunCommand.h"

namespace audio_modules {

namespace fs = std::filesystem;

namespace {

// Runs the modhost program as a child command over a temporary folder of module libraries and
// compares its exit code and printed text with what the search order should give. SetUp fills
// "first" and "second" with copies from the build and leaves "option" empty, so the path modhost
// reports tells which folder it took a module from. The tests choose MODHOST_MODULES and the
// arguments through run(), and write the expected paths with path() and buildModules().
class ModulePathTest : public FolderTest {
protected:
    ModulePathTest() : FolderTest("module-path-test") {}

    void SetUp() override {
        FolderTest::SetUp();
        // A fatal GoogleTest failure only returns from the function it happens in, so one in the
        // base's SetUp would otherwise let the copying go on without a usable folder.
        if (HasFatalFailure()) return;
        for (const char* name : {"option", "first", "second"}) fs::create_directory(folder / name);
        // A player that shadows the build's, a distortion under a name of its own, and a file
        // that only looks like a module.
        fs::copy_file(modulePath("wave_player"), folder / "second" / "wave_player.so");
        // The new file name differs from the module's own, KV_Mellowclip, so a lookup of "crunch"
        // can succeed only by file name.
        fs::copy_file(modulePath("soft_distortion"), folder / "first" / "crunch.so");
        std::ofstream(folder / "first" / "notes.so") << "not a library\n";
    }

    // modhost with MODHOST_MODULES set to `modules` (unset when empty) and these arguments.
    Result run(const std::string& modules, const std::string& arguments) {
        // Unsetting the variable, not just leaving it alone, keeps a MODHOST_MODULES from the
        // developer's own shell out of the search.
        const std::string environment = modules.empty()
                                            ? "env -u MODHOST_MODULES "
                                            : "env MODHOST_MODULES=" + quoted(modules) + " ";
        return runCommand(environment + MODHOST_PATH + " " + arguments, folder);
    }
    std::string path(const std::string& relative) const { return (folder / relative).string(); }
    // The path is normalised as text alone, so "." and ".." steps vanish and the string can be
    // compared with what modhost prints.
    std::string buildModules() const {
        return fs::path(modulePath("wave_player")).parent_path().lexically_normal().string();
    }
};

TEST_F(ModulePathTest, VersionNamesTheReleaseAndTheLicence) {
    const Result result = run("", "--version");
    EXPECT_EQ(result.code, 0) << result.err;
    // rfind from position 0 can match only at the very start, so this is a prefix test. The
    // newline ends the version, or 1.2 would also pass for 1.2.3.
    EXPECT_EQ(result.out.rfind("modhost " MODHOST_VERSION "\n", 0), 0u) << result.out;
    EXPECT_NE(result.out.find("MIT License"), std::string::npos) << result.out;
}

TEST_F(ModulePathTest, NameIsLookedUpInPathOrder) {
    const std::string both = path("first") + ":" + path("second");
    // modhost <before> info <after>, with MODHOST_MODULES set to `modules`.
    struct Case {
        std::string modules, before, after, found;
    } cases[] = {
        {"", "", "wave_player", buildModules() + "/wave_player.so"},
        {both, "", "wave_player", path("second/wave_player.so")},
        {both, "", "crunch", path("first/crunch.so")},
        {path("second"), "--modules " + path("first"), "crunch", path("first/crunch.so")},
        {"", "--modules " + path("option") + " --modules " + path("second"), "wave_player",
         path("second/wave_player.so")},
        {"", "", "--modules " + path("first") + " crunch", path("first/crunch.so")},
    };
    // The build has a wave_player.so too, so finding the copy in "second" proves that folder comes
    // earlier. "crunch" exists only in "first", so its cases show that the folder is searched,
    // with --modules standing before or after the command.
    for (const Case& c : cases) {
        const Result result = run(c.modules, c.before + " info " + c.after);
        EXPECT_EQ(result.code, 0) << c.after << ": " << result.err;
        EXPECT_EQ(result.out.rfind("library     " + c.found + "\n", 0), 0u) << result.out;
    }
}

TEST_F(ModulePathTest, MissingNameSaysWhereItLooked) {
    const Result result = run(path("first"), "--modules " + path("option") + " info nowhere");
    EXPECT_EQ(result.code, 2);
    // The text ends in a comma, so at least one more folder must follow the two given here.
    EXPECT_NE(result.err.find("no module nowhere (nowhere.so) in " + path("option") + ", " +
                              path("first") + ", "),
              std::string::npos)
        << result.err;
    // Looked for separately, because the installed modules' folder may be named in between.
    EXPECT_NE(result.err.find(buildModules()), std::string::npos) << result.err;
}

TEST_F(ModulePathTest, ListShowsThePathAndEachModulesFrameAndName) {
    const Result result =
        run(path("first") + ":" + path("second"), "--modules " + path("option") + " list");
    ASSERT_EQ(result.code, 0) << result.err;
    const std::string folders = "module path, searched in this order:\n  " + path("option") +
                                "\n  " + path("first") + "\n  " + path("second") + "\n";
    EXPECT_EQ(result.out.rfind(folders, 0), 0u) << result.out;
    // Entries follow the path's folder order, and names are sorted within a folder. Only the
    // second wave_player is marked hidden, since the first is the one a lookup by name would take.
    const std::string entries[] = {
        "  crunch           module  KV_Mellowclip  \"korvath KV_Mellowclip 1.2+\"\n    " +
            path("first/crunch.so") + "\n",
        "  notes            not a module library: ",
        "  wave_player      module  KV_Reelcaster2+  \"korvath Reelcaster2+ module \"\n    " +
            path("second/wave_player.so") + "\n",
        "  band_equalizer   event list  M-PentaEq5  \"Morvekthane Penta EQ 5\"\n    " +
            buildModules() + "/band_equalizer.so\n",
        "  wave_player      module  KV_Reelcaster2+  \"korvath Reelcaster2+ module \"\n    " +
            buildModules() + "/wave_player.so  (hidden by the one above of that name)\n",
    };
    // Without this heading position is npos, and then no entry can be found either.
    size_t position = result.out.find("modules:\n");
    for (const std::string& entry : entries) {
        const size_t found = result.out.find(entry, position);
        EXPECT_NE(found, std::string::npos) << entry << "\nin\n" << result.out;
        // Moving forward only on a match makes the order count while allowing other modules in
        // between. After a miss the position stays, so the later entries are still checked.
        if (found != std::string::npos) position = found;
    }
}

}  // namespace

}  // namespace audio_modules
