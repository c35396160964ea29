/*
 * platform-net-common - what the two implementations of platform-net.h
 * share: the layer's per-thread last error and the copy of a host's name.
 * It is part of the platform layer and
 * calls nothing but the C library.
 *
 * platform-posix-net.cpp and platform-win32-net.cpp include this file; no
 * module above the layer does (the socket tests do, to make a call fail as
 * the layer's own calls fail). A failing call of either ends in
 *
 *	return PlatformNetFail(error);
 *
 * which keeps error for PlatformNetLastError() (platform-net.h) and returns 0.
 */
#ifndef TESKCORE_PLATFORM_NET_COMMON_H
#define TESKCORE_PLATFORM_NET_COMMON_H

#include "platform-net.h"

int PlatformNetFail(int error);
/* Copies found into name, which holds nameSize bytes, cut to fit and terminated. */
void PlatformNetCopyName(char *name, int nameSize, const char *found);
#endif
