// Turns GLFW 3 key codes into the codes the demo's key callback expects:
// letters as upper-case ASCII whatever the shift state, other printable keys
// as their unshifted character, and special keys numbered 257 to 318 with
// Escape at 257 (the GLFW 2 numbering), so that narrowing a special key to a
// char gives 1 to 62 and never a letter.
#ifndef DEMO_KEYS_H
#define DEMO_KEYS_H

enum { DEMO_KEY_ESC = 257 };

// glfw3Key: the key token of a GLFW 3 key event. layoutName: what
// glfwGetKeyName gives for the key (the unshifted character of the current
// keyboard layout, UTF-8) or null. Returns the demo's key code, or -1 for a
// key that has no code (it is not reported).
int demoKeyCode(int glfw3Key, const char* layoutName);

#endif
