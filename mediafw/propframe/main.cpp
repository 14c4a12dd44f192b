// mediafw-propframe: the window that OleCreatePropertyFrame shows
// (mediafw/core/property_frame.cpp starts this program, one process per
// frame, because a GLFW window must live on its process's main thread).
//
// Input, on stdin, UTF-8, one item a line, read up to "end" or the end of input:
//   caption <text>                                       the window title, as given
//   property <Name> <min> <max> <step> <default> <value>  one slider each, in order
//   end
// Unknown or malformed lines are skipped.
//
// Output, on stdout, flushed line by line:
//   set <Name> <value>   whenever a property changes (slider, "Default" button, keys)
//   closed               when the window is closed; the program then exits 0
//
// The window shows one slider per property with its name and range, a
// "Default" button per property and a "Close" button; the window's own close
// control closes too. Keys: Escape closes, Up/Down select a property (marked
// ">"), Left/Right move it by one step, Home sets it to its default.
//
// When the reader of stdout goes away (the calling process ended), the window
// closes by itself, without "closed".
//
// Exit status: 0 after "closed" or when the caller went away; 3 when no window
// could be opened.
#include <GLFW/glfw3.h>
#include <imgui.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include <poll.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
// The OpenGL driver that GLFW loads keeps allocations that it never frees,
// and once it is unloaded they cannot be told apart by module. So the leak
// checker looks only at what is allocated before the window is set up (the
// description and the property list).
#define IGNORE_LEAKS_FROM_HERE() __lsan_disable()
#else
#define IGNORE_LEAKS_FROM_HERE() ((void)0)
#endif

namespace {

struct Property {
  std::string name;
  long long min = 0, max = 0, step = 1, def = 0;
  int value = 0;      // what the slider shows
  int reported = 0;   // the last value written to stdout
};

struct State {
  std::vector<Property> props;
  size_t selected = 0;
  bool closeRequested = false;
};

constexpr size_t kMaxProperties = 64;
constexpr size_t kMaxLine = 4096;

long long clampTo(long long v, long long lo, long long hi) { return v < lo ? lo : (v > hi ? hi : v); }

// The nearest value on the property's step grid, counted from its minimum.
int snap(const Property& p, long long v) {
  v = clampTo(v, p.min, p.max);
  long long k = (v - p.min + p.step / 2) / p.step;
  return static_cast<int>(clampTo(p.min + k * p.step, p.min, p.max));
}

bool readDescription(std::string* caption, std::vector<Property>* props) {
  std::string line;
  bool sawCaption = false;
  while (std::getline(std::cin, line)) {
    if (line.size() > kMaxLine) continue;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line == "end") break;
    if (line.compare(0, 8, "caption ") == 0) {
      *caption = line.substr(8);
      sawCaption = true;
    } else if (line.compare(0, 9, "property ") == 0 && props->size() < kMaxProperties) {
      char name[64];
      long long mn, mx, st, df, cur;
      char extra;
      if (std::sscanf(line.c_str() + 9, "%63s %lld %lld %lld %lld %lld %c", name, &mn, &mx, &st, &df, &cur,
                      &extra) != 6)
        continue;
      // The slider works on 32-bit values, half-range as the toolkit wants.
      const long long lim = 0x3FFFFFFF;
      if (mn > mx || mn < -lim || mx > lim) continue;
      Property p;
      p.name = name;
      p.min = mn;
      p.max = mx;
      p.step = st < 1 ? 1 : st;
      p.def = clampTo(df, mn, mx);
      p.value = p.reported = static_cast<int>(clampTo(cur, mn, mx));
      props->push_back(p);
    }
  }
  return sawCaption;
}

void report(Property& p) {
  if (p.value == p.reported) return;
  p.reported = p.value;
  std::printf("set %s %d\n", p.name.c_str(), p.value);
  std::fflush(stdout);
}

// True when the reader of stdout has gone (the frame's process ended): the
// window then closes by itself instead of staying on screen without a caller.
bool outputHungUp() {
  pollfd p{STDOUT_FILENO, 0, 0};
  return poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLERR)) != 0;
}

void onGlfwError(int code, const char* description) {
  std::fprintf(stderr, "mediafw-propframe: GLFW error 0x%x: %s\n", code, description ? description : "");
}

