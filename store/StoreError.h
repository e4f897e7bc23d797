#pragma once
// The one error type of the catalogue store. Every failure of the store
// (file, stream, list, outline, find, collation) is a StoreError whose
// message is ready to show to the user, in UTF-8 (catalogue text quoted in
// it is converted); Kind lets callers and tests tell failures apart. A
// caller's own mistake, such as an Outline node id out of range, is a
// std::out_of_range instead; running out of memory is std::bad_alloc.
#include <stdexcept>
#include <string>

namespace tv {

class StoreError final : public std::runtime_error {
 public:
  enum class Kind {
    MissingFile,     // the file does not exist or cannot be opened
    NotCompound,     // not a compound file (bad signature, truncated header)
    DamagedFile,     // a compound file whose header or directory cannot be read
    Locked,          // another opener holds the file
    MissingStream,   // the catalogue lacks a named stream
    DamagedStream,   // a stream cannot be read completely
    TooLarge,        // a stream of 2 GiB or more, an outline past its 32-bit limits
    WriteFailed,     // creating or writing a catalogue failed
    InvalidLevel,    // "Invalid level (%d) for item \"%s\""
    Duplicate,       // "String list does not allow duplicates"
    InvalidIndex,    // "Invalid index" (find over an empty outline)
    SameFile,        // a pack that is the main catalogue itself
    Collation,       // ICU cannot give the collator or the code-page conversion
  };

  StoreError(Kind kind, const std::string& message)
      : std::runtime_error(message), kind_(kind) {}

  Kind kind() const noexcept { return kind_; }

 private:
  Kind kind_;
};

}  // namespace tv
