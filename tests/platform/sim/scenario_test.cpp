#include "platform/sim/scenario.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace kivra::sim {
namespace {

struct Outcome {
  int code;
  std::string out, err;
};

Outcome run(const std::string& script) {
  std::istringstream in(script);
  std::ostringstream out, err;
  int code = RunScenario(in, "", out, err);
  return {code, out.str(), err.str()};
}

TEST(ScenarioRunner, ExitStatusAndMessages) {
  struct Case {
    const char* what;
    std::string script;
    int code;
    const char* err;  // expected in the error output
  } cases[] = {
      {"a passing script", "# comment\n\n{\"expect\": {\"badge\": \"OFF\", \"strength\": 100}}\n", ScenarioOK, ""},
      {"a mismatch names the key, the value and the wanted value",
       "{\"start\": true}\n{\"expect\": {\"badge\": \"ON\", \"strength\": 100}}\n{\"expect\": {\"badge\": \"ON\"}}\n",
       ScenarioFailed, "line 2: \"badge\": got \"OFF\", want \"ON\""},
      {"a missing key", "{\"expect\": {\"no_such_key\": 1}}\n", ScenarioFailed, "\"no_such_key\": missing"},
      {"calls that differ", "{\"start\": true}\n{\"expect_calls\": []}\n", ScenarioFailed, "calls: got [\"Run\"]"},
      {"not JSON", "{\"start\": true}\n{start}\n", ScenarioBadScript, "line 2:"},
      {"no command", "{\"nothing\": 1}\n", ScenarioBadScript, "no command"},
      {"two commands", "{\"start\": true, \"step\": true}\n", ScenarioBadScript, "one command a line"},
      {"an unknown operation", "{\"call\": \"Explode\"}\n", ScenarioBadScript, "unknown operation"},
      {"a path out of the folder", "{\"write\": \"../x.txt\", \"text\": \"\"}\n", ScenarioBadScript, "inside"},
      {"an absolute path", "{\"delete\": \"/etc/passwd\"}\n", ScenarioBadScript, "relative"},
      {"a wrong argument type", "{\"call\": \"SetStrength\", \"args\": [\"ten\"]}\n", ScenarioBadScript, "integer"},
      {"a call result not as wanted",
       "{\"call\": \"ImportPreset\", \"args\": [\"$D/none.txt\"], \"want\": {\"ok\": true}}\n", ScenarioFailed,
       "ImportPreset: got {\"error\""},
  };
  for (const Case& c : cases) {
    Outcome r = run(c.script);
    EXPECT_EQ(r.code, c.code) << c.what << "\n" << r.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << c.what << ": " << r.err;
  }
}

TEST(ScenarioRunner, PrintsNumberedLinesWithTheFolderAsDollarD) {
  Outcome r =
      run("{\"host\": {\"store\": [{\"name\": \"A\", \"key\": \"ka\", \"look\": {\"brightness\": 3}}]}}\n"
          "{\"snapshot\": [\"selected\", \"capture_dir\", \"selected_name\"]}\n"
          "{\"call\": \"OpenCaptureFolder\"}\n"
          "{\"calls\": [\"OpenFolder\"]}\n");
  ASSERT_EQ(r.code, ScenarioOK) << r.err;
  EXPECT_EQ(r.out,
            "{\"line\":2,\"snapshot\":{\"selected\":\"ka\",\"capture_dir\":\"$D/home/KIVRA SERVICE Captures\","
            "\"selected_name\":\"A\"}}\n"
            "{\"line\":3,\"call\":\"OpenCaptureFolder\",\"ok\":true}\n"
            "{\"line\":4,\"calls\":[\"OpenFolder $D/home/KIVRA SERVICE Captures\"]}\n");
}

}  // namespace
}  // namespace kivra::sim
