#pragma once

namespace audio_modules {

// The test program's own operator new and delete, linked into every test that uses this
// header: they count calls and can make the non-throwing forms fail. On Linux a loaded module
// library allocates through them too; a Windows DLL keeps its own runtime's.

namespace test_heap {

// Counts every allocation and release while it lives.
class CountCalls {
public:
    CountCalls();
    ~CountCalls();
    CountCalls(const CountCalls&) = delete;
    CountCalls& operator=(const CountCalls&) = delete;
    int calls() const;
};

// While it lives, every non-throwing allocation from the `first` on (counted from 0) answers
// null. The throwing forms, which host code uses, are left alone.
class FailNothrowAllocations {
public:
    explicit FailNothrowAllocations(int first = 0);
    ~FailNothrowAllocations();
    FailNothrowAllocations(const FailNothrowAllocations&) = delete;
    FailNothrowAllocations& operator=(const FailNothrowAllocations&) = delete;
    // The non-throwing allocations asked for so far, failed or not.
    int asked() const;
};

}  // namespace test_heap

}  // namespace audio_modules