void onKey(GLFWwindow* window, int key, int /*scancode*/, int action, int /*mods*/) {
  if (action != GLFW_PRESS && action != GLFW_REPEAT) return;
  State* s = static_cast<State*>(glfwGetWindowUserPointer(window));
  if (!s) return;
  if (key == GLFW_KEY_ESCAPE) {
    s->closeRequested = true;
    return;
  }
  if (s->props.empty()) return;
  Property& p = s->props[s->selected];
  switch (key) {
    case GLFW_KEY_UP:
      s->selected = s->selected == 0 ? s->props.size() - 1 : s->selected - 1;
      break;
    case GLFW_KEY_DOWN:
      s->selected = (s->selected + 1) % s->props.size();
      break;
    case GLFW_KEY_LEFT:
      p.value = snap(p, static_cast<long long>(p.value) - p.step);
      report(p);
      break;
    case GLFW_KEY_RIGHT:
      p.value = snap(p, static_cast<long long>(p.value) + p.step);
      report(p);
      break;
    case GLFW_KEY_HOME:
      p.value = static_cast<int>(p.def);
      report(p);
      break;
    default:
      break;
  }
}

void drawPanel(State& s) {
  ImGuiIO& io = ImGui::GetIO();
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(io.DisplaySize);
  ImGui::Begin("##properties", nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings);
  if (s.props.empty()) ImGui::TextUnformatted("no adjustable properties");
  for (size_t i = 0; i < s.props.size(); ++i) {
    Property& p = s.props[i];
    ImGui::PushID(static_cast<int>(i));
    ImGui::Text("%s %s  (%lld .. %lld)", i == s.selected ? ">" : " ", p.name.c_str(), p.min, p.max);
    ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x - 80.0f);
    int v = p.value;
    if (ImGui::SliderInt("##value", &v, static_cast<int>(p.min), static_cast<int>(p.max))) {
      p.value = snap(p, v);
      s.selected = i;
      report(p);
    }
    ImGui::SameLine();
    if (ImGui::Button("Default")) {
      p.value = static_cast<int>(p.def);
      s.selected = i;
      report(p);
    }
    ImGui::PopID();
  }
  ImGui::Separator();
  if (ImGui::Button("Close")) s.closeRequested = true;
  ImGui::End();
}

}  // namespace

int main() {
  State state;
  std::string caption;
  readDescription(&caption, &state.props);

  IGNORE_LEAKS_FROM_HERE();
  GLFWwindow* window = nullptr;
  glfwSetErrorCallback(onGlfwError);
  // A busy X server can refuse a connection for a moment: a few tries.
  for (int attempt = 0; attempt < 5 && !window; attempt++) {
    if (attempt > 0) usleep(200 * 1000);
    if (!glfwInit()) continue;
    int height = 48 + 38 * static_cast<int>(state.props.empty() ? 1 : state.props.size());
    window = glfwCreateWindow(460, height, caption.c_str(), nullptr, nullptr);
    if (window) {
      glfwMakeContextCurrent(window);
    } else {
      glfwTerminate();
    }
  }
  if (!window) {
    std::fprintf(stderr, "mediafw-propframe: cannot open a window\n");
    glfwTerminate();
    return 3;
  }
  glfwSwapInterval(1);
  glfwSetWindowUserPointer(window, &state);
  // Set before the toolkit installs its own callbacks, which pass keys on to this one.
  glfwSetKeyCallback(window, onKey);

  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  ImGui::GetIO().IniFilename = nullptr;  // no settings file in the caller's directory
  ImGui::StyleColorsDark();
  ImGui_ImplGlfw_InitForOpenGL(window, true);
  ImGui_ImplOpenGL2_Init();

  bool callerGone = false;
  while (!glfwWindowShouldClose(window) && !state.closeRequested && !callerGone) {
    glfwWaitEventsTimeout(0.05);
    callerGone = outputHungUp();
    ImGui_ImplOpenGL2_NewFrame();
    ImGui_ImplGlfw_NewFrame();
    ImGui::NewFrame();
    drawPanel(state);
    ImGui::Render();
    int w = 0, h = 0;
    glfwGetFramebufferSize(window, &w, &h);
    glViewport(0, 0, w, h);
    glClearColor(0.1f, 0.1f, 0.12f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL2_RenderDrawData(ImGui::GetDrawData());
    glfwSwapBuffers(window);
  }

  if (!callerGone) {
    std::printf("closed\n");
    std::fflush(stdout);
  }

  ImGui_ImplOpenGL2_Shutdown();
  ImGui_ImplGlfw_Shutdown();
  ImGui::DestroyContext();
  glfwDestroyWindow(window);
  glfwTerminate();
  return 0;
}
