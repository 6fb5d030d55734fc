#include "FontPreload.h"

#include <fontconfig/fontconfig.h>

CFontPreload::CFontPreload() {
    // Qt's font database calls FcInit() itself, which returns at once once this has run.
    m_loaded = std::async(std::launch::async, [] { FcInit(); });
}

CFontPreload::~CFontPreload() {
    Wait();
}

void CFontPreload::Wait() {
    if (m_loaded.valid()) {
        m_loaded.get();
    }
}
