// Counts the frames a capture device lost without saying so.
#pragma once

#include <algorithm>
#include <chrono>

namespace tamblo {

// Losses a device does not report (PulseAudio's plugin never reports an
// overrun; an ALSA device started again after one does not say for how long
// it stood) show against the system's clock: the device's position, the
// frames delivered plus those it still holds or has on their way, falls
// behind the frames the clock says it has made.
//
// A shortfall is not yet a loss: frames that are late (a server that stalls,
// a device that trickles, a host that falls behind) still come. While they
// are held back the shortfall grows, and as they arrive it shrinks. It is
// counted only once it has stood still for a second, the device's position
// running at the clock's pace again with the shortfall behind it: those
// frames can no longer arrive. Shortfalls of a quarter of a second or less,
// and slow drift between the device's clock and the system's, are absorbed.
class LossClock {
public:
    explicit LossClock(unsigned rate) : m_rate(rate) {}

    void Restart() { m_started = false; }

    // After reads of `got` frames in all since the last call, at `now`
    // seconds, with `ready` more captured and ready to read and `held` in all
    // captured and not yet read (those on their way included); returns the
    // frames found lost. The clock is set, and follows a device that runs
    // ahead of it, by the frames that are surely there (delivered and ready),
    // so that a delay that is overstated for a while (a sound server's, before
    // its first frames) counts nothing lost.
    long Update(long got, long ready, long held, double now) {
        m_delivered += got;
        if (!m_started) {
            m_started = true;
            m_t0 = m_last = now;
            m_base = m_delivered + ready;
            m_suspect = false;
            return 0;
        }
        double made = m_base + (now - m_t0) * m_rate;
        double ahead = m_delivered + ready - made;
        if (ahead > 0) m_base += ahead;  // a device faster than the clock (a file, say): follow it
        double shortfall = made + std::max(ahead, 0.0) - (m_delivered + std::max(held, ready));
        double dt = now - m_last;
        m_last = now;
        if (shortfall <= m_rate / 4.0) {
            if (shortfall > 0) m_base -= shortfall * std::min(1.0, dt / 60.0);
            m_suspect = false;
            return 0;
        }
        // Growing: frames are held back; shrinking: late ones are arriving.
        // Either way they may all come yet: watch afresh.
        const double still = m_rate / 8.0;
        if (!m_suspect || shortfall > m_from + still || shortfall < m_from - still) {
            m_suspect = true;
            m_since = now;
            m_from = m_least = shortfall;
            return 0;
        }
        m_least = std::min(m_least, shortfall);
        if (now - m_since < 1.0) return 0;
        long lost = static_cast<long>(m_least);
        m_base -= lost;
        m_suspect = false;
        return lost;
    }

    static double Now() {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    }

private:
    unsigned m_rate;
    bool m_started = false;
    double m_t0 = 0, m_last = 0, m_base = 0;
    double m_delivered = 0;
    bool m_suspect = false;
    double m_since = 0;  // the shortfall has stood still since then
    double m_from = 0;   // at this size
    double m_least = 0;  // and was never smaller than this
};

}  // namespace tamblo
