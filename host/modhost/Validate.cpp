#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <tuple>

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
    std::vector<double> sampleRates = {44100, 48000, 96000};  // Hz, fractions too
    std::vector<int32_t> blockSizes = {512};
    int repeat = 1;          // runs, with the seed counting up from --seed
    unsigned jobs = 1;       // checks run at once, each in its own process
    std::string onlyFailed;  // an earlier run's --json report, whose failures run again

    // The bounds of the cost and runaway checks, handed to them in their Context.
    double maxLoad = DefaultMaxLoad;
    double maxGain = DefaultMaxGain;

    // A hidden option naming the fixture file: this process is a check's child (on systems
    // that start a new program for it), and runs the one check --only names.
    static constexpr const char* ChildOption = "--check-in-child";
    std::string childFixture;
    std::string childTrace;  // TraceOption's value
};

// The child's first step for every module: its library loaded in a process of its own, the
// path it was found at as the detail.
constexpr const char* LoadStep = "load";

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
std::vector<std::string> childArguments(const std::string& library, const std::string& check,
                                        unsigned seed, double rate, int32_t blockSize,
                                        const std::string& fixture) {
    return {"validate",
            library,
            "--only",
            check,
            "--seed",
            std::to_string(seed),
            "--sample-rates",
            rateText(rate),
            "--block-sizes",
            std::to_string(blockSize),
            ValidateOptions::ChildOption,
            fixture};
}

// A number as a command line gives it back exactly.
std::string number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

// The checks' bounds from the command line, for a child that is a new program.
std::vector<std::string> withBounds(std::vector<std::string> arguments,
                                    const ValidateOptions& options) {
    for (const std::string& word : {std::string("--max-load"), number(options.maxLoad),
                                    std::string("--max-gain"), number(options.maxGain)}) {
        arguments.push_back(word);
    }
    return arguments;
}

// The library loaded in the child, with the loading told apart from the calls after it.
std::unique_ptr<ModuleLibrary> loadInChild(const ModuleFinder& modules, const std::string& module) {
    const LoadingLibrary loading;
    return modules.load(module);
}

// What runs at one seed, rate and block size.
struct Setting {
    unsigned seed;
    double rate;
    int32_t blockSize;
    std::vector<const Check*> checks;
};

// What runs for one module: the record's check first, when chosen, then every setting.
struct ModulePlan {
    std::string module;  // as the command line or the earlier report names it
    bool recordEntries = false;
    Setting first{};  // where the record's check runs
    std::vector<Setting> settings;
};

// One step of a run: loading a module, or one check of it at one setting.
struct Job {
    size_t plan;
    const Check* check;  // null: the loading
    unsigned seed;
    double rate;
    int32_t blockSize;
    CheckRun result{};
    bool done = false;
};

// The sanitizers' runtimes cannot start a child from one thread while others run: the child
// may inherit their allocator's lock held, or may not start threads. There the jobs run one
// at a time, which prints the same.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool ChildrenFromThreads = false;
#else
constexpr bool ChildrenFromThreads = true;
#endif

// Runs the jobs of a run, on `jobs` threads or on the caller's, each in a child process;
// a job waits for its module's loading and record check.
class Runner {
public:
    Runner(const ValidateOptions& options, const ModuleFinder& modules, const Fixtures& fixtures,
           const std::vector<ModulePlan>& plans)
        : options_(options), modules_(modules), fixtures_(fixtures), plans_(plans) {
        for (size_t p = 0; p < plans.size(); ++p) {
            const Setting& first = plans[p].first;
            jobs_.push_back({p, nullptr, first.seed, first.rate, first.blockSize});
            if (plans[p].recordEntries) {
                jobs_.push_back({p, &RecordEntriesCheck, first.seed, first.rate, first.blockSize});
            }
            for (const Setting& setting : plans[p].settings) {
                for (const Check* check : setting.checks) {
                    jobs_.push_back({p, check, setting.seed, setting.rate, setting.blockSize});
                }
            }
        }
        const unsigned threads = std::min<size_t>(options.jobs, jobs_.size());
        if (threads > 1 && ChildrenFromThreads) {
            for (unsigned i = 0; i < threads; ++i) workers_.emplace_back([this] { work(); });
        }
    }
    ~Runner() {
        next_ = jobs_.size();
        for (std::thread& worker : workers_) worker.join();
    }
    Runner(const Runner&) = delete;
    Runner& operator=(const Runner&) = delete;

