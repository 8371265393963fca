#pragma once

// A thread of a faulty module's own that calls the host until it is stopped; the Windows
// modules link a runtime without std::thread, so it is the system's own there.
#include <atomic>

#if defined(_WIN32)
#include <windows.h>
#else
#include <pthread.h>
#endif

namespace audio_modules {

class OwnThread {
public:
    using Call = void (*)(void* module);

    // Runs `call(module)` over and over on a new thread; returns once the first has returned.
    void start(Call call, void* module) {
        call_ = call;
        module_ = module;
        running_ = true;
#if defined(_WIN32)
        thread_ = CreateThread(nullptr, 0, run, this, 0, nullptr);
#else
        pthread_create(&thread_, nullptr, run, this);
#endif
        while (!called_) {
        }
    }
    void stop() {
        if (!running_) return;
        running_ = false;
#if defined(_WIN32)
        WaitForSingleObject(thread_, INFINITE);
        CloseHandle(thread_);
#else
        pthread_join(thread_, nullptr);
#endif
    }

private:
#if defined(_WIN32)
    static DWORD WINAPI run(void* self) {
        static_cast<OwnThread*>(self)->loop();
        return 0;
    }
    HANDLE thread_ = nullptr;
#else
    static void* run(void* self) {
        static_cast<OwnThread*>(self)->loop();
        return nullptr;
    }
    pthread_t thread_{};
#endif
    void loop() {
        call_(module_);
        called_ = true;
        while (running_) call_(module_);
    }

    Call call_ = nullptr;
    void* module_ = nullptr;
    std::atomic<bool> running_{false};
    std::atomic<bool> called_{false};
};

}  // namespace audio_modules
