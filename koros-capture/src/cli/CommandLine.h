#pragma once

namespace KorosCapture {

// Parses the arguments, runs the command and turns every failure into one line on stderr and an exit
// status: 0 done, 1 the command failed, 2 the command line was wrong (with the command's usage line).
int RunCommandLine(int argc, char** argv);

} // namespace KorosCapture
