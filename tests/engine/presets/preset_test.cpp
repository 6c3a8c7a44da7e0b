/*
 * Checks the preset parser on text held in memory: which inputs it refuses and with which message,
 * which it accepts, and what the fields and the content key then hold. Most tests build a file
 * with presetFile, whose appended members replace earlier ones of the same name, so a case changes
 * just the part it is about. Tables of cases run through ParsePreset, and the order of its checks
 * is part of what is tested: size, UTF-8, JSON and format, name, description, look, effects,
 * graphics. The last two tests call the helpers intValue and noControl directly.
 */
#include "engine/presets/preset.hpp"

#include <gtest/gtest.h>

#include "engine/presets/canonical.hpp"
#include "fixtures.hpp"

namespace kivra::presets {
namespace {

using namespace testing;

// Thai for "the preset file is over the size limit". The size check comes before the others, on
// the raw bytes.
constexpr const char* TooLarge = "ไฟล์พรีเซ็ตใหญ่เกินกำหนด";
// Covers the whole input, even bytes after the closing brace that the JSON reader never gets to.
constexpr const char* NotUTF8 = "ไฟล์พรีเซ็ตไม่ใช่ข้อความ UTF-8";
// One message for broken JSON, for a top level that is not an object, and for a format member that
// is missing or not exactly the expected text.
constexpr const char* NotPreset = "ไม่ใช่พรีเซ็ตของ KIVRA SERVICE";
// Used for a name that is missing, not a text, empty once trimmed, too long or holding a control
// character.
constexpr const char* BadName = "ชื่อพรีเซ็ตไม่ถูกต้อง";
// A missing description is fine and reads as empty; a null one is not.
constexpr const char* BadDescription = "รายละเอียดไม่ถูกต้อง";
// Stands for wrong members as well as missing ones: a look needs exactly the four known names,
// each with a number.
constexpr const char* LookIncomplete = "ข้อมูลสีไม่ครบ";
// Thai for "colour values must be between -30 and 30", both ends included.
constexpr const char* LookRange = "ค่าสีต้องอยู่ระหว่าง -30 ถึง 30";
// About the shape of effects or graphics: neither an object nor null, or an object with a member
// that it does not know.
constexpr const char* BadEffects = "รูปแบบเอฟเฟกต์ไม่ถูกต้อง";
// Also given for a number that is not written as a plain integer, and for a text where a number
// belongs.
constexpr const char* EffectRange = "ค่าเอฟเฟกต์อยู่นอกช่วง";
// Given when an on/off member holds anything but true or false; 0, 1, null and "true" are refused.
constexpr const char* BadSwitch = "ตัวเลือกเปิดปิดไม่ถูกต้อง";
// Given when a choice such as layout, frame or tint is not one of the known names in their exact
// spelling, or is no text at all.
constexpr const char* UnknownEffect = "ไม่รู้จักเอฟเฟกต์";

// The three bytes of U+FEFF in UTF-8. One at the start is skipped; a second one is not.
const std::string Bom = "\xEF\xBB\xBF";
// Used to show that length limits count code points: 64 of these are a valid name of 192 bytes.
const std::string Thai = "ก";  // one code point, three bytes

// A valid file padded with spaces inside the object to exactly n bytes.
std::string paddedTo(std::size_t n, const std::string& prefix = "") {
  // The prefix counts towards n. n must not be less than the unpadded length, since the
  // subtraction below is unsigned and would wrap to a huge count.
  std::string s = prefix + presetFile();
  // Inserts in front of the closing brace, so the padding is white space that the parser reads,
  // unlike text after the object.
  s.insert(s.size() - 1, n - s.size(), ' ');
  return s;
}

// Several cases sit where two checks could both fail or where a neighbouring value passes, so they
// fix the order and the exact limits of the checks. A new check in the parser has to fit into this
// order or it changes the message of existing cases.
TEST(ParsePreset, EveryCheckReportsItsMessage) {
  struct Case {
    const char* what;
    // Raw bytes, not always valid UTF-8: several rows hold broken sequences on purpose.
    std::string data;
    const char* message;
  };
  // Some rows fix an order. With the byte-order mark, 16385 bytes leave an object of only 16382,
  // still too large. A name of 63 letters between two spaces is 65 characters and refused, so
  // length is measured before trimming; so are control characters, or "Test\n" would pass. 30.4
  // and -30.5 would round into the range but are refused, so the range is checked first. Look
  // members are checked one by one from brightness to warmth: 99 there is reported before a
  // missing warmth, while a missing brightness is reported before contrast 99.
  const Case cases[] = {
      {"16385 bytes", paddedTo(16385), TooLarge},
      {"size counts the byte-order mark", paddedTo(16385, Bom), TooLarge},

      {"byte FF", presetFile("\"x\": \"\xFF\""), NotUTF8},
      {"overlong slash", presetFile("\"x\": \"\xC0\xAF\""), NotUTF8},
      {"encoded surrogate", presetFile("\"x\": \"\xED\xA0\x80\""), NotUTF8},
      {"truncated sequence at the end", presetFile() + "\xE0\xB8", NotUTF8},
      {"past U+10FFFF", presetFile("\"x\": \"\xF4\x90\x80\x80\""), NotUTF8},
      {"Latin-1 text", presetFile("\"description\": \"caf\xE9\""), NotUTF8},

      {"empty", "", NotPreset},
      {"only a byte-order mark", Bom, NotPreset},
      {"two byte-order marks", Bom + Bom + presetFile(), NotPreset},
      {"JSON null", "null", NotPreset},
      {"a list", "[" + presetFile() + "]", NotPreset},
      {"a text", R"("kivra-service-prismo-v1")", NotPreset},
      {"unterminated", presetFile().substr(0, 60), NotPreset},
      {"format missing", "{" + Name + ", " + ZeroLook + "}", NotPreset},
      {"format of another version", presetFile(R"("format": "kivra-service-prismo-v2")"), NotPreset},
      {"format in capitals", presetFile(R"("format": "KIVRA-SERVICE-PRISMO-V1")"), NotPreset},
      {"format not a text", presetFile(R"("format": 1)"), NotPreset},
      {"format with a space", presetFile(R"("format": "kivra-service-prismo-v1 ")"), NotPreset},
      {"trailing comma", presetFile(R"("x": 1,)"), NotPreset},
      {"invalid escape", presetFile(R"("x": "\x41")"), NotPreset},
      {"short \\u escape", presetFile(R"("x": "\u12")"), NotPreset},
      {"raw line break in a text", presetFile("\"x\": \"a\nb\""), NotPreset},
      {"leading zero", presetFile(R"("x": 01)"), NotPreset},
      {"bare minus", presetFile(R"("x": -)"), NotPreset},
      {"fraction without digits", presetFile(R"("x": 1.)"), NotPreset},
      {"exponent without digits", presetFile(R"("x": 1e+)"), NotPreset},
      {"plus sign", presetFile(R"("x": +1)"), NotPreset},
      {"NaN", presetFile(R"("x": NaN)"), NotPreset},
      {"single quotes", presetFile(R"('x': 1)"), NotPreset},
      {"comment", presetFile(R"(/* c */ "x": 1)"), NotPreset},
      {"capital TRUE", presetFile(R"("x": TRUE)"), NotPreset},
      {"missing colon", presetFile(R"("x" 1)"), NotPreset},
      {"unclosed list in an ignored member", presetFile(R"("x": [1, 2)"), NotPreset},

      {"name missing", "{" + Format + ", " + ZeroLook + "}", BadName},
      {"name a number", presetFile(R"("name": 5)"), BadName},
      {"name null", presetFile(R"("name": null)"), BadName},
      {"name empty", presetFile(R"("name": "")"), BadName},
      {"name only white space", presetFile(R"("name": " \t\u3000\u00a0 ")"), BadName},
      {"name ending in a line break", presetFile(R"("name": "Test\n")"), BadName},
      {"name with a tab", presetFile(R"("name": "a\tb")"), BadName},
      {"name with NUL", presetFile(R"("name": "a\u0000b")"), BadName},
      {"name with U+001F", presetFile(R"("name": "a\u001fb")"), BadName},
      {"name of 65 Thai characters", presetFile("\"name\": \"" + repeat(Thai, 65) + "\""), BadName},
      {"name of 64 characters and spaces around", presetFile("\"name\": \" " + repeat("a", 63) + " \""), BadName},

      {"description a number", presetFile(R"("description": 1)"), BadDescription},
      {"description null", presetFile(R"("description": null)"), BadDescription},
      {"description of 241 characters", presetFile("\"description\": \"" + repeat(Thai, 241) + "\""), BadDescription},
      {"description with a tab", presetFile(R"("description": "a\tb")"), BadDescription},
      {"description with a line break", presetFile(R"("description": "a\r\n")"), BadDescription},

      {"look missing", "{" + Format + ", " + Name + "}", LookIncomplete},
      {"look null", presetFile(R"("look": null)"), LookIncomplete},
      {"look a list", presetFile(R"("look": [0, 0, 0, 0])"), LookIncomplete},
      {"look empty", presetFile(R"("look": {})"), LookIncomplete},
      {"look with three members", presetFile(R"("look": {"brightness": 0, "contrast": 0, "saturation": 0})"),
       LookIncomplete},
      {"look with five members", presetFile(R"("look": {"brightness": 0, "contrast": 0, "saturation": 0,
                                                        "warmth": 0, "gamma": 0})"),
       LookIncomplete},
      {"warmth misspelt", presetFile(R"("look": {"brightness": 0, "contrast": 0, "saturation": 0, "warmht": 0})"),
       LookIncomplete},
      {"brightness as a text", presetFile(lookOf(R"("0")", "0", "0", "0")), LookIncomplete},
      {"warmth null", presetFile(lookOf("0", "0", "0", "null")), LookIncomplete},
      {"contrast true", presetFile(lookOf("0", "true", "0", "0")), LookIncomplete},
      {"saturation an object", presetFile(lookOf("0", "0", "{}", "0")), LookIncomplete},

      {"30.4", presetFile(lookOf("30.4", "0", "0", "0")), LookRange},
      {"-30.5", presetFile(lookOf("0", "-30.5", "0", "0")), LookRange},
      {"31", presetFile(lookOf("0", "0", "31", "0")), LookRange},
      {"1e2", presetFile(lookOf("0", "0", "0", "1e2")), LookRange},
      {"1e400 overflows", presetFile(lookOf("1e400", "0", "0", "0")), LookRange},
      {"-1e400 overflows", presetFile(lookOf("-1e400", "0", "0", "0")), LookRange},
      {"huge integer", presetFile(lookOf("123456789012345678901234567890", "0", "0", "0")), LookRange},
      {"range before a later missing member",
       presetFile(R"("look": {"brightness": 99, "contrast": 0, "saturation": 0, "warmht": 0})"), LookRange},
      {"missing member before a later range error",
       presetFile(R"("look": {"brightnes": 0, "contrast": 99, "saturation": 0, "warmth": 0})"), LookIncomplete},

      {"effects a list", presetFile(R"("effects": [])"), BadEffects},
      {"effects a text", presetFile(R"("effects": "Quad")"), BadEffects},
      {"effects false", presetFile(R"("effects": false)"), BadEffects},
      {"effects with an unknown member", presetFile(R"("effects": {"size": 100})"), BadEffects},
      {"effects member in capitals", presetFile(R"("effects": {"Width": 100})"), BadEffects},
      {"width 100.0", presetFile(R"("effects": {"width": 100.0})"), EffectRange},
      {"width 1e2", presetFile(R"("effects": {"width": 1e2})"), EffectRange},
      {"width 34", presetFile(R"("effects": {"width": 34})"), EffectRange},
      {"height 151", presetFile(R"("effects": {"height": 151})"), EffectRange},
      {"thickness 0", presetFile(R"("effects": {"thickness": 0})"), EffectRange},
      {"thickness as a text", presetFile(R"("effects": {"thickness": "4"})"), EffectRange},
      {"width past 64 bits", presetFile(R"("effects": {"width": 9223372036854775808})"), EffectRange},
      {"width far below", presetFile(R"("effects": {"width": -9223372036854775809})"), EffectRange},
      {"flip_x 1", presetFile(R"("effects": {"flip_x": 1})"), BadSwitch},
      {"vignette as a text", presetFile(R"("effects": {"vignette": "true"})"), BadSwitch},
      {"live null", presetFile(R"("effects": {"live": null})"), BadSwitch},
      {"layout in lower case", presetFile(R"("effects": {"layout": "mirror duo"})"), UnknownEffect},
      {"layout unknown", presetFile(R"("effects": {"layout": "Grid"})"), UnknownEffect},
      {"frame as a number", presetFile(R"("effects": {"frame": 3})"), UnknownEffect},
      {"frame with a space", presetFile(R"("effects": {"frame": "Cinema "})"), UnknownEffect},

      {"graphics a list", presetFile(R"("graphics": [1])"), BadEffects},
      {"graphics with an unknown member", presetFile(R"("graphics": {"sharpness": 1})"), BadEffects},
      {"graphics with an effects member", presetFile(R"("graphics": {"width": 100})"), BadEffects},
      {"horizon 19", presetFile(R"("graphics": {"horizon": 19})"), EffectRange},
      {"horizon 86", presetFile(R"("graphics": {"horizon": 86})"), EffectRange},
      {"bloom 101", presetFile(R"("graphics": {"bloom": 101})"), EffectRange},
      {"reflection -1", presetFile(R"("graphics": {"reflection": -1})"), EffectRange},
      {"subject_width 14", presetFile(R"("graphics": {"subject_width": 14})"), EffectRange},
      {"subject_height 50.5", presetFile(R"("graphics": {"subject_height": 50.5})"), EffectRange},
      {"portrait as a text", presetFile(R"("graphics": {"portrait": "yes"})"), BadSwitch},
      {"mirror_floor 0", presetFile(R"("graphics": {"mirror_floor": 0})"), BadSwitch},
      {"tint in lower case", presetFile(R"("graphics": {"tint": "aqua"})"), UnknownEffect},
      {"tint null", presetFile(R"("graphics": {"tint": null})"), UnknownEffect},

      {"effects checked before graphics", presetFile(R"("graphics": {"tint": "x"}, "effects": {"width": 1})"),
       EffectRange},
      {"look checked before effects", presetFile(lookOf("40", "0", "0", "0") + R"(, "effects": [])"), LookRange},
  };
  // Failures do not end the loop, so one run shows all the rows that went wrong.
  for (const Case& c : cases) {
    Result<Preset> p = ParsePreset(c.data, "f.kivrashade.json");
    if (p) {
      // An accepted input has no error to read, so this row is recorded as a failure and skipped
      // before p.error() is called.
      ADD_FAILURE() << c.what << ": accepted";
      continue;
    }
    EXPECT_EQ(p.error().message, c.message) << c.what;
  }
}

// Ties go to the even neighbour, so 12.5 gives 12 but 13.5 gives 14; rounding away from zero would
// give 13 for the first.
TEST(ParsePreset, LookValuesRoundHalfToEven) {
  struct Case {
    const char* literal;
    std::int64_t want;
  };
  // Unlike the effect numbers, look values may have a fraction or an exponent: 100e-1 is 10 here,
  // while a width of 1e2 is refused. 3e-400 is too small for a double and counts as 0, not as an
  // error. The bounds hold for the value before rounding, so 29.5 may become 30.
  const Case cases[] = {
      {"12.5", 12},
      {"13.5", 14},
      {"-12.5", -12},
      {"0.5", 0},
      {"1.5", 2},
      {"2.5", 2},
      {"29.5", 30},
      {"-29.5", -30},
      {"30", 30},
      {"-30", -30},
      {"30.0", 30},
      {"-30.0", -30},
      {"1e1", 10},
      {"100e-1", 10},
      {"1E+1", 10},
      {"-0", 0},
      {"0.49999", 0},
      {"3e-400", 0},
      {"12.4999999999999999999", 12},  // the nearest double is 12.5
  };
  for (const Case& c : cases) {
    // The literal goes in as contrast and the other three stay 0, so the row tests that value
    // alone.
    Result<Preset> p = ParsePreset(presetFile(lookOf("0", c.literal, "0", "0")), "x");
    ASSERT_TRUE(p) << c.literal << ": " << p.error().message;
    EXPECT_EQ(p->Look.Contrast, c.want) << c.literal;
  }
}

// The numbers differ from member to member where they can and many sit on a limit, such as width
// 150, height 35, horizon 20 and subject_width 15. A swapped field or a bound that is off by one
// therefore shows up.
TEST(ParsePreset, ReadsTheFieldsAndTheSource) {
  Result<Preset> p = ParsePreset(
      R"({"format": "kivra-service-prismo-v1", "name": "  ฝนพรำ  ", "description": " ฝนตก  ",
          "key": "0000", "source": "KIVRA SERVICE",
          "look": {"warmth": -4, "saturation": 3, "contrast": -2, "brightness": 1},
          "effects": {"width": 150, "height": 35, "layout": "Duo 60/40", "flip_x": true, "flip_y": true,
                      "frame": "Photo Border", "thickness": 12, "vignette": true, "live": false},
          "graphics": {"reflection": 100, "horizon": 20, "ripple": 0, "bloom": 1, "blur": 2, "clarity": 3,
                       "haze": 4, "tint": "Lavender", "focus_x": 0, "portrait": true, "subject_y": 100,
                       "subject_width": 15, "subject_height": 100, "mirror_floor": true}})",
      "/home/u/Downloads/rain.kivrashade.json");
  ASSERT_TRUE(p) << p.error().message;
  EXPECT_EQ(p->Name, "ฝนพรำ");
  // Only the name is trimmed; the description keeps its outer spaces, and they enter the key.
  EXPECT_EQ(p->Description, " ฝนตก  ");
  // The file gives the look members in reverse, so this shows that they are matched by name and
  // not by place.
  EXPECT_EQ(p->Look, (look::Look{1, -2, 3, -4}));
  // The second argument of ParsePreset, not the "source" member of the text.
  EXPECT_EQ(p->Source, "/home/u/Downloads/rain.kivrashade.json");
  EXPECT_EQ(p->Effects, (scene::Effects{150, 35, "Duo 60/40", true, true, "Photo Border", 12, true, false}));
  EXPECT_EQ(p->Graphics, (scene::Graphics{100, 20, 0, 1, 2, 3, 4, "Lavender", 0, true, 100, 15, 100, true}));
  EXPECT_TRUE(p->Special());
  // Made from the values after parsing, with the trimmed name. The "key" member "0000" plays no
  // part.
  EXPECT_EQ(p->Key, presetKey("ฝนพรำ", " ฝนตก  ", p->Look, p->Effects, p->Graphics));
}

