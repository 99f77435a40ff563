// What the report's sections share: number and time formats for the text,
// value forms for the JSON, and where in the run a moment or an address lies.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Report/JsonTime.h"
#include "Report/JsonWriter.h"
#include "Command/Run.h"
#include "Decode/Decode.h"
#include "Core/CountText.h"
#include "Core/HexText.h"

namespace sbsim {

using Json = nlohmann::ordered_json;

std::string Format(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Format's text appended to out, with no string of its own in between.
void AppendFormat(std::string &out, const char *format, ...) __attribute__((format(printf, 2, 3)));
// text in a column width characters wide, never cut: after its padding (as
// printf's %*s) or before it (%-*s). For the lines there are one of a call.
void AppendRight(std::string &out, std::string_view text, size_t width);
void AppendLeft(std::string &out, std::string_view text, size_t width);
// Lines written with these rather than Format, which is most of a text
// report's cost: a number in decimal; in upper-case hex, zero-padded to digits
// (as %0*llX); a text as %s shows it, up to its first NUL.
void AppendDecimal(std::string &out, uint64_t value);
void AppendHexDigits(std::string &out, uint64_t value, size_t digits);
std::string_view UpToNul(const std::string &text);
// A virtual time in microseconds, with a fraction only when it has one.
std::string Us(TimeNs ns);
// A PFA value as bus:device.function and port, "-" for 0.
std::string Pfa(uint32_t pfa);
// A heading line, after a blank line.
void Heading(std::string &out, const std::string &title);

// The device-path text of a view, or a short description of why there is none.
std::string DevicePathDisplay(const DevicePathView &path);
void PathJson(JsonWriter &json, const DevicePathView &path);
Json StatusJson(const std::optional<EFI_STATUS> &status);

// The driver's assertion lines on its console: an assertion is its
// "ASSERT file(line): expression" line (EndsAssertion); a status assertion's
// "ASSERT_EFI_ERROR (Status = ...)" line comes before it.
bool EndsAssertion(const std::string &line);
bool IsAssertionLine(const std::string &line);

// A protocol's name for its GUID text ("SbServiceProtocol"), or empty.
std::string ProtocolName(const std::string &guidText);

// Where in the run a moment lies: "before the entry", "entry", "step 3", "after the script".
std::string PhaseAt(const Run &run, TimeNs time);
// A code address: "image+0x1A2B" inside the image, the number otherwise.
std::string CodeAddress(Run &run, uint64_t address);

// Where the addresses the image passed pointed at the moment: "null",
// "image+0x1A2B", "pool #7" (or "pool #7+0x10" inside it), "host memory". The
// run's pool blocks are sorted by address once, so that each address is one
// search rather than a pass over them all.
class PointerTexts {
 public:
  explicit PointerTexts(Run &run);
  std::string Text(uint64_t address, TimeNs at) const;

 private:
  struct Block {
    uint64_t start, end;  // end: past the block; a block of no bytes spans one
    uint64_t sequence;
    TimeNs allocated;  // when it was allocated; 0 for a block the machine holds
  };
  // The block among sorted, non-overlapping blocks that holds address.
  static const Block *Holding(const std::vector<Block> &blocks, uint64_t address);

  Run &run_;
  std::vector<Block> byImage_;  // the image's allocations, sorted by start
  std::vector<Block> live_;     // what the pool holds at the end, sorted by start
  // Blocks of the image's that overlap: then the latest allocated one holding
  // the address is searched for in the record itself.
  bool overlapping_ = false;
};

}  // namespace sbsim
