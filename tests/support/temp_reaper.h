#pragma once

// Temporary folders and files that must not outlive the test program that made them, however
// it ends: returning from main, exit(), _exit(), a crash, a kill by the test runner. A small
// watcher process holds one end of a socket whose other end only this process holds; when it
// closes (this process is gone, by any road), the watcher removes everything registered.

#include <string>

namespace tavrel::test {

// Registers a path (a folder is removed with its contents) for removal once this process has
// ended. Owners that remove the path themselves earlier need not say so.
void removeWhenProcessEnds(const std::string& path);

}  // namespace tavrel::test