TEST(ParsePreset, OptionalMembersAndTheirDefaults) {
  Result<Preset> plain = ParsePreset(presetFile(), "x");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->Description, "");
  EXPECT_FALSE(plain->Special());

  // null counts as if the member were absent, unlike false or a list, which are refused.
  Result<Preset> nulls = ParsePreset(presetFile(R"("effects": null, "graphics": null)"), "x");
  ASSERT_TRUE(nulls);
  EXPECT_FALSE(nulls->Special());
  EXPECT_EQ(nulls->Key, plain->Key);  // the three-element list

  // An empty object is not the same as an absent one. It turns the effects on with their default
  // values, so the preset is special and gets another key.
  Result<Preset> empty = ParsePreset(presetFile(R"("effects": {})"), "x");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->Effects, scene::DefaultEffects());
  EXPECT_FALSE(empty->Graphics);
  EXPECT_TRUE(empty->Special());
  EXPECT_NE(empty->Key, plain->Key);

  Result<Preset> some = ParsePreset(presetFile(R"("graphics": {"bloom": 40, "tint": "Warm"})"), "x");
  ASSERT_TRUE(some);
  // Members that are not given keep their defaults, so only the two named in the file are changed
  // in the expected value.
  scene::Graphics want = scene::DefaultGraphics();
  want.Bloom = 40;
  want.Tint = "Warm";
  EXPECT_EQ(some->Graphics, want);
  EXPECT_FALSE(some->Effects);
}

