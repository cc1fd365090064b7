#pragma once
// Start-up of the agent: from starting the process to its first 200 on /health.
#include <string>

namespace tavrin::bench {

// Prints the median start-up of agentBinary in ms; with a baseline binary (the build before a
// change), that one's too, measured in turns with the other, and their ratio.
void startUp(const std::string& agentBinary, const std::string& baselineBinary);

}  // namespace tavrin::bench
