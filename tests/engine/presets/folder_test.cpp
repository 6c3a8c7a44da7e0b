/*
 * Exercises finding, loading and importing preset files on a real file system. Each folder test
 * writes small files under its scratch folder with dir and put, then calls LoadPreset, ScanPresets
 * or ImportPreset and compares names, sources, keys or folder contents. The helper found takes the
 * built-in presets off the front of a scan, so those tests state just what the folders added. Two
 * files count as the same preset when their content keys match, and the order of folders and file
 * names decides which of them is listed.
 */
#include "engine/presets/folder.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <filesystem>

#include "engine/core/file.hpp"
#include "engine/presets/builtins.hpp"
#include "engine/presets/canonical.hpp"
#include "engine/presets/writer.hpp"
#include "fixtures.hpp"
#include "support/scratch_dir.hpp"

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

namespace kivra::presets {
namespace {

namespace fs = std::filesystem;
using testing::presetFile;

// Thai for "use .kivrashade.json files only". The messages are spelled out here, so a change of
// wording in the engine fails these tests.
constexpr const char* WrongSuffix = "ใช้ไฟล์ .kivrashade.json เท่านั้น";
// Expected from 16385 bytes up; 16384 bytes still load.
constexpr const char* TooLarge = "ไฟล์พรีเซ็ตใหญ่เกินกำหนด";

// Works because the later of two name members counts: the fixture's "Test" comes first and this
// one replaces it. The name goes into the JSON text as it is, so a caller that wants a JSON escape
// must pass the backslash too.
std::string named(std::string_view name) { return presetFile(fmt::format(R"("name": "{}")", name)); }

// gtest builds a new fixture object for each test, so each has a scratch_ of its own.
class FolderTest : public ::testing::Test {
 protected:
  // Must stay declared before root_, which binds to its path: members are initialised in
  // declaration order.
  kivra::test_support::ScratchDir scratch_{"kivra-presets"};
  const fs::path& root_ = scratch_.path();

  // A folder under the test's root (created), as a UTF-8 path.
  std::string dir(const std::string& name) const {
    // A folder that already exists is no error here, so a test may ask for the same name again.
    fs::create_directories(root_ / toPath(name));
    return fromPath(root_ / toPath(name));
  }
  // Returns the full path, which is also the Source a loaded preset is expected to report. A
  // failed write is recorded with EXPECT_TRUE because gtest's ASSERT macros need a function that
  // returns void.
  static std::string put(const std::string& folder, const std::string& name, std::string_view text) {
    std::string p = fromPath(toPath(folder) / toPath(name));
    EXPECT_TRUE(WriteFileAtomic(p, text));
    return p;
  }
  static std::vector<std::string> listing(const std::string& folder) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(toPath(folder))) out.push_back(fromPath(e.path().filename()));
    // directory_iterator gives the entries in no fixed order, so they are sorted before a test
    // compares them.
    std::sort(out.begin(), out.end());
    return out;
  }
  // The presets a scan found after the built-ins, as "name source" lines.
  static std::vector<std::string> found(const std::vector<std::string>& folders) {
    std::vector<Preset> all = ScanPresets(folders);
    std::size_t n = builtinPresets().size();
    EXPECT_GE(all.size(), n);
    // The built-ins must lead the scan unchanged. The second bound is needed because EXPECT_GE
    // does not stop the function: a scan shorter than n would otherwise be read past its end.
    for (std::size_t i = 0; i < n && i < all.size(); ++i) EXPECT_EQ(all[i], builtinPresets()[i]);
    std::vector<std::string> out;
    for (std::size_t i = n; i < all.size(); ++i) out.push_back(all[i].Name + " " + all[i].Source);
    return out;
  }
};

