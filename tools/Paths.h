#pragma once
// Questions about output paths the writing commands share.
#include <string>

namespace tv::tvd {

// Whether something (a file, a folder, a dangling link) is at path, which
// writing a catalogue there would replace.
bool PathTaken(const std::string& path);

}  // namespace tv::tvd
