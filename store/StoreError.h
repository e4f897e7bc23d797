#pragma once
// The errors of the catalogue store. Every failure of the store (file,
// stream, list, outline, find, collation) is a StoreError: an Error
// (Error.h) whose message is ready to show, in UTF-8 (catalogue text quoted
// in it is converted), and whose kind tells failures apart. A caller's own
// mistake, such as an Outline node id out of range, is a std::out_of_range
// instead; running out of memory is std::bad_alloc.
#include "Error.h"

namespace tv {

class StoreError final : public Error {
 public:
  using Kind = ErrorKind;
  using Error::Error;
};

}  // namespace tv
