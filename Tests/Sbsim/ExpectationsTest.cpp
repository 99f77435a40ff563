// Expectations of a board file on its report, the comparison with a stored
// report, and the JUnit result.
#include <gtest/gtest.h>

#include "BoardFiles/BoardFile.h"
#include "BoardFiles/Expectations.h"
#include "SbsimRun.h"
#include "Support/CaseName.h"

namespace {

using Json = nlohmann::ordered_json;
using sbtest::Sbsim;
using sbtest::Slurp;
using sbtest::TempDir;

// Stands in for a real run's report, so the operator cases need no simulator. The cases depend on
// its shape: `steps` has two elements, so `$.steps[-1]` and `$.steps[1]` are the same one;
// `faults` is empty for the length case; `0x3f8` and `a key` exercise dotted and quoted member
// names. Changing a value here changes the expected failure texts below.
const Json kReport = Json::parse(R"({
  "entry": { "status": "Success", "virtualUs": 70 },
  "steps": [ { "status": "Success" }, { "status": null, "result": 16777216 } ],
  "uarts": { "0x3f8": { "text": "SbServiceProtocol ready\n" } },
  "a key": [ "x", "y" ],
  "faults": [],
  "postCodes": [ 76 ]
})");

struct ExpectCase {
  const char *entry;
  // Only a fragment, matched anywhere in the line, so a case can leave out the path or the printed
  // value.
  const char *failure;  // a part of the failure line; empty: the report meets it
};

class Expect : public testing::TestWithParam<ExpectCase> {};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// `ExpectCase`. Without it a failing case would be printed as the raw bytes of two pointers.
void PrintTo(const ExpectCase &c, std::ostream *os) { *os << c.entry; }

TEST_P(Expect, IsChecked) {
  // The entry becomes the sole element of `expect`, which is why every failure line must name
  // index 0. The script can stay empty because the check runs against `kReport`, not against a
  // run.
  auto parsed = sbsim::ParseBoardFile(std::string(R"({ "script": [], "expect": [ )") + GetParam().entry + " ] }");
  const auto *file = std::get_if<sbsim::BoardFile>(&parsed);
  // The streamed message is evaluated only when the assertion fails, that is, when the variant
  // does not hold a board file; `std::get` is therefore not reached on success.
  ASSERT_NE(nullptr, file) << std::get<sbsim::BoardRefusal>(parsed).message;
  std::vector<std::string> failures = sbsim::CheckExpectations(file->expect, kReport);
  if (std::string(GetParam().failure).empty()) {
    // `front()` is likewise reached only when the list is not empty.
    EXPECT_TRUE(failures.empty()) << failures.front();
    return;
  }
  // Fatal, because the next lines index `failures[0]`.
  ASSERT_EQ(1u, failures.size());
  EXPECT_NE(std::string::npos, failures[0].find(GetParam().failure)) << failures[0];
  // `rfind` with position 0 can match only at the start, so this tests for a prefix, not for the
  // text somewhere in the line.
  EXPECT_EQ(0u, failures[0].rfind("$.expect[0]: ", 0)) << failures[0];
}

// Each entry has one operator, except the pair `atLeast` 70 and `atMost` 70.5, which the value 70
// meets, showing that the lower bound is inclusive. An object given to `contains` need match only
// in part: `{"result": 16777216}` is found in `$.steps` though that element also has a `status`.
// Test names are built from the entry text alone, so repeating an entry risks a duplicate name,
// which GoogleTest rejects.
INSTANTIATE_TEST_SUITE_P(
    Operators, Expect,
    testing::Values(
        ExpectCase{R"({ "path": "$.entry.status", "equals": "Success" })", ""},
        ExpectCase{R"({ "path": "$.entry.status", "equals": "NotFound" })",
                   "$.entry.status: expected \"NotFound\", found \"Success\""},
        ExpectCase{R"({ "path": "$.steps[1].status", "equals": null })", ""},
        ExpectCase{R"({ "path": "$.steps[-1].result", "equals": 16777216 })", ""},
        ExpectCase{R"({ "path": "$.uarts.0x3f8.text", "contains": "ready" })", ""},
        ExpectCase{R"({ "path": "$.uarts[\"0x3f8\"].text", "contains": "halted" })",
                   "expected something containing \"halted\", found \"SbServiceProtocol ready\\n\""},
        ExpectCase{R"({ "path": "$[\"a key\"]", "contains": "y" })", ""},
        ExpectCase{R"({ "path": "$[\"a key\"]", "contains": "z" })", "expected something containing \"z\""},
        ExpectCase{R"({ "path": "$.steps", "contains": { "result": 16777216 } })", ""},
        ExpectCase{R"({ "path": "$.steps", "contains": { "result": 1 } })", "expected something containing"},
        ExpectCase{R"({ "path": "$.entry", "contains": { "status": "Success" } })", ""},
        ExpectCase{R"({ "path": "$.entry.virtualUs", "atLeast": 70, "atMost": 70.5 })", ""},
        ExpectCase{R"({ "path": "$.entry.virtualUs", "atMost": 69 })", "expected at most 69, found 70"},
        ExpectCase{R"({ "path": "$.entry.virtualUs", "atLeast": 100 })", "expected at least 100, found 70"},
        ExpectCase{R"({ "path": "$.entry.status", "atLeast": 1 })", "expected a number, found \"Success\""},
        ExpectCase{R"({ "path": "$.steps", "length": 2 })", ""},
        ExpectCase{R"({ "path": "$.faults", "length": 1 })", "expected length 1, found length 0: []"},
        ExpectCase{R"({ "path": "$.steps[2].status", "equals": "Success" })",
                   "found nothing: $.steps has 2 elements, no [2]"},
        ExpectCase{R"({ "path": "$.postCodes[1]", "equals": 0 })", "found nothing: $.postCodes has 1 element, no [1]"},
        ExpectCase{R"({ "path": "$.uarts.0x2f8.text", "length": 0 })", "found nothing: $.uarts has no member \"0x2f8\""},
        ExpectCase{R"({ "path": "$.entry.status.code", "equals": 0 })",
                   "found nothing: $.entry.status is string, not an object"}),
    [](const testing::TestParamInfo<ExpectCase> &info) { return sbtest::CaseName({info.param.entry}); });

