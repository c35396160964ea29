// For the test copy of the program only: its sockets wait 3 s instead of 15
// minutes, and the greeting 1 s instead of 5 minutes (the same third of the
// sockets' wait), so that the tests of peers that stall end in seconds.
// Linked before the libraries, these definitions take the place of
// socket-timeout.cpp and greeting-timeout.cpp.
#include "email.h"
#include "socket.h"

const int SocketTimeoutDefault = 3000;
const int SmtpGreetingTimeout = 1000;
