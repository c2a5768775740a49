#pragma once
// keybridge --new-home: a home for the first card with the virtual encoder, as the Windows installer
// makes the first desk's: the sample settings with AppPath naming the virtual encoder's lock-system
// folder in the home (a blank card always there), and the empty record store. Main thread.

#include <filesystem>

// Makes what Home lacks of the above, the settings last, so that a run that failed can be run again; a
// home that has its Option.ini already is left as it is. Says what it did on standard output, or what
// failed on standard error. The exit code: 0 done (or nothing to do), 1 failed.
int RunNewHomeCommand(const std::filesystem::path& Home);
