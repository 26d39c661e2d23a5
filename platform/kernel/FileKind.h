#pragma once
// What a path names, in words, for messages that refuse a file that is not a regular one.
#include <string>

// "" when APath is missing or, links followed, a regular file. Otherwise what it is: "a FIFO",
// "a character device", "a block device", "a socket", "a folder" or "not a regular file";
// with ANameLink, "a symbolic link to " comes first when APath itself is a link.
std::string NonRegularFileKind(const std::string& APath, bool ANameLink = true);
