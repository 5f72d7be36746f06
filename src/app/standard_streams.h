// Descriptors 0, 1 and 2 as the program's output expects them, whatever started it.
#pragma once

namespace standard_streams {

// Opens /dev/null onto each of descriptors 0, 1 and 2 that is closed, and makes writes to a
// pipe whose reader is gone fail instead of killing the process. Must run before anything opens
// a file or a socket, or that would take a free low number and receive our diagnostics.
void make_safe();

}  // namespace standard_streams