TEST(Builtins, TheEightLooksInOrder) {
  struct Row {
    const char* name;
    const char* description;
    look::Look look;
  };
  // The look values stand in the order brightness, contrast, saturation, warmth, so the first row
  // has contrast 13 and warmth 2.
  const Row rows[] = {
      {"Realistic Clear", "สีธรรมชาติ เพิ่มความเปรียบต่าง", {3, 13, 5, 2}},
      {"Cinematic", "โทนภาพยนตร์ สีเข้มขึ้น", {-2, 12, -6, 8}},
      {"Soft Pastel", "สีอ่อนละมุน สบายตา", {7, -10, -12, 5}},
      {"Vibrant", "สีสดใส มีชีวิตชีวา", {2, 7, 23, 0}},
      {"Nightfall", "โทนกลางคืน เย็นและลึก", {-7, 9, -10, -12}},
      {"Golden Hour", "โทนอบอุ่น แสงสีทอง", {4, 5, 8, 18}},
      {"Cool Clear", "โทนฟ้าใส คอนทราสต์ชัด", {3, 10, 4, -15}},
      {"Natural", "สีหน้าจอธรรมชาติ", {0, 0, 0, 0}},
  };
  const std::vector<Preset>& b = builtinPresets();
  // Stops the test on a wrong count, since the loop indexes rows by the size of b.
  ASSERT_EQ(b.size(), std::size(rows));
  for (std::size_t i = 0; i < b.size(); ++i) {
    EXPECT_EQ(b[i].Name, rows[i].name);
    EXPECT_EQ(b[i].Description, rows[i].description) << rows[i].name;
    EXPECT_EQ(b[i].Look, rows[i].look) << rows[i].name;
    EXPECT_EQ(b[i].Source, "KIVRA SERVICE") << rows[i].name;
    EXPECT_FALSE(b[i].Special()) << rows[i].name;
    // Only the first preset is keyed by its content. The others get a name key such as
    // "builtin:Cinematic", which no change of their look would alter.
    EXPECT_EQ(b[i].Key, i == 0 ? "0f39aabbd1197517829133c1dfb34057fdd63753a73dc882ee2658fd9d3de553"
                               : std::string("builtin:") + rows[i].name);
  }
  // builtinLooks leaves out the first preset, so its entry 0 is compared with entry 1 of the full
  // list.
  for (std::size_t i = 0; i < builtinLooks.size(); ++i) EXPECT_EQ(builtinLooks[i].Name, b[i + 1].Name);
  EXPECT_EQ(&builtinPresets(), &b);  // made once
}

TEST(LibraryDir, FromTheEnvironment) {
  auto lib = [](const std::string& base) { return fromPath(toPath(base) / "KIVRATonelab" / "Presets"); };
  // With both variables set, LOCALAPPDATA wins over USERPROFILE.
  EXPECT_EQ(LibraryDir(MapEnvironment(FolderRules::Windows, {{"LOCALAPPDATA", "C:\\Users\\a\\AppData\\Local"},
                                                             {"USERPROFILE", "C:\\Users\\a"}})),
            lib("C:\\Users\\a\\AppData\\Local"));
  // The fallback is the profile folder itself, with no AppData part added to it.
  EXPECT_EQ(LibraryDir(MapEnvironment(FolderRules::Windows, {{"USERPROFILE", "C:\\Users\\a"}})), lib("C:\\Users\\a"));
  EXPECT_EQ(LibraryDir(MapEnvironment(FolderRules::Xdg, {{"HOME", "/home/a"}})),
            lib(fromPath(toPath("/home/a") / ".local" / "share")));
  // LOCALAPPDATA counts under the Xdg rules as well, ahead of the folder derived from HOME.
  EXPECT_EQ(LibraryDir(MapEnvironment(FolderRules::Xdg, {{"HOME", "/home/a"}, {"LOCALAPPDATA", "/tmp/lad"}})),
            lib("/tmp/lad"));
}

