// Any bytes as a catalogue file: open from memory, list the streams and
// read the three the program uses. Only StoreError may come out.
#include <cstddef>
#include <cstdint>
#include <string>

#include "Catalogue.h"
#include "LibraryLog.h"
#include "StoreError.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // libgsf's complaints about damaged files go where the programs send them.
  static const bool routed = (tv::RouteGLibLog("fuzz_catalogue"), true);
  (void)routed;
  try {
    auto c = tv::Catalogue::OpenBytes(std::string(reinterpret_cast<const char*>(data), size), "fuzz.tvd");
    (void)c->Streams();
    for (const char* name : {"Version", "Index", "Tree"}) {
      try {
        (void)c->ReadStream(name);
      } catch (const tv::StoreError&) {
      }
    }
    c->Close();
  } catch (const tv::StoreError&) {
  }
  return 0;
}
