#pragma once
// Questions about output paths the writing commands share.
#include <string>

namespace tv::tvd {

// Whether something (a file, a folder, a dangling link) is at path, which
// writing a catalogue there would replace.
bool PathTaken(const std::string& path);

// Unless force, refuses an output path that is taken: Error(Exists),
// "Cannot write "PATH": it exists; use --force to replace it".
void RefuseTaken(const std::string& path, bool force);

}  // namespace tv::tvd