TEST_F(FolderTest, LoadPresetChecksTheNameAndTheSize) {
  const std::string d = dir("in");
  struct Case {
    const char* file;
    std::string text;
    const char* message;  // nullptr: loads
  };
  // The suffix is matched without regard to letter case, must end the name, and may be the whole
  // name. presetFile() is 125 bytes long, so the file at the limit gets 16259 spaces after its
  // closing brace: text after the object counts towards the size although it is not parsed. The
  // last row shows that content errors come through LoadPreset with the parser's own message.
  const Case cases[] = {
      {"plain.kivrashade.json", presetFile(), nullptr},
      {"LOUD.KIVRASHADE.JSON", presetFile(), nullptr},
      {"Mixed.KivraShade.Json", presetFile(), nullptr},
      {".kivrashade.json", presetFile(), nullptr},
      {"ชื่อไทย.kivrashade.json", presetFile(), nullptr},
      {"other.json", presetFile(), WrongSuffix},
      {"x.kivrashade.json.txt", presetFile(), WrongSuffix},
      {"x.kivrashade-json", presetFile(), WrongSuffix},
      {"at-limit.kivrashade.json", presetFile() + std::string(16384 - presetFile().size(), ' '), nullptr},
      {"over-limit.kivrashade.json", presetFile() + std::string(16385 - presetFile().size(), ' '), TooLarge},
      {"huge.kivrashade.json", std::string(1 << 20, ' '), TooLarge},
      {"bad.kivrashade.json", presetFile(R"("name": "")"), "ชื่อพรีเซ็ตไม่ถูกต้อง"},
  };
  for (const Case& c : cases) {
    std::string path = put(d, c.file, c.text);
    Result<Preset> p = LoadPreset(path);
    if (c.message == nullptr) {
      // ASSERT leaves the test here on a failed load, before p is dereferenced below.
      ASSERT_TRUE(p) << c.file << ": " << p.error().message;
      EXPECT_EQ(p->Source, path) << c.file;
    } else {
      ASSERT_FALSE(p) << c.file;
      EXPECT_EQ(p.error().message, c.message) << c.file;
    }
  }
  // The suffix is checked before the file is opened.
  Result<Preset> missingWrong = LoadPreset(fromPath(toPath(d) / "absent.txt"));
  ASSERT_FALSE(missingWrong);
  EXPECT_EQ(missingWrong.error().message, WrongSuffix);
  // With the right suffix the failure comes from the missing file. Only the file name is looked
  // for in the message, not a fixed text.
  Result<Preset> missing = LoadPreset(fromPath(toPath(d) / "absent.kivrashade.json"));
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message.find("absent.kivrashade.json"), std::string::npos) << missing.error().message;
}

TEST_F(FolderTest, ScanListsEachContentOnceFirstFolderAndNameFirst) {
  const std::string lib = dir("library"), down = dir("downloads");
  put(lib, "b.kivrashade.json", named("Shared"));
  put(lib, "C.KIVRASHADE.JSON", named("Loud"));
  put(lib, "a.kivrashade.json", named("Alpha"));
  // The name is trimmed before the key is made, so this equals "Shared" in content, and "b." sorts
  // ahead of "z-".
  put(lib, "z-same-as-b.kivrashade.json", named("  Shared "));  // same content as b: later name loses
  put(lib, "notes.txt", named("Not a preset file"));
  put(lib, "broken.kivrashade.json", "{");
  // The file holds the two characters backslash and n, which JSON decodes to a line break. A name
  // may not contain one, so the scan drops the file without failing.
  put(lib, "invalid.kivrashade.json", named("x\\n"));
  // The name fits but this is a directory, so it must not be listed.
  fs::create_directories(toPath(lib) / "folder.kivrashade.json");
  put(down, "0-first-in-downloads.kivrashade.json", named("Shared"));  // already seen in the library
  put(down, "only-here.kivrashade.json", named("Downloaded"));

  // Within a folder the names sort without regard to case, so C.KIVRASHADE.JSON follows b; byte
  // order would put it first. The second folder's presets come after all of the first's.
  const std::vector<std::string> want = {
      "Alpha " + fromPath(toPath(lib) / "a.kivrashade.json"),
      "Shared " + fromPath(toPath(lib) / "b.kivrashade.json"),
      "Loud " + fromPath(toPath(lib) / "C.KIVRASHADE.JSON"),
      "Downloaded " + fromPath(toPath(down) / "only-here.kivrashade.json"),
  };
  EXPECT_EQ(found({lib, down}), want);
  // In the other order the downloads folder wins the shared content.
  std::vector<std::string> swapped = found({down, lib});
  // Still four entries: Shared and Downloaded from downloads, then Alpha and Loud from the
  // library.
  ASSERT_EQ(swapped.size(), 4u);
  EXPECT_EQ(swapped[0], "Shared " + fromPath(toPath(down) / "0-first-in-downloads.kivrashade.json"));
}

TEST_F(FolderTest, ScanSkipsFoldersItCannotList) {
  const std::string lib = dir("library");
  put(lib, "a.kivrashade.json", named("Alpha"));
  const std::string missing = fromPath(root_ / "no-such-folder");
  // A regular file, passed below as if it were a folder. It also lies in the library, where its
  // missing suffix keeps it out of the list.
  const std::string aFile = put(lib, "plain-file", "x");
  const std::vector<std::string> want = {"Alpha " + fromPath(toPath(lib) / "a.kivrashade.json")};
  // The folder that can be listed stands between two that cannot, so a scan that gave up at the
  // first failure would lose Alpha.
  EXPECT_EQ(found({missing, lib, aFile}), want);
  EXPECT_TRUE(found({missing}).empty());
  EXPECT_EQ(ScanPresets({missing, lib}).size(), builtinPresets().size() + 1);
  EXPECT_EQ(ScanPresets({}), builtinPresets());
}

