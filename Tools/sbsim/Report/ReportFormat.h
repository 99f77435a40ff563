// What the report's sections share: number and time formats for the text,
// value forms for the JSON, and where in the run a moment or an address lies.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "Report/JsonTime.h"
#include "Command/Run.h"
#include "Decode/Decode.h"
#include "Core/CountText.h"
#include "Core/HexText.h"

namespace sbsim {

using Json = nlohmann::ordered_json;

std::string Format(const char *format, ...) __attribute__((format(printf, 1, 2)));
// A virtual time in microseconds, with a fraction only when it has one.
std::string Us(TimeNs ns);
// A PFA value as bus:device.function and port, "-" for 0.
std::string Pfa(uint32_t pfa);
// A heading line, after a blank line.
void Heading(std::string &out, const std::string &title);

// The device-path text of a view, or a short description of why there is none.
std::string DevicePathDisplay(const DevicePathView &path);
Json PathJson(const DevicePathView &path);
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

// Where an address the image passed pointed at that moment: "null",
// "image+0x1A2B", "pool #7" (or "pool #7+0x10" inside it), "host memory".
std::string PointerText(Run &run, uint64_t address, TimeNs at);

}  // namespace sbsim