// The counterpart of the table of refusals: inputs just inside a limit, or unusual ones that still
// count as valid.
TEST(ParsePreset, AcceptsEdgesOfTheRules) {
  struct Case {
    const char* what;
    std::string data;
    // The expected name after decoding and trimming. Where the row is about something else it
    // stays "Test", which also shows that the parser read on past the unusual part.
    std::string name;
  };
  const Case cases[] = {
      {"exactly 16384 bytes", paddedTo(16384), "Test"},
      {"byte-order mark", Bom + presetFile(), "Test"},
      {"byte-order mark and 16384 bytes in all", paddedTo(16384, Bom), "Test"},
      {"text after the object is not read", presetFile() + " {\"broken\": ", "Test"},
      {"a second object after the first", presetFile() + presetFile(R"("name": "Other")"), "Test"},
      {"later name counts", presetFile(R"("name": "Second")"), "Second"},
      {"name of 64 Thai characters", presetFile("\"name\": \"" + repeat(Thai, 64) + "\""), repeat(Thai, 64)},
      {"name trimmed", presetFile(R"("name": "  Word  ")"), "Word"},
      {"Unicode spaces trimmed", presetFile(R"("name": "\u3000\u00a0Word\u2003\u0085")"), "Word"},
      {"inner spaces kept", presetFile(R"("name": " a  b ")"), "a  b"},
      {"U+007F is not a control", presetFile(R"("name": "a\u007fb")"),
       "a\x7f"
       "b"},
      {"escaped name", presetFile(R"("name": "\u0054e\u0073t")"), "Test"},
      {"escaped quote and slashes", presetFile(R"("name": "a\"b\\c\/d")"), "a\"b\\c/d"},
      {"surrogate pair", presetFile(R"("name": "\ud83d\ude00")"), "\xF0\x9F\x98\x80"},
      {"lone high surrogate", presetFile(R"("name": "a\ud800b")"),
       "a\xEF\xBF\xBD"
       "b"},
      {"lone low surrogate", presetFile(R"("name": "\udc00")"), "\xEF\xBF\xBD"},
      {"high surrogate before a plain escape", presetFile(R"("name": "\ud800\u0041")"),
       "\xEF\xBF\xBD"
       "A"},
      {"description of 240 characters", presetFile("\"description\": \"" + repeat(Thai, 240) + "\""), "Test"},
      {"big integer in another member", presetFile(R"("x": 123456789012345678901234567890)"), "Test"},
      {"1e400 in another member", presetFile(R"("x": [1e400, -1e-400])"), "Test"},
      {"deep nesting in another member", presetFile("\"x\": " + repeat("[", 5000) + repeat("]", 5000)), "Test"},
      {"all JSON white space", "\r\n\t {\r\n\t" + Format + " ,\n" + Name + "\t,\r" + ZeroLook + " } ", "Test"},
      {"duplicate look member counted once",
       presetFile(R"("look": {"brightness": 9, "brightness": 0, "contrast": 0, "saturation": 0, "warmth": 0})"),
       "Test"},
      {"width 35 and 150, thickness 1",
       presetFile(R"("effects": {"width": 35, "height": 150, "thickness": 1, "layout": "Quad"})"), "Test"},
      {"integer -0 in range", presetFile(R"("graphics": {"bloom": -0})"), "Test"},
  };
  for (const Case& c : cases) {
    Result<Preset> p = ParsePreset(c.data, "x");
    // Stops at the first refused row, as p->Name needs a parsed preset.
    ASSERT_TRUE(p) << c.what << ": " << p.error().message;
    EXPECT_EQ(p->Name, c.name) << c.what;
  }
}