TEST_F(FolderTest, ScanReadsTheFirst500NamesInLowerCaseOrder) {
  const std::string d = dir("many");
  // Alternating letter case: byte order would put all the upper-case names
  // first.
  for (int i = 0; i < 600; ++i)
    put(d, fmt::format("{}{:03}.kivrashade.json", i % 2 ? 'P' : 'p', i), named(fmt::format("n{:03}", i)));
  std::vector<Preset> all = ScanPresets(std::vector<std::string>{d});
  ASSERT_EQ(all.size(), builtinPresets().size() + 500);
  // Each preset's name carries its file's number, so this checks both the order and that the cut
  // falls after n499.
  for (int i = 0; i < 500; ++i) EXPECT_EQ(all[builtinPresets().size() + i].Name, fmt::format("n{:03}", i));
}

TEST_F(FolderTest, BuiltinContentHidesOnlyWhereTheKeyIsTheContentKey) {
  const std::string d = dir("d");
  const Preset& clear = builtinPresets()[0];
  const Preset& cinematic = builtinPresets()[1];
  Preset copy = clear;
  put(d, "clear.kivrashade.json", PresetJSON(copy));
  copy = cinematic;
  put(d, "cinematic.kivrashade.json", PresetJSON(copy));
  // The built-ins after the first are keyed by name, not by content, so a
  // file with the content of "Cinematic" has a key of its own and is listed;
  // one with the content of "Realistic Clear" is the same preset.
  const std::vector<std::string> want = {"Cinematic " + fromPath(toPath(d) / "cinematic.kivrashade.json")};
  EXPECT_EQ(found({d}), want);
  Result<Preset> p = LoadPreset(fromPath(toPath(d) / "cinematic.kivrashade.json"));
  ASSERT_TRUE(p);
  // The loaded file is keyed by its content. It therefore differs from "builtin:Cinematic", which
  // is why the scan above lists both.
  EXPECT_EQ(p->Key, presetKey(cinematic.Name, cinematic.Description, cinematic.Look, std::nullopt, std::nullopt));
}

TEST_F(FolderTest, ScanKeepsAFileThatClaimsTheStoreSource) {
  const std::string d = dir("d");
  // The "source" member is ignored: Source is the path the file was read from, whatever its text
  // claims.
  put(d, "claim.kivrashade.json", presetFile(R"("name": "Claim", "source": "KIVRA SERVICE")"));
  const std::vector<std::string> want = {"Claim " + fromPath(toPath(d) / "claim.kivrashade.json")};
  EXPECT_EQ(found({d}), want);
}

#if !defined(_WIN32)
TEST_F(FolderTest, ScanNeverOpensPipesOrDevices) {
  const std::string d = dir("d");
  ASSERT_EQ(::mkfifo(fromPath(toPath(d) / "pipe.kivrashade.json").c_str(), 0600), 0);
  put(d, "real.kivrashade.json", named("Real"));
  // Reading this link's target would never reach an end of file, so a scan must look at the kind
  // of file first.
  fs::create_symlink("/dev/zero", toPath(d) / "zero.kivrashade.json");
  // Sorts after "real", so the real file is met first and the link adds nothing.
  fs::create_symlink(toPath(d) / "real.kivrashade.json", toPath(d) / "s-link.kivrashade.json");
  // Opening the pipe would wait for a writer forever.
  const std::vector<std::string> want = {"Real " + fromPath(toPath(d) / "real.kivrashade.json")};
  EXPECT_EQ(found({d}), want);
  // A link to a preset file counts as that file (its own name wins the content when it sorts first).
  fs::rename(toPath(d) / "s-link.kivrashade.json", toPath(d) / "link.kivrashade.json");
  const std::vector<std::string> viaLink = {"Real " + fromPath(toPath(d) / "link.kivrashade.json")};
  EXPECT_EQ(found({d}), viaLink);
}
#endif

