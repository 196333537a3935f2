// Helpers of the application-model tests.
#pragma once

#include "../common/test_files.h"

namespace pixmill::apptest {
using test::TTempDir;
inline std::string ReadFile(const std::string& path) { return test::ReadAll(path); }
inline void WriteFile(const std::string& path, const std::string& bytes) { test::WriteAll(path, bytes); }
}  // namespace pixmill::apptest