// The examples' expectations hold on a real run, and a broken one fails the
// run with exit status 1 and a line that says where, what and found.
TEST(Expectations, ABrokenExpectationFailsTheRunWithAReadableLine) {
  TempDir dir;
  std::string good = dir.File("good.json", R"({ "script": [ { "call": "GetRevision" } ], "expect": [
      { "path": "$.entry.status", "equals": "Success" },
      { "path": "$.steps[0].result", "equals": 16777216 } ] })");
  sbtest::Result passed = Sbsim({good});
  EXPECT_EQ(0, passed.status) << passed.err;
  EXPECT_EQ("", passed.err);

  // Differs from the good board only in the second number, one too high. The first expectation
  // still holds, so the single line on stderr must name `$.expect[1]`.
  std::string broken = dir.File("broken.json", R"({ "script": [ { "call": "GetRevision" } ], "expect": [
      { "path": "$.entry.status", "equals": "Success" },
      { "path": "$.steps[0].result", "equals": 16777217 } ] })");
  sbtest::Result failed = Sbsim({broken});
  EXPECT_EQ(1, failed.status);
  EXPECT_EQ("sbsim: " + broken + ": expectation failed: $.expect[1]: $.steps[0].result: expected 16777217, found 16777216\n",
            failed.err);
}

// --update stores the report; the next run compares with it, and a changed
// value is shown with its path, what was stored and what was found.
TEST(Expectations, TheStoredReportIsComparedAndAChangeShownByPath) {
  TempDir dir;
  std::string board = dir.File("b.json", R"({ "script": [ { "call": "GetRevision" } ] })");
  // Without contents this serves only to get the path; the first run below relies on no report
  // being there.
  std::string stored = dir.File("b.report.json");
  // Status 2 means the comparison could not be made, as distinct from 1 for a report that differs.
  EXPECT_EQ(2, Sbsim({board, "--expect-report", stored}).status) << "no stored report yet";
  ASSERT_EQ(0, Sbsim({board, "--expect-report", stored, "--update"}).status);
  sbtest::Result same = Sbsim({board, "--expect-report", stored});
  EXPECT_EQ(0, same.status) << same.err;

  Json report = Json::parse(Slurp(stored));
  EXPECT_FALSE(report.contains("imagePath")) << "a stored report holds in every checkout";
  // Three edits, one for each kind of difference: a changed value, a member the run has but the
  // store lacks, and one the store has but the run lacks. Together they give the "in 3 places"
  // checked below.
  report["steps"][0]["result"] = 1;
  report["entry"].erase("virtualUs");
  report["extra"] = true;
  // Same name as `stored`, so the edited report takes the place of the one written by `--update`.
  dir.File("b.report.json", report.dump(2));
  sbtest::Result changed = Sbsim({board, "--expect-report", stored});
  EXPECT_EQ(1, changed.status);
  for (const char *line : {"the report differs from", "in 3 places", "$.entry.virtualUs: not in the stored report",
                           "$.steps[0].result: expected 1, found 16777216", "$.extra: missing; expected true"}) {
    EXPECT_NE(std::string::npos, changed.err.find(line)) << line << "\n" << changed.err;
  }
}

TEST(Expectations, JUnitHasOneTestCasePerBoardWithItsFailure) {
  TempDir dir;
  // An empty script yields no steps, so expecting length 1 fails whatever the board does.
  std::string board = dir.File("b.json", R"({ "script": [], "expect": [ { "path": "$.steps", "length": 1 } ] })");
  std::string xml = dir.File("result.xml");
  EXPECT_EQ(1, Sbsim({board, "--junit", xml}).status);
  std::string result = Slurp(xml);
  // The match stops before the end of the tag, leaving room for further attributes.
  EXPECT_NE(std::string::npos, result.find("<testsuite name=\"sbsim\" tests=\"1\" failures=\"1\" errors=\"0\""));
  EXPECT_NE(std::string::npos, result.find("<testcase classname=\"sbsim\" name=\"" + board + "\""));
  EXPECT_NE(std::string::npos, result.find("<failure message=\"expectation failed: $.expect[0]: $.steps: expected "
                                           "length 1, found length 0: []\""))
      << result;

  std::string bad = dir.File("bad.json", R"({ "dies": 1 })");
  // A refused board exits with 2 and is reported as `<error>`, not `<failure>`. This also covers
  // the `--junit=` spelling, and reusing the path shows that each run's result replaces the last.
  EXPECT_EQ(2, Sbsim({bad, "--junit=" + xml}).status);
  EXPECT_NE(std::string::npos, Slurp(xml).find("<error message=\"" + bad + ": $.dies: must be an array"));
  // With no board file named, the built-in board runs and still gets its own test case.
  EXPECT_EQ(0, Sbsim({"--junit", xml}).status);
  EXPECT_NE(std::string::npos, Slurp(xml).find("name=\"built-in board\" time=\"")) << Slurp(xml);
  // A self-closed element has no children, so it cannot carry a `<failure>` or `<error>`.
  EXPECT_NE(std::string::npos, Slurp(xml).find("\"/>\n")) << "a passing case has no failure";
}

}  // namespace
