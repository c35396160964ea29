/*
 * socket-timeout - how long a new Socket waits for each read and send.
 *
 * This file holds nothing else: a test build links a file of its own that
 * defines a shorter SocketTimeoutDefault, and then this one is left out.
 */
#include "socket.h"

const int SocketTimeoutDefault = 900000;
