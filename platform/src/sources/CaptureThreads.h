#pragma once

#include <thread>

namespace KorosPlatform {

// Joins a source's delivery thread, unless the caller is that thread: a delegate call that ended the
// session runs on it, and the thread returns on its own once that call does.
inline void JoinUnlessSelf(std::thread& thread)
{
    if (!thread.joinable()) {
        return;
    }
    if (thread.get_id() == std::this_thread::get_id()) {
        thread.detach();
    } else {
        thread.join();
    }
}

} // namespace KorosPlatform