    size_t size() const { return jobs_.size(); }
    // Job i, once it is done.
    const Job& job(size_t i) {
        if (workers_.empty()) {
            run(jobs_[i]);
            return jobs_[i];
        }
        std::unique_lock<std::mutex> hold(lock_);
        finished_.wait(hold, [&] { return jobs_[i].done; });
        return jobs_[i];
    }

private:
    void work() {
        for (size_t i = next_++; i < jobs_.size(); i = next_++) run(jobs_[i]);
    }
    // The job of plan p done before the others: its loading, or its record check.
    const Job& prerequisite(size_t plan, const Check* check) {
        std::unique_lock<std::mutex> hold(lock_);
        auto found = std::find_if(jobs_.begin(), jobs_.end(), [&](const Job& job) {
            return job.plan == plan && job.check == check;
        });
        finished_.wait(hold, [&] { return found->done; });
        return *found;
    }
    void run(Job& job) {
        const ModulePlan& plan = plans_[job.plan];
        const auto start = std::chrono::steady_clock::now();
        Outcome outcome;
        bool skipped = false;
        // On a worker thread nothing may escape: a child that cannot start fails its job.
        try {
            if (job.check == nullptr) {
                outcome = isolated(
                    [&] {
                        Outcome loaded;
                        loaded.detail = loadInChild(modules_, plan.module)->path();
                        return loaded;
                    },
                    childArguments(plan.module, LoadStep, job.seed, job.rate, job.blockSize,
                                   fixtures_.wave()),
                    options_.timeout);
            } else {
                const Job& loading = prerequisite(job.plan, nullptr);
                skipped = !loading.result.outcome.passed;
                if (!skipped && plan.recordEntries && job.check != &RecordEntriesCheck) {
                    skipped = !prerequisite(job.plan, &RecordEntriesCheck).result.outcome.passed;
                }
                if (!skipped) {
                    const std::string& path = loading.result.outcome.detail;
                    const Check& check = *job.check;
                    outcome = isolated(
                        [&] {
                            const std::unique_ptr<ModuleLibrary> library =
                                loadInChild(modules_, path);
                            const Context context{
                                *library,      fixtures_.wave(), job.seed,        job.rate,
                                job.blockSize, options_.maxLoad, options_.maxGain};
                            return check.run(context);
                        },
                        withBounds(childArguments(path, check.name, job.seed, job.rate,
                                                  job.blockSize, fixtures_.wave()),
                                   options_),
                        options_.timeout);
                }
            }
        } catch (const std::exception& error) {
            outcome.fail(error.what());
        }
        std::lock_guard<std::mutex> hold(lock_);
        job.result = {job.check,           job.seed, job.rate, job.blockSize, outcome,
                      secondsSince(start), skipped};
        job.done = true;
        finished_.notify_all();
    }

    const ValidateOptions& options_;
    const ModuleFinder& modules_;
    const Fixtures& fixtures_;
    const std::vector<ModulePlan>& plans_;
    std::vector<Job> jobs_;
    std::atomic<size_t> next_{0};
    std::mutex lock_;
    std::condition_variable finished_;
    std::vector<std::thread> workers_;
};

// The chosen checks at every seed, rate and block size the command line names.
std::vector<Setting> everySetting(const ValidateOptions& options) {
    std::vector<const Check*> checks;
    for (const Check& check : callableChecks()) {
        if (chosen(options, check.name)) checks.push_back(&check);
    }
    std::vector<Setting> settings;
    for (int repeat = 0; repeat < options.repeat; ++repeat) {
        const unsigned seed = options.seed + static_cast<unsigned>(repeat);
        for (const double rate : options.sampleRates) {
            for (const int32_t blockSize : options.blockSizes) {
                if (!checks.empty()) settings.push_back({seed, rate, blockSize, checks});
            }
        }
    }
    return settings;
}

std::vector<ModulePlan> commandLinePlans(const ValidateOptions& options) {
    std::vector<ModulePlan> plans;
    for (const std::string& module : options.modules) {
        ModulePlan plan;
        plan.module = module;
        plan.recordEntries = chosen(options, RecordEntriesCheck.name);
        plan.first = {options.seed, options.sampleRates.front(), options.blockSizes.front(), {}};
        plan.settings = everySetting(options);
        plans.push_back(plan);
    }
    return plans;
}

