// The board-file loader over arbitrary bytes: it accepts or refuses, and
// neither crashes, hangs nor leaks. A board it accepts is built, and the builder
// refusing it is a finding: the loader validates as the builder does. A
// board whose run stays cheap is then run with its script and reported in text
// and JSON, as sbsim does.
//
// A run's cost is bounded by its calls' watchdog budget in port accesses; the
// harness caps that budget at kAccessesPerCall (a disable-policy call on a
// board with the default 1 us per access needs some 200 000, and is then
// stopped by the watchdog, which is one more path to take) and skips the run of
// a long script.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "BoardFiles/BoardFile.h"
#include "BoardFiles/FastJson.h"
#include "FuzzBoard.h"
#include "Report/Report.h"
#include "Command/Run.h"

namespace {
constexpr uint64_t kAccessesPerCall = 20'000;
constexpr size_t kMaxSteps = 24;
// The same tree, each number of the same type (== on trees compares numbers
// by value alone).
bool SameTrees(const nlohmann::ordered_json &a, const nlohmann::ordered_json &b) {
  if (a.type() != b.type() || a.size() != b.size()) return false;
  if (a.is_object()) {
    auto other = b.begin();
    for (auto member = a.begin(); member != a.end(); ++member, ++other) {
      if (member.key() != other.key() || !SameTrees(*member, *other)) return false;
    }
    return true;
  }
  if (a.is_array()) {
    for (size_t i = 0; i < a.size(); i++) {
      if (!SameTrees(a[i], b[i])) return false;
    }
    return true;
  }
  return a == b;
}

// The lookups the rows make (size, contains, a member by key) answer as the
// library's do, at every level.
bool SameLookups(const sbsim::FastValue &value, const nlohmann::ordered_json &library) {
  if (library.is_object()) {
    if (value.size() != library.size()) return false;
    for (auto member = library.begin(); member != library.end(); ++member) {
      std::string absent = member.key() + "~";
      if (!value.contains(member.key()) || value.contains(absent) != library.contains(absent) ||
          !SameLookups(value[member.key()], *member)) {
        return false;
      }
    }
  }
  if (library.is_array()) {
    if (value.size() != library.size()) return false;
    size_t i = 0;
    for (const sbsim::FastValue &element : value.Elements()) {
      if (!SameLookups(element, library[i++])) return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string_view text(reinterpret_cast<const char *>(data), size);
  // The quick reader reads only what the JSON library reads the same: the tree
  // its values give, through the questions the board file's rows ask, is the
  // library's.
  if (std::optional<sbsim::FastValue> document = sbsim::ReadFastDocument(text)) {
    nlohmann::ordered_json library = nlohmann::ordered_json::parse(text, nullptr, false);
    if (library.is_discarded() || !SameTrees(library, document->Tree()) || !SameLookups(*document, library)) {
      sbfuzz::Finding("the quick reader read a document otherwise than the JSON library");
    }
  }
  auto parsed = sbsim::ParseBoardFile(text);
  auto *file = std::get_if<sbsim::BoardFile>(&parsed);
  if (file == nullptr) {
    const auto &error = std::get<sbsim::BoardRefusal>(parsed);
    if (error.path.empty() || error.path[0] != '$' || error.message.empty()) {
      sbfuzz::Finding("a refusal that names no place or says nothing");
    }
    return 0;
  }
  bool cheap = file->script.size() <= kMaxSteps;
  sbsim::Board &board = file->board;
  board.watchdogNs = std::min(board.watchdogNs, board.portAccessNs * kAccessesPerCall);

  std::unique_ptr<sbsim::Run> run;
  try {
    run = std::make_unique<sbsim::Run>(*file, sbsim::RunOptions{sbfuzz::ImagePath(), {}});
  } catch (const sbsim::BoardRefusal &refusal) {
    sbfuzz::Finding(std::string("the loader accepted a board the builder refuses: ") + refusal.what());
  }
  if (cheap) {
    if (!run->Execute()) {
      sbfuzz::Finding("the image did not load: " + run->loadError());
    }
    sbsim::Report report = sbsim::BuildReport(*run);
    std::string text = sbsim::ReportText(report);
    std::string json = sbsim::ReportJsonText(report, 2);
    if (text.empty() || json.empty()) {
      sbfuzz::Finding("an empty report");
    }
    // The tree the readers get must say exactly what the text says.
    if (sbsim::ReportJson(report).dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) != json) {
      sbfuzz::Finding("the report's tree and its text differ");
    }
  }
  sbfuzz::CollectImageCoverage(run->machine());
  return 0;
}
