// The JSON reader on any text: it stays in bounds, throws nothing, and what the writer
// makes of a value it read is read back without a message and written the same again.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "model/json.h"

namespace {

[[noreturn]] void fail(const char* what, const std::string& text) {
  __builtin_printf("property failed: %s\n%s\n", what, text.c_str());
  __builtin_abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  // An exactly sized copy: any read past the end of the text is an overflow.
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> errors;
  const json::JSON value = json::JSON::Load(text, errors);
  const std::string dumped = value.dump(1, "  ");
  // A bare number has no terminator at the end of a text, so only other values go round.
  const auto kind = value.JSONType();
  if (!errors.empty() || kind == json::JSON::Class::Floating || kind == json::JSON::Class::Integral) return 0;
  std::vector<std::string> again_errors;
  const json::JSON again = json::JSON::Load(dumped, again_errors);
  if (!again_errors.empty()) fail(again_errors.front().c_str(), dumped);
  if (again.dump(1, "  ") != dumped) fail("the written text changes when read back", dumped);
  return 0;
}