// The failures of an earlier report, each at its own seed, rate and block size; a module
// that did not load runs whole again, at the command line's settings.
std::vector<ModulePlan> failedPlans(const ValidateOptions& options) {
    std::ifstream file(os::filePath(options.onlyFailed), std::ios::binary);
    if (!file) throw Failure("cannot read " + options.onlyFailed);
    const std::string json{std::istreambuf_iterator<char>(file), {}};
    std::vector<FailedRun> failed;
    try {
        failed = failedRuns(json);
    } catch (const std::runtime_error& error) {
        throw Failure(options.onlyFailed + ": " + error.what());
    }
    std::vector<ModulePlan> plans;
    for (const FailedRun& run : failed) {
        if (plans.empty() || plans.back().module != run.module) {
            plans.push_back(
                {run.module,
                 false,
                 {options.seed, options.sampleRates.front(), options.blockSizes.front(), {}},
                 {}});
        }
        ModulePlan& plan = plans.back();
        const Check* check = run.check.empty() ? nullptr : findCheck(run.check);
        if (run.check.empty()) {
            plan.recordEntries = chosen(options, RecordEntriesCheck.name);
            plan.settings = everySetting(options);
        } else if (check == nullptr) {
            throw Failure(options.onlyFailed + " names a check \"" + run.check +
                          "\" this modhost does not have");
        } else if (!chosen(options, check->name)) {
            continue;
        } else if (check == &RecordEntriesCheck) {
            plan.recordEntries = true;
            plan.first = {run.seed, run.rate, run.blockSize, {}};
        } else {
            Setting* setting = plan.settings.empty() ? nullptr : &plan.settings.back();
            if (setting == nullptr || setting->seed != run.seed || setting->rate != run.rate ||
                setting->blockSize != run.blockSize) {
                plan.settings.push_back({run.seed, run.rate, run.blockSize, {}});
                setting = &plan.settings.back();
            }
            setting->checks.push_back(check);
        }
    }
    return plans;
}

// Every job of the run reported in order, as each is done; returns whether all passed.
bool validate(const ValidateOptions& options, const ModuleFinder& modules,
              const std::vector<ModulePlan>& plans, Report& report) {
    const Fixtures fixtures;
    Runner runner(options, modules, fixtures, plans);
    bool passed = true;
    bool loaded = false;
    const Job* setting = nullptr;  // the first job of the setting being reported
    for (size_t i = 0; i < runner.size(); ++i) {
        const Job& job = runner.job(i);
        const ModulePlan& plan = plans[job.plan];
        if (job.check == nullptr) {
            loaded = job.result.outcome.passed;
            setting = nullptr;
            if (loaded) {
                report.beginModule(job.result.outcome.detail);
            } else {
                const std::string& why = job.result.outcome.detail;
                const bool told =
                    why.rfind("cannot load ", 0) == 0 || why.rfind("no module ", 0) == 0;
                report.beginModule(plan.module);
                report.unloadable(told ? why : "cannot load " + plan.module + ": " + why);
            }
        } else if (loaded) {
            if (job.check != &RecordEntriesCheck &&
                (setting == nullptr || setting->seed != job.seed || setting->rate != job.rate ||
                 setting->blockSize != job.blockSize)) {
                report.beginSetting(job.seed, job.rate, job.blockSize);
                setting = &job;
            }
            report.add(job.result);
        }
        const bool last = i + 1 == runner.size() || runner.job(i + 1).check == nullptr;
        if (last) passed = report.endModule() && passed;
    }
    return passed;
}

// The child's side of isolated() where the system starts a new process: one check of one
// module, its detail on standard output, its verdict as the exit code.
int runCheckInChild(const ValidateOptions& options, const ModuleFinder& modules) {
    os::prepareChild();
    const bool loading = options.only.size() == 1 && options.only[0] == LoadStep;
    const Check* check = options.only.size() == 1 ? findCheck(options.only[0]) : nullptr;
    if ((check == nullptr && !loading) || options.modules.size() != 1) {
        throw UsageError(std::string(ValidateOptions::ChildOption) +
                         " runs one check of one module");
    }
    return runIsolatedChild(
        [&] {
            const std::unique_ptr<ModuleLibrary> library = loadInChild(modules, options.modules[0]);
            Outcome outcome;
            if (loading) {
                outcome.detail = library->path();
                return outcome;
            }
            const Context context{*library,
                                  options.childFixture,
                                  options.seed,
                                  options.sampleRates.front(),
                                  options.blockSizes.front(),
                                  options.maxLoad,
                                  options.maxGain};
            return check->run(context);
        },
        options.childTrace);
}