TEST(ParsePreset, LaterDuplicatesWinEverywhere) {
  // Duplicates occur at both levels here: inside look and inside effects, and again as a second
  // effects member. Width goes from 40 to 50 in the first effects object, and the second one's 60
  // is what counts.
  Result<Preset> p =
      ParsePreset(presetFile(R"("look": {"brightness": 1, "contrast": 2, "saturation": 3, "warmth": 4, "warmth": 5},
                    "effects": {"width": 40, "width": 50}, "effects": {"width": 60, "frame": "Cinema"},
                    "description": "one", "description": "two")"),
                  "x");
  ASSERT_TRUE(p) << p.error().message;
  EXPECT_EQ(p->Look, (look::Look{1, 2, 3, 5}));
  ASSERT_TRUE(p->Effects);
  EXPECT_EQ(p->Effects->Width, 60);
  EXPECT_EQ(p->Effects->Frame, "Cinema");
  EXPECT_EQ(p->Description, "two");
  // The same in an object of many members.
  std::string many;
  // With format, name and look this makes 43 distinct members. The second m3 and the later name
  // and look must still replace the earlier ones among so many.
  for (int i = 0; i < 40; ++i) many += "\"m" + std::to_string(i) + "\": " + std::to_string(i) + ", ";
  Result<Preset> big = ParsePreset(presetFile(many + R"("name": "Late", "m3": "x", "look": {"brightness": 1,
                                               "contrast": 0, "saturation": 0, "warmth": 0})"),
                                   "x");
  ASSERT_TRUE(big) << big.error().message;
  EXPECT_EQ(big->Name, "Late");
  EXPECT_EQ(big->Look.Brightness, 1);
  // An invalid earlier value that a later one replaces is never checked.
  EXPECT_TRUE(ParsePreset(presetFile(R"("name": 5, "name": "ok")"), "x"));
  // The reverse order: the last value is the one checked, so a valid name given earlier does not
  // help.
  EXPECT_FALSE(ParsePreset(presetFile(R"("name": "ok", "name": 5)"), "x"));
}