TEST_F(FolderTest, ImportWritesTheCanonicalFileUnderItsKey) {
  const std::string out = dir("outside");
  const std::string lib = fromPath(root_ / "deep" / "KIVRATonelab" / "Presets");  // not there yet
  // Members out of order, an untrimmed name, a stale key and text after the object: a plain copy
  // of these bytes would fail the comparison with PresetJSON below.
  std::string src = put(out, "My Look.KIVRASHADE.json",
                        R"(  {"look": {"warmth": 1, "saturation": 2, "contrast": 3, "brightness": 4},
                        "name": " Mine ", "format": "kivra-service-prismo-v1", "key": "stale"} trailing)");
  Result<std::string> key = ImportPreset(src, lib);
  ASSERT_TRUE(key) << key.error().message;
  Result<Preset> original = LoadPreset(src);
  ASSERT_TRUE(original);
  EXPECT_EQ(*key, original->Key);
  // The missing parent folders were created, and nothing but the one file is left in the library,
  // no temporary file either.
  EXPECT_EQ(listing(lib), std::vector<std::string>{*key + ".kivrashade.json"});
  Result<std::string> written = ReadFile(fromPath(toPath(lib) / toPath(*key + ".kivrashade.json")));
  ASSERT_TRUE(written);
  EXPECT_EQ(*written, PresetJSON(*original));

  // The same content again, from another name and with other white space:
  // still one file. A stale file of that name is replaced.
  ASSERT_TRUE(WriteFileAtomic(fromPath(toPath(lib) / toPath(*key + ".kivrashade.json")), std::string_view("junk")));
  // lookOf takes brightness, contrast, saturation and warmth, so 4, 3, 2, 1 is the look of the
  // first source. With the trimmed name "Mine" the content, and so the key, is the same.
  std::string again =
      put(out, "copy.kivrashade.json", presetFile(R"("name": "Mine", )" + testing::lookOf("4", "3", "2", "1")));
  Result<std::string> key2 = ImportPreset(again, lib);
  ASSERT_TRUE(key2);
  EXPECT_EQ(*key2, *key);
  EXPECT_EQ(listing(lib), std::vector<std::string>{*key + ".kivrashade.json"});
  EXPECT_EQ(*ReadFile(fromPath(toPath(lib) / toPath(*key + ".kivrashade.json"))), PresetJSON(*original));
}

TEST_F(FolderTest, ImportIntoTheLibraryItselfStillListsThePresetOnce) {
  const std::string lib = dir("library");
  // The "zz" puts the source file after the one named by its key.
  std::string src = put(lib, "zz-shared.kivrashade.json", named("Shared"));
  Result<std::string> key = ImportPreset(src, lib);
  ASSERT_TRUE(key);
  // The source is left in place beside the canonical copy; the scan then merges the two by key.
  EXPECT_EQ(listing(lib).size(), 2u);
  const std::vector<std::string> want = {"Shared " + fromPath(toPath(lib) / toPath(*key + ".kivrashade.json"))};
  EXPECT_EQ(found({lib}), want);  // the key's name sorts first
}

TEST_F(FolderTest, ImportFailuresWriteNothing) {
  const std::string out = dir("outside");
  const std::string lib = fromPath(root_ / "lib");
  struct Case {
    const char* what;
    std::string source;
    const char* message;  // nullptr: a system error
  };
  const Case cases[] = {
      {"wrong suffix", put(out, "look.json", presetFile()), WrongSuffix},
      {"invalid content", put(out, "bad.kivrashade.json", presetFile(R"("look": {})")), "ข้อมูลสีไม่ครบ"},
      {"too large", put(out, "big.kivrashade.json", std::string(20000, ' ')), TooLarge},
      {"missing file", fromPath(toPath(out) / "gone.kivrashade.json"), nullptr},
  };
  for (const Case& c : cases) {
    Result<std::string> r = ImportPreset(c.source, lib);
    ASSERT_FALSE(r) << c.what;
    if (c.message != nullptr) {
      EXPECT_EQ(r.error().message, c.message) << c.what;
    }
    // Not even the folder may appear, so the source has to be loaded and checked before the
    // library is created.
    EXPECT_FALSE(fs::exists(toPath(lib))) << c.what;
  }
  // A file where the folder should be: the system's error, and the file stays.
  std::string blocker = put(out, "blocker", "x");
  std::string src = put(out, "ok.kivrashade.json", presetFile());
  // The target lies below a regular file, so creating the folder must fail.
  Result<std::string> r = ImportPreset(src, fromPath(toPath(blocker) / "sub"));
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("blocker"), std::string::npos) << r.error().message;
  EXPECT_EQ(*ReadFile(blocker), "x");
}

}  // namespace
}  // namespace kivra::presets
