#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <random>

#include "Checks.h"
#include "Commands.h"
#include "Errors.h"
#include "Fixtures.h"
#include "Isolation.h"
#include "ModuleLookup.h"
#include "Report.h"
#include "System.h"

namespace audio_modules {

namespace {

struct ValidateOptions {
    std::vector<std::string> modules;
    unsigned seed = 0;
    double timeout = 30.0;  // seconds a check may run before it fails as hung
    bool list = false;
    std::vector<std::string> only;  // check names; empty: all
    std::vector<std::string> skip;
    bool json = false;
    std::vector<int> sampleRates = {44100, 48000, 96000};
    std::vector<int32_t> blockSizes = {512};
    int repeat = 1;  // runs, with the seed counting up from --seed

    // A hidden option naming the fixture file: this process is a check's child (on systems
    // that start a new program for it), and runs the one check --only names.
    static constexpr const char* ChildOption = "--check-in-child";
    std::string childFixture;
};

bool chosen(const ValidateOptions& options, const std::string& name) {
    auto named = [&](const std::vector<std::string>& names) {
        return std::find(names.begin(), names.end(), name) != names.end();
    };
    return (options.only.empty() || named(options.only)) && !named(options.skip);
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// What leads a new process of modhost to one check (runCheckInChild).
std::vector<std::string> childArguments(const std::string& library, const Check& check,
                                        const Context& context) {
    return {"validate",
            library,
            "--only",
            check.name,
            "--seed",
            std::to_string(context.seed),
            "--sample-rates",
            std::to_string(context.rate),
            "--block-sizes",
            std::to_string(context.blockSize),
            ValidateOptions::ChildOption,
            context.fixture};
}

// One check in a child process, reported; returns whether it passed.
bool runCheck(const Check& check, const Context& context, double timeout, Report& report) {
    const auto start = std::chrono::steady_clock::now();
    const Outcome outcome =
        isolated([&] { return check.run(context); },
                 childArguments(context.library.path(), check, context), timeout);
    report.add({&check, context.seed, context.rate, context.blockSize, outcome, secondsSince(start),
                false});
    return outcome.passed;
}

// Every chosen check of one module; returns whether all passed.
bool validateModule(const std::string& module, const ModuleFinder& modules,
                    const ValidateOptions& options, const Fixtures& fixtures, Report& report) {
    std::unique_ptr<ModuleLibrary> library;
    try {
        library = modules.load(module);
    } catch (const Failure& error) {
        report.beginModule(module);
        report.unloadable(error.what());
        return report.endModule();
    }
    report.beginModule(library->path());
    bool callable = true;
    if (chosen(options, RecordEntriesCheck.name)) {
        const Context first{*library, fixtures.wave(), options.seed, options.sampleRates.front(),
                            options.blockSizes.front()};
        callable = runCheck(RecordEntriesCheck, first, options.timeout, report);
    }
    for (int repeat = 0; repeat < options.repeat; ++repeat) {
        const unsigned seed = options.seed + static_cast<unsigned>(repeat);
        for (const int rate : options.sampleRates) {
            for (const int32_t blockSize : options.blockSizes) {
                report.beginSetting(seed, rate, blockSize);
                const Context context{*library, fixtures.wave(), seed, rate, blockSize};
                for (const Check& check : callableChecks()) {
                    if (!chosen(options, check.name)) continue;
                    if (callable) {
                        runCheck(check, context, options.timeout, report);
                    } else {
                        report.add({&check, seed, rate, blockSize, Outcome{}, 0.0, true});
                    }
                }
            }
        }
    }
    return report.endModule();
}

// The child's side of isolated() where the system starts a new process: one check of one
// module, its detail on standard output, its verdict as the exit code.
int runCheckInChild(const ValidateOptions& options, const ModuleFinder& modules) {
    os::prepareChild();
    const Check* check = options.only.size() == 1 ? findCheck(options.only[0]) : nullptr;
    if (check == nullptr || options.modules.size() != 1) {
        throw UsageError(std::string(ValidateOptions::ChildOption) +
                         " runs one check of one module");
    }
    Outcome outcome;
    try {
        const std::unique_ptr<ModuleLibrary> library = modules.load(options.modules[0]);
        const Context context{*library, options.childFixture, options.seed,
                              options.sampleRates.front(), options.blockSizes.front()};
        outcome = check->run(context);
    } catch (const std::exception& error) {
        outcome.fail(error.what());
    }
    std::fwrite(outcome.detail.data(), 1, outcome.detail.size(), stdout);
    std::fflush(stdout);
    return outcome.passed ? 0 : 1;
}

int runValidate(const ValidateOptions& options, const ModuleFinder& modules) {
    if (!options.childFixture.empty()) return runCheckInChild(options, modules);
    if (options.list) {
        std::printf("%-16s %s\n", RecordEntriesCheck.name, RecordEntriesCheck.title);
        for (const Check& check : callableChecks())
            std::printf("%-16s %s\n", check.name, check.title);
        return 0;
    }
    if (options.modules.empty()) throw UsageError("no module given; --list shows the checks");
    for (const std::vector<std::string>* names : {&options.only, &options.skip}) {
        for (const std::string& name : *names) {
            if (findCheck(name) == nullptr) {
                throw UsageError("no check is named \"" + name + "\"; --list shows their names");
            }
        }
    }
    const bool any = chosen(options, RecordEntriesCheck.name) ||
                     std::any_of(callableChecks().begin(), callableChecks().end(),
                                 [&](const Check& check) { return chosen(options, check.name); });
    if (!any) throw UsageError("--only and --skip leave no check to run");
    if (options.sampleRates.empty() || options.blockSizes.empty()) {
        throw UsageError("--sample-rates and --block-sizes need at least one value each");
    }
    const Fixtures fixtures;
    Report report({options.json, options.seed, options.repeat > 1}, stdout);
    bool passed = true;
    for (const std::string& module : options.modules) {
        passed = validateModule(module, modules, options, fixtures, report) && passed;
    }
    report.end();
    return passed ? 0 : 2;
}

}  // namespace

Command addValidateCommand(CLI::App& app) {
    auto validation = std::make_shared<ValidateOptions>();
    validation->seed = std::random_device{}();
    CLI::App* validate = app.add_subcommand("validate", "run the conformance and stress checks");
    validate->add_option("modules", validation->modules,
                         "modules' names or library paths, each validated in turn");
    validate->add_option("--seed", validation->seed,
                         "seed of the random choices, to repeat a run (default: a random one)");
    validate
        ->add_option("--timeout", validation->timeout,
                     "seconds a check may take before it fails as hung")
        ->check(CLI::PositiveNumber)
        ->capture_default_str();
    validate->add_flag("--list", validation->list, "list the checks' names and what they check");
    validate
        ->add_option("--only", validation->only, "run only these checks (names, commas between)")
        ->delimiter(',')
        ->allow_extra_args(false);
    validate->add_option("--skip", validation->skip, "skip these checks (names, commas between)")
        ->delimiter(',')
        ->allow_extra_args(false);
    validate->add_flag("--json", validation->json,
                       "one JSON document on stdout: per check its name, result, detail, time");
    validate
        ->add_option("--sample-rates", validation->sampleRates,
                     "sample rates to run the checks at (commas between)")
        ->delimiter(',')
        ->allow_extra_args(false)
        ->check(CLI::Range(1000, 768000))
        ->capture_default_str();
    validate
        ->add_option("--block-sizes", validation->blockSizes,
                     "block sizes to run the checks at (commas between)")
        ->delimiter(',')
        ->allow_extra_args(false)
        ->check(CLI::Range(1, 65536))
        ->capture_default_str();
    validate
        ->add_option("--repeat", validation->repeat,
                     "runs of the checks, the seed one higher each time")
        ->check(CLI::Range(1, 1000000))
        ->capture_default_str();

    validate->add_option(ValidateOptions::ChildOption, validation->childFixture)->group("");
    return {validate, [validation](const ModuleFinder& modules, Diagnostics&) {
                return runValidate(*validation, modules);
            }};
}

}  // namespace audio_modules