// Equal keys are what lets a scan list a preset once and an import reuse one file name, so the key
// must follow from the parsed values and not from how the file is written.
TEST(ParsePreset, KeyIgnoresEverythingButTheContent) {
  const std::string base = presetFile(R"("description": "d", "graphics": {"bloom": 10})");
  Result<Preset> want = ParsePreset(base, "a");
  ASSERT_TRUE(want);
  // White space, member order, unknown members, a byte-order mark and stale "key" or "source"
  // members do not count. Neither does writing out graphics values that equal the defaults, such
  // as subject_y 62. The key uses rounded look values: 0.4 and -0.5 both become 0, the same as in
  // the base file.
  const std::string same[] = {
      presetFile(R"("description": "d", "graphics": {"bloom": 10}, "key": "abc", "source": "KIVRA SERVICE")"),
      presetFile(R"("extra": {"anything": [1, 2]}, "description": "d", "graphics": {"bloom": 10})"),
      R"(  {  "graphics" : { "bloom" : 10 } , "description":"d","look":{"warmth":0,"saturation":0,
          "contrast":0,"brightness":0},"name":"Test","format":"kivra-service-prismo-v1"}  )",
      presetFile(R"("name": "  Test ", "description": "d", "graphics": {"bloom": 10})"),
      presetFile(R"("description": "d", "graphics": {"bloom": 10, "portrait": false, "subject_y": 62,
                    "subject_width": 40, "subject_height": 80, "mirror_floor": false})"),
      presetFile(lookOf("0.4", "-0.5", "0", "0") + R"(, "description": "d", "graphics": {"bloom": 10})"),
      Bom + base,
  };
  for (const std::string& s : same) {
    Result<Preset> p = ParsePreset(s, "b");
    ASSERT_TRUE(p) << s << ": " << p.error().message;
    EXPECT_EQ(p->Key, want->Key) << s;
  }
  // Each row differs from the base in one piece of content. The one with "effects": {} changes no
  // effect value from its default, yet having the object at all makes another key.
  const std::string different[] = {
      presetFile(R"("description": "d ", "graphics": {"bloom": 10})"),  // the description is not trimmed
      presetFile(R"("description": "d", "graphics": {"bloom": 10, "portrait": true})"),
      presetFile(R"("description": "d", "graphics": {"bloom": 10, "subject_y": 61})"),
      presetFile(R"("description": "d", "graphics": {"bloom": 10, "mirror_floor": true})"),
      presetFile(R"("description": "d", "graphics": {"bloom": 10}, "effects": {})"),
      presetFile(R"("description": "d")"),
  };
  for (const std::string& s : different) {
    Result<Preset> p = ParsePreset(s, "b");
    ASSERT_TRUE(p) << s << ": " << p.error().message;
    EXPECT_NE(p->Key, want->Key) << s;
  }
}

