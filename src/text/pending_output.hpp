// Output collected for one write: whatever must not block the program with
// screen output still held back (a printer that does not take a byte at
// once) has it sent first.
#pragma once

namespace bifolix {

class PendingOutput {
public:
    virtual void flush() = 0;

protected:
    ~PendingOutput() = default;
};

}  // namespace bifolix
