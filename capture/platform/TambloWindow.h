// Messages to a CTambloWindow by its handle.
#pragma once

#include <tamblo/TambloTypes.h>

#include <memory>
#include <mutex>

struct TambloWindowCore;

namespace tamblo {

struct PendingSend;

// Lets a sender withdraw its message from a window whose thread has not taken
// it yet: a window whose thread no longer pumps (it ended, or waits elsewhere)
// would otherwise hold the sender for good. Withdrawing is final.
class SendGuard {
public:
    // From any thread: a send under this guard that the window's thread has
    // not taken returns 0 at once, and later ones return 0 without being
    // queued. A message being handled is handled to its end.
    void Withdraw();

private:
    friend LRESULT SendMessage(HWND, UINT, WPARAM, LPARAM, SendGuard*);
    std::mutex m_mutex;
    bool m_bWithdrawn = false;
    std::weak_ptr<TambloWindowCore> m_pCore;
    std::weak_ptr<PendingSend> m_pSend;
};

// Runs the window's handler for the message and returns its result. From the
// window's own thread the handler is called directly; from any other thread
// the message is queued for the window's thread (its fd turns readable) and
// the call returns only after the handler has returned. Returns 0 at once for
// a handle that names no window, and releases a waiting sender with 0 when
// the window is destroyed or `guard` (if any) withdraws the message.
LRESULT SendMessage(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam, SendGuard* guard = nullptr);

// True when the calling thread is the window's thread.
bool IsWindowThread(HWND hWnd);

// True while the calling thread is inside the window's handler.
bool InWindowHandler(HWND hWnd);

// CTambloWindow::Pump by handle; returns 0 for a handle that names no window.
int PumpWindow(HWND hWnd, int timeoutMs);

}  // namespace tamblo
