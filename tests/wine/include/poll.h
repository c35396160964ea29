// Stand-in for the POSIX header; posix-compat.h declares what the tests use.
#pragma once
