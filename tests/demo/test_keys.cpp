// The key-code adapter between GLFW 3's key events and the demo's key
// callback, which expects GLFW 2 style codes.
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <set>

#include "keys.h"

namespace {

struct KeyCase {
  int glfw3Key;
  const char* layoutName;  // what glfwGetKeyName would give
  int expected;
};

TEST(DemoKeys, PrintableKeysGiveTheirUnshiftedCharacterWithLettersUpperCase) {
  const KeyCase cases[] = {
      {GLFW_KEY_A, "a", 'A'},
      {GLFW_KEY_S, "s", 'S'},
      {GLFW_KEY_Z, nullptr, 'Z'},        // no name: the token, already upper case
      {GLFW_KEY_Q, "a", 'A'},            // AZERTY: the layout's letter counts
      {GLFW_KEY_Y, "z", 'Z'},            // QWERTZ
      {GLFW_KEY_1, "1", '1'},
      {GLFW_KEY_1, "&", '&'},            // AZERTY's unshifted character on that key
      {GLFW_KEY_MINUS, "-", '-'},
      {GLFW_KEY_SLASH, nullptr, '/'},
      {GLFW_KEY_SPACE, nullptr, ' '},
      {GLFW_KEY_LEFT_BRACKET, "\xc3\xbc", 0xFC},  // a Latin-1 character keeps its code
      {GLFW_KEY_SEMICOLON, "\xe2\x82\xac", ';'},  // beyond Latin-1: the token
      {GLFW_KEY_APOSTROPHE, "ab", '\''},          // not one character: the token
      {GLFW_KEY_WORLD_1, nullptr, GLFW_KEY_WORLD_1},
  };
  for (const KeyCase& c : cases) {
    EXPECT_EQ(demoKeyCode(c.glfw3Key, c.layoutName), c.expected)
        << "key " << c.glfw3Key << " named " << (c.layoutName ? c.layoutName : "(none)");
  }
}

TEST(DemoKeys, SpecialKeysUseTheNumberingFrom257To318) {
  const KeyCase cases[] = {
      {GLFW_KEY_ESCAPE, nullptr, 257},    {GLFW_KEY_F1, nullptr, 258},        {GLFW_KEY_F25, nullptr, 282},
      {GLFW_KEY_UP, nullptr, 283},        {GLFW_KEY_DOWN, nullptr, 284},      {GLFW_KEY_LEFT, nullptr, 285},
      {GLFW_KEY_RIGHT, nullptr, 286},     {GLFW_KEY_LEFT_SHIFT, nullptr, 287}, {GLFW_KEY_RIGHT_ALT, nullptr, 292},
      {GLFW_KEY_TAB, nullptr, 293},       {GLFW_KEY_ENTER, nullptr, 294},     {GLFW_KEY_BACKSPACE, nullptr, 295},
      {GLFW_KEY_DELETE, nullptr, 297},    {GLFW_KEY_END, nullptr, 301},       {GLFW_KEY_KP_0, nullptr, 302},
      {GLFW_KEY_KP_9, nullptr, 311},      {GLFW_KEY_KP_DIVIDE, nullptr, 312}, {GLFW_KEY_KP_DECIMAL, nullptr, 316},
      {GLFW_KEY_KP_ENTER, "x", 318},  // a name never turns a special key into a character
  };
  for (const KeyCase& c : cases)
    EXPECT_EQ(demoKeyCode(c.glfw3Key, c.layoutName), c.expected) << "key " << c.glfw3Key;

  // Keys GLFW 2 had no code for in that range are not reported at all.
  for (int key : {GLFW_KEY_CAPS_LOCK, GLFW_KEY_NUM_LOCK, GLFW_KEY_SCROLL_LOCK, GLFW_KEY_PRINT_SCREEN,
                  GLFW_KEY_PAUSE, GLFW_KEY_LEFT_SUPER, GLFW_KEY_RIGHT_SUPER, GLFW_KEY_MENU, GLFW_KEY_UNKNOWN})
    EXPECT_EQ(demoKeyCode(key, nullptr), -1) << "key " << key;
}

// Every non-printable GLFW 3 key: either unreported or a distinct code in
// 257..318, which narrowed to a char lands on 1..62 and never on a letter
// that the application would act upon.
TEST(DemoKeys, NoSpecialKeyNarrowsOntoALetter) {
  std::set<int> seen;
  for (int key = GLFW_KEY_ESCAPE; key <= GLFW_KEY_LAST; key++) {
    int code = demoKeyCode(key, nullptr);
    if (code < 0) continue;
    EXPECT_GE(code, 257) << "key " << key;
    EXPECT_LE(code, 318) << "key " << key;
    EXPECT_TRUE(seen.insert(code).second) << "code " << code << " given twice";
    char narrowed = static_cast<char>(code);
    EXPECT_GE(narrowed, 1);
    EXPECT_LE(narrowed, 62);
  }
  EXPECT_EQ(seen.size(), 62u);  // every code of the range has its key
}

}  // namespace
