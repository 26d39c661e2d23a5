#pragma once
// Helpers for tests that run Qt offscreen; main() in QtTestMain.cpp makes the application.
#include <chrono>
#include <functional>

// Runs the event loop for about AMs milliseconds.
void ProcessEventsFor(int AMs);
// Runs the event loop until APred holds or ATimeoutMs passes; returns APred().
bool WaitUntil(const std::function<bool()>& APred, int ATimeoutMs);