int runValidate(const ValidateOptions& options, const ModuleFinder& modules) {
    if (!options.childFixture.empty()) return runCheckInChild(options, modules);
    if (options.list) {
        std::printf("%-16s %s\n", RecordEntriesCheck.name, RecordEntriesCheck.title);
        for (const Check& check : callableChecks())
            std::printf("%-16s %s\n", check.name, check.title);
        return 0;
    }
    if (options.modules.empty() && options.onlyFailed.empty()) {
        throw UsageError("no module given; --list shows the checks");
    }
    if (!options.modules.empty() && !options.onlyFailed.empty()) {
        throw UsageError("--only-failed takes the modules from its report: name none");
    }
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
    const std::vector<ModulePlan> plans =
        options.onlyFailed.empty() ? commandLinePlans(options) : failedPlans(options);
    std::string replayOptions;
    if (options.timeout != ValidateOptions{}.timeout) {
        char timeout[48];
        std::snprintf(timeout, sizeof timeout, "--timeout %g", options.timeout);
        replayOptions = timeout;
    }
    for (const auto& [name, value, standard] :
         {std::tuple{"--max-load", options.maxLoad, DefaultMaxLoad},
          std::tuple{"--max-gain", options.maxGain, DefaultMaxGain}}) {
        if (value == standard) continue;
        char bound[48];
        std::snprintf(bound, sizeof bound, "%s %g", name, value);
        replayOptions += (replayOptions.empty() ? "" : " ") + std::string(bound);
    }
    // Each failure of an earlier report runs at its own seed, which its setting names.
    const bool again = !options.onlyFailed.empty();
    unsigned seed = options.seed;
    for (const ModulePlan& plan : plans) {
        if (again && !plan.settings.empty()) {
            seed = plan.settings.front().seed;
            break;
        }
    }
    Report report({options.json, seed, options.repeat > 1 || again, replayOptions}, stdout);
    if (again && plans.empty() && !options.json) {
        std::printf("PASS  nothing failed in %s\n", printable(options.onlyFailed).c_str());
        return 0;
    }
    const bool passed = validate(options, modules, plans, report);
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
                     "sample rates in Hz to run the checks at, fractions too (commas between)")
        ->delimiter(',')
        ->allow_extra_args(false)
        ->check(CLI::Range(1000.0, 768000.0))
        ->capture_default_str();
    validate
        ->add_option("--block-sizes", validation->blockSizes,
                     "block sizes to run the checks at (commas between)")
        ->delimiter(',')
        ->allow_extra_args(false)
        ->check(CLI::Range(1, 65536))
        ->capture_default_str();
    validate
        ->add_option("--max-load", validation->maxLoad,
                     "CPU time a process call may take, as a share of its samples' duration")
        ->check(CLI::PositiveNumber)
        ->capture_default_str();
    validate
        ->add_option("--max-gain", validation->maxGain,
                     "decibels a module's output may peak above its input (runaway check)")
        ->check(CLI::NonNegativeNumber)
        ->capture_default_str();
    validate
        ->add_option("--repeat", validation->repeat,
                     "runs of the checks, the seed one higher each time")
        ->check(CLI::Range(1, 1000000))
        ->capture_default_str();

    validate
        ->add_option("-j,--jobs", validation->jobs,
                     "checks run at once, each in a process of its own; the report keeps the "
                     "order of a run of one")
        ->check(CLI::Range(1, 256))
        ->capture_default_str();
    validate->add_option("--only-failed", validation->onlyFailed,
                         "run again only what failed in this earlier --json report, each at its "
                         "seed, sample rate and block size");

    validate->add_option(ValidateOptions::ChildOption, validation->childFixture)->group("");
    validate->add_option(TraceOption, validation->childTrace)->group("");
    return {validate, [validation](const ModuleFinder& modules, Diagnostics&) {
                return runValidate(*validation, modules);
            }};
}

}  // namespace audio_modules
