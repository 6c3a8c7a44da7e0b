#include "platform/sim/scenario.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fstream>
#include <sstream>

#include "engine/core/file.hpp"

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

// {"platform": {"video": NAME}} records with a writer the caller of the
// runner named; an unknown name fails the line.
TEST(ScenarioRunner, VideoWriterByName) {
  struct Writer final : capture::VideoWriter {
    explicit Writer(std::vector<std::int64_t>* c) : counts(c) {}
    void Abort() override {}
    Status Close() override { return {}; }
    Status Write(const img::RGB&, std::int64_t count) override {
      counts->push_back(count);
      return {};
    }
    std::vector<std::int64_t>* counts;
  };
  std::vector<std::int64_t> counts;
  std::vector<std::string> opened;
  VideoFactories writers;
  writers["mp4"] = [&](const std::string& path, std::int64_t w, std::int64_t h,
                       std::int64_t fps) -> Result<std::unique_ptr<capture::VideoWriter>> {
    opened.push_back(fmt::format("{}x{}@{} {}", w, h, fps, path.ends_with(".partial.mp4")));
    std::ofstream(toPath(path)) << "mp4";
    return std::unique_ptr<capture::VideoWriter>(std::make_unique<Writer>(&counts));
  };
  const std::string script =
      "{\"platform\": {\"front\": true, \"video\": \"mp4\", \"mini_available\": false, \"target\": {\"r\": 64, "
      "\"b\": 36}}}\n"
      "{\"host\": {\"hidden\": true}}\n"
      "{\"event\": \"video\"}\n"
      "{\"advance\": 1}\n"
      "{\"call\": \"StopCapture\"}\n"
      "{\"step\": true}\n"
      "{\"expect\": {\"capture_status\": {\"match\": \"บันทึกแล้ว: KIVRA_.*\\\\.mp4\"}}}\n"
      "{\"expect_videos\": [{\"images\": 16, \"closed\": true}]}\n";
  std::istringstream in(script);
  std::ostringstream out, err;
  ASSERT_EQ(RunScenario(in, "", out, err, writers), ScenarioOK) << err.str();
  EXPECT_EQ(opened, std::vector<std::string>{"64x36@15 true"});
  EXPECT_EQ(counts.size(), 16u);

  Outcome r = run("{\"platform\": {\"video\": \"mp4\"}}\n");
  EXPECT_EQ(r.code, ScenarioFailed);
  EXPECT_NE(r.err.find("no video writer \"mp4\""), std::string::npos) << r.err;
  EXPECT_EQ(run("{\"platform\": {\"video\": \"fake\"}}\n").code, ScenarioOK);
}

}  // namespace
}  // namespace kivra::sim
