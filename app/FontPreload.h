// Loads fontconfig's configuration and font caches on a worker thread while Qt comes up. The
// first control that measures text would otherwise wait for it on the main thread: several
// milliseconds with the CJK fonts installed, the largest single cost before the first frame.
#pragma once

#include <future>

class CFontPreload {
  public:
    CFontPreload();   // starts at once
    ~CFontPreload();  // waits for a load still running
    CFontPreload(const CFontPreload&) = delete;
    CFontPreload& operator=(const CFontPreload&) = delete;

    // Before the first text is measured: one thread loading fontconfig, not two side by side.
    void Wait();

  private:
    std::future<void> m_loaded;
};
