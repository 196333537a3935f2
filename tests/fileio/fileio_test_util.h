// Helpers of the file tests.
#pragma once

#include "../common/test_files.h"
