// The model tests' look at the model's whole buffers, past the bytes it hands out: what lies
// behind the frame built last, and the held reply's buffer after it was cleared.
#pragma once

#include <array>
#include <cstdint>

#include "model/PageModel.h"

class PageModelProbe {
  public:
    explicit PageModelProbe(tarnel::PageModel& model) : m_model(model) {}

    std::array<uint8_t, tarnel::kFrameBufferSize>& FrameBuffer() { return m_model.m_txFrame; }
    int& FrameLength() { return m_model.m_txLength; }
    const std::array<uint8_t, tarnel::kFrameBufferSize>& HeldBuffer() const {
        return m_model.m_rxBuffer;
    }

  private:
    tarnel::PageModel& m_model;
};
