#pragma once
// Paths of the running program.
#include <string>

// Everything up to and including the last '/' of APath; "" when it has none.
std::string ExtractFilePath(const std::string& APath);

// The folder of the running executable, ending with '/'. Raises EOSError when the
// executable's path cannot be read.
std::string GetExecPath();
