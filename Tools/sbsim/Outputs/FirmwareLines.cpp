// The firmware image's source lines, from its debug image's line table.
#include "Outputs/FirmwareLines.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <sstream>

namespace sbsim {
namespace {

// The text between the first pair of double quotes, or nothing.
std::string Quoted(const std::string &line) {
  // The closing quote is sought from the right, so a name that itself holds quotes is taken up to
  // the last one. A line with no quote or only one gives an empty string.
  size_t open = line.find('"');
  size_t close = line.rfind('"');
  return open == std::string::npos || close <= open ? std::string() : line.substr(open + 1, close - open - 1);
}

// The number in brackets of "include_directories[  3] = ..." or "file_names[  7]:".
size_t Index(const std::string &line) { return std::strtoul(line.c_str() + line.find('[') + 1, nullptr, 10); }

// An address here is still absolute. The row holds up to the address of the row after it, so it
// has no length of its own.
struct Row {
  uint64_t address;
  uint32_t line;
  size_t file;
  bool endSequence;
};

// One program of the table: its directories and files, then its rows.
class Program {
 public:
  void Directory(size_t index, std::string path) { Grow(directories_, index) = std::move(path); }
  void FileName(size_t index, std::string name) { Grow(files_, index).name = std::move(name); }
  void FileDirectory(size_t index, size_t directory) { Grow(files_, index).directory = directory; }

  // An index the table never named gives "?". A name that is absolute, or whose directory is 0 or
  // unknown, stays as it is; otherwise directory 1 = "/src" and name "a.c" give "/src/a.c".
  std::string Path(size_t index) const {
    if (index >= files_.size()) return "?";
    const File &file = files_[index];
    if (file.name.empty() || file.name[0] == '/' || file.directory == 0 || file.directory >= directories_.size()) {
      return file.name;
    }
    return directories_[file.directory] + "/" + file.name;
  }

 private:
  struct File {
    std::string name;
    size_t directory = 0;
  };
  // Entries may arrive at any index, and the gaps are filled with empty ones. The reference lasts
  // only until the list next grows, so callers use it at once.
  template <typename T>
  static T &Grow(std::vector<T> &list, size_t index) {
    if (list.size() <= index) list.resize(index + 1);
    return list[index];
  }
  std::vector<std::string> directories_;
  std::vector<File> files_;
};

}  // namespace

std::vector<LineRange> ParseLineTableDump(const std::string &dump, uint64_t imageBase) {
  std::vector<LineRange> ranges;
  std::istringstream lines(dump);
  std::string line;
  Program program;
  size_t file = 0;
  std::vector<Row> rows;
  // Rows keep only a file index, which has meaning within their own program. They must therefore
  // be turned into ranges before the program is replaced, and once more after the last line.
  auto flush = [&] {
    for (size_t i = 0; i + 1 < rows.size(); ++i) {
      const Row &row = rows[i];
      if (row.endSequence || row.line == 0 || rows[i + 1].address <= row.address) continue;
      ranges.push_back({static_cast<uint32_t>(row.address - imageBase),
                        static_cast<uint32_t>(rows[i + 1].address - imageBase), program.Path(row.file), row.line});
    }
    rows.clear();
  };
  while (std::getline(lines, line)) {
    size_t start = line.find_first_not_of(' ');
    if (start == std::string::npos) continue;
    std::string text = line.substr(start);
    if (text.rfind("debug_line[", 0) == 0) {
      flush();
      program = Program();
    } else if (text.rfind("include_directories[", 0) == 0) {
      program.Directory(Index(text), Quoted(text));
    } else if (text.rfind("file_names[", 0) == 0) {
      // The name and dir_index lines that follow carry no index, so they are filed under this one.
      file = Index(text);
    } else if (text.rfind("name:", 0) == 0) {
      program.FileName(file, Quoted(text));
    } else if (text.rfind("dir_index:", 0) == 0) {
      program.FileDirectory(file, std::strtoul(text.c_str() + 10, nullptr, 0));
    } else if (text.rfind("0x", 0) == 0) {
      std::istringstream fields(text);
      Row row{};
      fields >> std::hex >> row.address >> std::dec >> row.line;
      unsigned column = 0;
      fields >> column >> row.file;
      row.endSequence = text.find("end_sequence") != std::string::npos;
      // An address below the base would wrap around when the base is subtracted.
      if (row.address >= imageBase) rows.push_back(row);
    }
  }
  flush();
  return ranges;
}

std::string FirmwareTracefile(const std::vector<LineRange> &lines, const BlockCounts &blocks) {
  // How often each line ran, by file: the most of the blocks overlapping its ranges.
  std::map<std::string, std::map<uint32_t, uint64_t>> counts;
  for (const LineRange &range : lines) {
    // Looking the line up creates it with count 0, so code that no block reached is still listed
    // as not run.
    uint64_t &count = counts[range.file][range.line];
    // The block holding the range's first byte may start before it, hence the step back. For range
    // [0x18, 0x20) and a block of size 0x20 at 0x10, the search lands past that block; stepping
    // back finds it, and its end 0x30 lies beyond 0x18.
    auto block = blocks.upper_bound(range.begin);
    if (block != blocks.begin()) --block;
    for (; block != blocks.end() && block->first < range.end; ++block) {
      if (block->first + block->second.size > range.begin) count = std::max(count, block->second.count);
    }
  }
  std::string out = "TN:\n";
  for (const auto &[file, byLine] : counts) {
    out += "SF:" + file + "\n";
    uint64_t hit = 0;
    for (const auto &[number, count] : byLine) {
      out += "DA:" + std::to_string(number) + "," + std::to_string(count) + "\n";
      hit += count > 0;
    }
    out += "LF:" + std::to_string(byLine.size()) + "\nLH:" + std::to_string(hit) + "\nend_of_record\n";
  }
  return out;
}

}  // namespace sbsim
