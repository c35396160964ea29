// For the test copy of the program only: its sockets wait 3 s instead of 15
// minutes, so that the tests of peers that stall end in seconds. Linked
// before the library, this definition takes the place of socket-timeout.cpp.
#include "socket.h"

const int SocketTimeoutDefault = 3000;
