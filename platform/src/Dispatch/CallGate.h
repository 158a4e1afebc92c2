#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace KorosPlatform {

// Lets calls through until closed; close() then waits for the calls still inside, except one made
// by the closing thread itself (a call that closes its own gate must not wait for itself).
class CallGate {
public:
    // True when the call may run; it must then be followed by leave().
    bool enter();
    void leave();
    void close();
    bool isOpen() const;

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_idle;
    bool m_open = true;
    std::vector<std::thread::id> m_inside;
};

// enter() on construction, leave() on destruction when entered.
class CallGateScope {
public:
    explicit CallGateScope(CallGate& gate) : m_gate(gate), m_entered(gate.enter()) {}
    ~CallGateScope()
    {
        if (m_entered) {
            m_gate.leave();
        }
    }
    CallGateScope(const CallGateScope&) = delete;
    CallGateScope& operator=(const CallGateScope&) = delete;

    explicit operator bool() const { return m_entered; }

private:
    CallGate& m_gate;
    bool m_entered;
};

} // namespace KorosPlatform
