// Shared by the gateway's unit tests: the tracked memory's live block count,
// a temporary directory that removes itself, and whole-file reads and writes.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "../temp-dir.h"
#include "../test-support.h"
#include "tesk-core.h"
