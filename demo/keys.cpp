/*
 * Maps a GLFW 3 key token to the demo's own code. demoKeyCode first splits printable keys from the
 * rest. A special key is looked up by its token alone, and one without an entry gives -1. A
 * printable key takes the layout's character, decoded from UTF-8, and falls back to the token when
 * that is missing or unusable. No state is kept, so the result depends only on the two arguments.
 */
#include "keys.h"

#include <GLFW/glfw3.h>

namespace {

// GLFW 2's numbering of the special keys.
enum {
  K_SPECIAL = 256,
  K_ESC = K_SPECIAL + 1,
  K_F1 = K_SPECIAL + 2,  // F1 .. F25: 258 .. 282
  // Set as an offset because F2 to F25 have no enumerators: 256 + 27 = 283, just past F25.
  K_UP = K_SPECIAL + 27,
  K_DOWN,
  K_LEFT,
  K_RIGHT,
  K_LSHIFT,
  K_RSHIFT,
  K_LCTRL,
  K_RCTRL,
  K_LALT,
  K_RALT,
  K_TAB,
  K_ENTER,
  K_BACKSPACE,
  K_INSERT,
  K_DEL,
  K_PAGEUP,
  K_PAGEDOWN,
  K_HOME,
  K_END,
  K_KP_0,  // KP_0 .. KP_9: 302 .. 311
  K_KP_DIVIDE = K_KP_0 + 10,
  K_KP_MULTIPLY,
  K_KP_SUBTRACT,
  K_KP_ADD,
  K_KP_DECIMAL,
  K_KP_EQUAL,
  K_KP_ENTER,
  K_LAST = K_KP_ENTER
};
static_assert(static_cast<int>(K_ESC) == static_cast<int>(DEMO_KEY_ESC), "Escape is 257");
// Adding or removing an enumerator shifts those counted up from it; this stops the build if the
// end moves.
static_assert(K_LAST == 318, "the special keys end at 318");

int specialKey(int key) {
  // F keys and keypad digits are consecutive in both numberings, so an offset is enough: F5 gives
  // 258 + 4 = 262.
  if (key >= GLFW_KEY_F1 && key <= GLFW_KEY_F25) return K_F1 + (key - GLFW_KEY_F1);
  if (key >= GLFW_KEY_KP_0 && key <= GLFW_KEY_KP_9) return K_KP_0 + (key - GLFW_KEY_KP_0);
  switch (key) {
    case GLFW_KEY_ESCAPE: return K_ESC;
    case GLFW_KEY_UP: return K_UP;
    case GLFW_KEY_DOWN: return K_DOWN;
    case GLFW_KEY_LEFT: return K_LEFT;
    case GLFW_KEY_RIGHT: return K_RIGHT;
    case GLFW_KEY_LEFT_SHIFT: return K_LSHIFT;
    case GLFW_KEY_RIGHT_SHIFT: return K_RSHIFT;
    case GLFW_KEY_LEFT_CONTROL: return K_LCTRL;
    case GLFW_KEY_RIGHT_CONTROL: return K_RCTRL;
    case GLFW_KEY_LEFT_ALT: return K_LALT;
    case GLFW_KEY_RIGHT_ALT: return K_RALT;
    case GLFW_KEY_TAB: return K_TAB;
    case GLFW_KEY_ENTER: return K_ENTER;
    case GLFW_KEY_BACKSPACE: return K_BACKSPACE;
    case GLFW_KEY_INSERT: return K_INSERT;
    case GLFW_KEY_DELETE: return K_DEL;
    case GLFW_KEY_PAGE_UP: return K_PAGEUP;
    case GLFW_KEY_PAGE_DOWN: return K_PAGEDOWN;
    case GLFW_KEY_HOME: return K_HOME;
    case GLFW_KEY_END: return K_END;
    case GLFW_KEY_KP_DIVIDE: return K_KP_DIVIDE;
    case GLFW_KEY_KP_MULTIPLY: return K_KP_MULTIPLY;
    case GLFW_KEY_KP_SUBTRACT: return K_KP_SUBTRACT;
    case GLFW_KEY_KP_ADD: return K_KP_ADD;
    case GLFW_KEY_KP_DECIMAL: return K_KP_DECIMAL;
    case GLFW_KEY_KP_EQUAL: return K_KP_EQUAL;
    case GLFW_KEY_KP_ENTER: return K_KP_ENTER;
    default: return -1;
  }
}

bool isPrintable(int key) {
  return (key >= GLFW_KEY_SPACE && key <= GLFW_KEY_GRAVE_ACCENT) || key == GLFW_KEY_WORLD_1 ||
         key == GLFW_KEY_WORLD_2;
}

// The one code point of a UTF-8 text, or -1 when it is not exactly one.
int singleCodePoint(const char* text) {
  const unsigned char* s = reinterpret_cast<const unsigned char*>(text);
  if (!s || !s[0]) return -1;
  int cp, extra;
  if (s[0] < 0x80) {
    cp = s[0];
    extra = 0;
  } else if ((s[0] & 0xE0) == 0xC0) {
    cp = s[0] & 0x1F;
    extra = 1;
  } else if ((s[0] & 0xF0) == 0xE0) {
    cp = s[0] & 0x0F;
    extra = 2;
  } else if ((s[0] & 0xF8) == 0xF0) {
    cp = s[0] & 0x07;
    extra = 3;
  } else {
    return -1;
  }
  for (int i = 1; i <= extra; i++) {
    // The terminating zero fails this test too, so a cut-off sequence ends here before anything
    // past the text is read.
    if ((s[i] & 0xC0) != 0x80) return -1;
    // The bytes 0xC3 0xA9 give 3 * 64 + 41 = 233, the code point of é.
    cp = (cp << 6) | (s[i] & 0x3F);
  }
  return s[extra + 1] == 0 ? cp : -1;
}

}  // namespace

int demoKeyCode(int glfw3Key, const char* layoutName) {
  if (!isPrintable(glfw3Key)) return specialKey(glfw3Key);

  // The layout's own character for the key, when it is Latin-1 (the range
  // the codes below 256 can carry); else GLFW 3's token, which names the
  // key's character on a US keyboard.
  int code = singleCodePoint(layoutName);
  // A result of -1 is below 32, so an unusable name falls back as well. A Cyrillic letter such as
  // 1092 gives way to the US key, and 127 to 159 are control codes.
  if (code < 32 || (code >= 127 && code < 160) || code > 255) code = glfw3Key;
  // Only a to z change: 'z' (122) becomes 90, while é stays 233.
  if (code >= 'a' && code <= 'z') code -= 'a' - 'A';
  return code;
}
