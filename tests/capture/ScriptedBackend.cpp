/*
 * Replaces the platform's audio backend in tests. UseScriptedBackend stores a DeviceScript and
 * installs a factory, and each ScriptedBackend copies the script when it is constructed, so a new
 * script reaches only devices made afterwards. An unclocked device hands out frames on each read,
 * optionally delayed, lossy or failing. A clocked one works out its position from steady_clock
 * time since Start, and Read, Backlog and Wait each consult it through Advance. FreezeDevices
 * blocks Open, Start and Stop on a condition variable and makes reads return nothing, while shared
 * counters record successful opens and the closes of those devices.
 */
#include "ScriptedBackend.h"

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "platform/TambloBackend.h"

namespace {

// g_mutex guards the script, the counters and the freeze flag; g_thawed is notified whenever the
// flag changes.
std::mutex g_mutex;
std::condition_variable g_thawed;
DeviceScript g_script;
DeviceCounters g_counters{0, 0};
bool g_frozen = false;

void WaitWhileFrozen() {
    std::unique_lock<std::mutex> lock(g_mutex);
    g_thawed.wait(lock, [] { return !g_frozen; });
}

bool Frozen() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_frozen;
}

class ScriptedBackend : public tamblo::Backend {
public:
    ScriptedBackend() {
        std::lock_guard<std::mutex> lock(g_mutex);
        m_script = g_script;
    }
    // Only devices whose Open succeeded count a close, so opens minus closes gives the opened
    // devices not yet destroyed.
    ~ScriptedBackend() override {
        if (!m_open) return;
        std::lock_guard<std::mutex> lock(g_mutex);
        ++g_counters.closes;
    }

    int Open(unsigned channels, unsigned rate, unsigned long) override {
        WaitWhileFrozen();
        if (m_script.openResult != 0) return m_script.openResult;
        m_channels = channels;
        m_rate = rate;
        m_open = true;
        std::lock_guard<std::mutex> lock(g_mutex);
        ++g_counters.opens;
        return 0;
    }

    // m_base = m_next restarts the clock at the next frame to hand over: after 1000 frames read, a
    // second Start makes frame 1000 the first of the new run. A device already running keeps its
    // clock.
    int Start() override {
        WaitWhileFrozen();
        if (m_script.startResult == 0 && !m_running) {
            m_running = true;
            m_start = std::chrono::steady_clock::now();
            m_base = m_next;
        }
        return m_script.startResult;
    }

    int Stop() override {
        WaitWhileFrozen();
        m_due = false;
        m_running = false;
        return 0;
    }

    long Read(char* dst, unsigned long frames, long* lost) override {
        if (m_script.clocked) return ReadClocked(dst, frames);
        // Once failAfter frames have gone out, every read fails. With failAfter 1000 and 256-frame
        // reads, the fourth read gives 232 frames and the fifth gives failResult.
        if (m_script.failAfter > 0 && m_frames >= m_script.failAfter) return m_script.failResult;
        auto now = std::chrono::steady_clock::now();
        if (m_script.readMs > 0 && !m_due) {
            m_due = true;  // the frames come readMs later
            m_dueAt = now + std::chrono::milliseconds(m_script.readMs);
        }
        // Frozen reads deliver nothing yet lose nothing, and a pending delay stays armed.
        if (Frozen() || (m_due && now < m_dueAt)) return 0;
        m_due = false;
        if (m_script.failAfter > 0)
            frames = std::min<unsigned long>(frames, static_cast<unsigned long>(m_script.failAfter - m_frames));
        auto* out = reinterpret_cast<std::int16_t*>(dst);
        for (unsigned long i = 0; i < frames * m_channels; ++i) out[i] = ScriptedSample(m_sample++);
        m_frames += static_cast<long>(frames);
        *lost += m_script.lostPerRead;
        return static_cast<long>(frames);
    }

    bool Backlog(long* ready, long* held) override {
        if (!m_script.clocked) return false;
        Advance();
        *ready = m_ready - m_next;
        *held = m_script.showsDelay ? m_made - m_next : *ready;
        return true;
    }

    void Wait(int wakeFd) override {
        if (m_script.clocked) {
            pollfd p{wakeFd, POLLIN, 0};
            poll(&p, 1, 5);
            return;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(m_dueAt - std::chrono::steady_clock::now());
        pollfd p{wakeFd, POLLIN, 0};
        poll(&p, 1, m_due ? static_cast<int>(std::max<long>(left.count(), 0)) : 10);
    }

private:
    // The clocked device's position now: frames made, and how many of them
    // have come through to be read; unread frames beyond what it holds are lost.
    void Advance() {
        if (!m_running) return;
        double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
        // Frames made by time at: at rate 8000, 0.5 s after Start is m_base + 4000.
        auto madeBy = [&](double at) { return m_base + static_cast<long>(at * m_rate); };
        double stallAt = m_script.stallAtMs / 1000.0, stallEnd = stallAt + m_script.stallMs / 1000.0;
        m_made = madeBy(t);
        // During a stall only stallPace of the rate comes through. With a stall at 1 s lasting 0.5
        // s, pace 0.5, rate 8000 and t = 1.2 s, ready is 8800 and made is 9600 past m_base; after
        // the stall, ready catches up to made.
        if (m_script.stallMs > 0 && t >= stallAt && t < stallEnd)
            m_ready = madeBy(stallAt) + static_cast<long>((t - stallAt) * m_rate * m_script.stallPace);
        else
            m_ready = m_made;
        // Beyond holdFrames unread frames, m_next jumps forward and the oldest are lost; clamping
        // m_ready keeps ready - next from going negative.
        if (m_script.holdFrames > 0 && m_made - m_next > m_script.holdFrames) m_next = m_made - m_script.holdFrames;
        m_ready = std::max(m_ready, m_next);
    }

    long ReadClocked(char* dst, unsigned long frames) {
        if (Frozen()) return 0;
        Advance();
        long n = std::min(static_cast<long>(frames), m_ready - m_next);
        auto* out = reinterpret_cast<std::int16_t*>(dst);
        for (long i = 0; i < n * static_cast<long>(m_channels); ++i) out[i] = ScriptedSample(m_next * m_channels + i);
        m_next += n;
        return n;
    }

    DeviceScript m_script;
    unsigned m_channels = 1;
    unsigned m_rate = 8000;
    bool m_running = false;
    std::chrono::steady_clock::time_point m_start;
    long m_base = 0;   // the first frame made since Start
    long m_made = 0;   // frames made so far (the device's position)
    long m_ready = 0;  // of those, the frames that have come through
    long m_next = 0;   // the next frame to hand over
    bool m_open = false;
    bool m_due = false;
    std::chrono::steady_clock::time_point m_dueAt;
    long m_sample = 0;
    long m_frames = 0;
};

std::unique_ptr<tamblo::Backend> MakeScripted() { return std::make_unique<ScriptedBackend>(); }

}  // namespace

void UseScriptedBackend(const DeviceScript& script) {
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_script = script;
    }
    tamblo::SetBackendFactory(MakeScripted);
}

void FreezeDevices(bool frozen) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_frozen = frozen;
    g_thawed.notify_all();
}

DeviceCounters GetDeviceCounters() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_counters;
}