// The effect and graphics numbers follow the same rule as here, which is why a width of 100.0 is
// refused although it is a whole number.
TEST(IntValue, OnlyPlainDecimalIntegersOfSixtyFourBits) {
  struct Case {
    json::Kind kind;
    const char* text;
    std::optional<std::int64_t> want;
  };
  // The two ends of the 64-bit range show that the digits are not read through a double, which
  // cannot hold 9223372036854775807 exactly. One more than that gives no value instead of
  // wrapping. The text "100" in quotes is a string and gives none either.
  const Case cases[] = {
      {json::Kind::Number, "100", 100},
      {json::Kind::Number, "-7", -7},
      {json::Kind::Number, "-0", 0},
      {json::Kind::Number, "9223372036854775807", INT64_MAX},
      {json::Kind::Number, "-9223372036854775808", INT64_MIN},
      {json::Kind::Number, "9223372036854775808", std::nullopt},
      {json::Kind::Number, "100.0", std::nullopt},
      {json::Kind::Number, "1e2", std::nullopt},
      {json::Kind::Number, "1E2", std::nullopt},
      {json::Kind::String, "100", std::nullopt},
  };
  for (const Case& c : cases) {
    // Built by hand with just a kind and its text, so no parser stands between the row and
    // intValue.
    json::Value v;
    v.kind = c.kind;
    v.text = c.text;
    // Compares the optionals themselves: an expected nullopt matches only an empty result, not 0.
    EXPECT_EQ(intValue(v), c.want) << c.text;
  }
}

TEST(NoControl, LooksForCharactersBelowSpace) {
  // The UTF-8 bytes of Thai letters are 0x80 and above. Where char is signed they are negative, so
  // comparing them with a space as plain char would wrongly take them for control characters. 0x7F
  // is above space and passes.
  EXPECT_TRUE(noControl("ไทย text ~\x7f"));
  EXPECT_TRUE(noControl(""));
  // 0x1F is the highest value that is refused; the space right after it is allowed.
  EXPECT_FALSE(noControl("a\x1f"));
  // The length is given because the literal would otherwise end at the NUL, leaving only "a" to be
  // checked.
  EXPECT_FALSE(noControl(std::string("a\0b", 3)));
}

}  // namespace
}  // namespace kivra::presets
