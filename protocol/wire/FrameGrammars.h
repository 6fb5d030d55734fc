// The two frame grammars of the protocol: the device's replies, as the tool and the CLI read
// them, and the tool's commands, as the device reassembles them.
#pragma once

#include "wire/FrameScanner.h"

namespace tarnel {

// The grammar of the device's replies (codes 33..37, 49, 50, 66, 68, 226).
const FrameGrammar& ReplyGrammar();

// Command frames as the device reassembles them. A known code waits for its whole frame
// before its length byte is examined (a wrong one costs three bytes). Any other code after
// FA FB is taken as a frame of n + 8 bytes as long as that fits the buffer, so that it can be
// answered with 226 as a whole.
const FrameGrammar& CommandGrammar();

}  // namespace tarnel
