// The device's side of the protocol without any socket: recognising command frames, applying
// them to the working configuration and building the answers.
#pragma once

#include <cstdint>

#include <QByteArray>
#include <QList>
#include <QString>

#include "config/DeviceConfig.h"
#include "wire/FrameGrammars.h"
#include "wire/FrameScanner.h"

namespace tarnel::devsim {

// The device's reassembly buffer for one connection.
class CommandAssembler {
  public:
    struct Frame {
        QByteArray bytes;  // a whole frame, or a frame start with a wrong length byte as far
                           // as it was examined (the code's shortest frame)
        bool badLength = false;
        bool operator==(const Frame&) const = default;
    };

    // Bytes that fit behind the held ones at once; never 0 between feeds.
    int room() const { return kFrameBufferSize - int(m_reassembler.held()); }
    // Appends an arrival of any size and returns the frames it completed, in order. What does
    // not fit behind the held bytes is taken after a scan has made room, so no byte is lost;
    // the buffer is never written past its end.
    QList<Frame> Feed(const char* data, int count);
    int heldLength() const { return int(m_reassembler.held()); }

  private:
    FrameReassembler m_reassembler{CommandGrammar(), true};
};

QByteArray FailedReply();  // FA FB E2 00 00 00 FC FD

// A command as the device handled it: the answer it sends, and what the log says of it.
struct HandledCommand {
    QByteArray reply;      // the whole reply frame
    bool confirm = false;  // a valid confirm: the caller stores the configuration first
    QString meaning;       // what the command asked for, for the log
};

// Applies one complete command frame (as CommandGrammar() delimits it) to the working
// configuration and builds the answer; configuration replies in the 72-byte form under form72.
// Anything invalid, or a code in failCodes, is answered with 226 and changes nothing. Without
// describe no meaning is built (nobody reads the log).
HandledCommand HandleCommand(DeviceConfig& working, const QByteArray& frame, bool form72,
                             const QList<int>& failCodes, bool describe = true);

}  // namespace tarnel::devsim
