// imageTexture and the demo's camera on a real OpenGL context: a small GLFW
// window on the tests' own X server, with Mesa's software renderer.
#include <GL/gl.h>
#include <GL/glu.h>
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "camera.h"
#include "imageTexture.h"
#include "keep_loaded.h"
#include "xsession.h"

namespace {

using demotest::XServer;

class GlTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server = new XServer();
    if (!server->available()) return;
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
    if (!glfwInit()) return;
    window = glfwCreateWindow(64, 64, "texture test", nullptr, nullptr);
    if (window) glfwMakeContextCurrent(window);
    keepLoadedObjectsUntilExit();
  }
  static void TearDownTestSuite() {
    if (window) glfwDestroyWindow(window);
    window = nullptr;
    glfwTerminate();
    delete server;
    server = nullptr;
  }
  void SetUp() override {
    if (!window) GTEST_SKIP() << "no X server or no OpenGL context";
  }

  // The texels of the texture's level 0 as RGB bytes.
  static std::vector<unsigned char> texels(const imageTexture& texture) {
    std::vector<unsigned char> out(static_cast<size_t>(texture.allocWidth) * texture.allocHeight * 3);
    glBindTexture(GL_TEXTURE_2D, texture.textureNames[0]);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGB, GL_UNSIGNED_BYTE, out.data());
    return out;
  }

  // A packed RGB image whose every byte differs from its neighbours'.
  static std::vector<unsigned char> pattern(int width, int height, int seed) {
    std::vector<unsigned char> image(static_cast<size_t>(width) * height * 3);
    for (size_t i = 0; i < image.size(); i++) image[i] = static_cast<unsigned char>(i * 7 + seed);
    return image;
  }

  // True when the texture's corner holds the packed image, row by row.
  static void expectCorner(const imageTexture& texture, const std::vector<unsigned char>& image, int width,
                           int height) {
    std::vector<unsigned char> all = texels(texture);
    for (int row = 0; row < height; row++) {
      const unsigned char* expected = &image[static_cast<size_t>(row) * width * 3];
      const unsigned char* actual = &all[static_cast<size_t>(row) * texture.allocWidth * 3];
      ASSERT_EQ(std::vector<unsigned char>(actual, actual + width * 3),
                std::vector<unsigned char>(expected, expected + width * 3))
          << "row " << row << " of a " << width << " x " << height << " image";
    }
  }

  static XServer* server;
  static GLFWwindow* window;
};

XServer* GlTest::server = nullptr;
GLFWwindow* GlTest::window = nullptr;

using TextureTest = GlTest;
using CameraTest = GlTest;

TEST_F(TextureTest, UploadsIntoTheCornerAndSetsTheExtents) {
  struct Case {
    int width, height;
    float extentS, extentT;
  };
  const Case cases[] = {
      {640, 480, 0.625f, 0.46875f},
      {1024, 1024, 1.0f, 1.0f},
      {3, 2, 3 / 1024.0f, 2 / 1024.0f},    // rows of 9 bytes: not a multiple of 4
      {641, 5, 641 / 1024.0f, 5 / 1024.0f},
  };
  imageTexture texture(1024, 1024, GL_RGB);
  EXPECT_EQ(texture.extentS, 1.0f);  // before any upload the whole texture shows
  EXPECT_EQ(texture.extentT, 1.0f);
  int seed = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
    // Exactly the packed frame, so that a read past it would be a read
    // outside the vector.
    std::vector<unsigned char> image = pattern(c.width, c.height, ++seed);
    texture.loadData(image.data(), c.width, c.height, GL_RGB);
    EXPECT_EQ(texture.extentS, c.extentS);
    EXPECT_EQ(texture.extentT, c.extentT);
    expectCorner(texture, image, c.width, c.height);
  }
  // The upload leaves the unpack alignment as it found it.
  GLint alignment = 0;
  glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
  EXPECT_EQ(alignment, 4);
}

TEST_F(TextureTest, RefusesAnImageLargerThanTheStorageKeepingThePreviousOne) {
  const int sizes[][2] = {{1025, 1}, {1, 1025}, {2000, 2000}};
  imageTexture texture(1024, 1024, GL_RGB);
  std::vector<unsigned char> previous = pattern(640, 480, 3);
  texture.loadData(previous.data(), 640, 480, GL_RGB);
  for (const auto& size : sizes) {
    SCOPED_TRACE(testing::Message() << size[0] << " x " << size[1]);
    std::vector<unsigned char> big = pattern(size[0], size[1], 9);
    testing::internal::CaptureStdout();
    texture.loadData(big.data(), size[0], size[1], GL_RGB);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "image data too big - bailing \n");
    EXPECT_EQ(texture.extentS, 0.625f);
    EXPECT_EQ(texture.extentT, 0.46875f);
    expectCorner(texture, previous, 640, 480);
  }
}

// Drawn at its own size under a camera where one unit is one pixel, the quad
// shows exactly the last image, first row at the bottom, and nothing of the
// larger image that was in the texture before it.
TEST_F(TextureTest, DrawShowsOnlyTheLastImageAtItsSize) {
  glViewport(0, 0, 64, 64);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glOrtho(0, 64, 0, 64, -1, 1);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();

  imageTexture texture(1024, 1024, GL_RGB);
  std::vector<unsigned char> green(16 * 16 * 3, 0);
  for (size_t i = 1; i < green.size(); i += 3) green[i] = 255;
  texture.loadData(green.data(), 16, 16, GL_RGB);
  const int width = 5, height = 3;
  std::vector<unsigned char> image = pattern(width, height, 1);
  texture.loadData(image.data(), width, height, GL_RGB);

  struct Case {
    int x, y, width, height;
  };
  for (const Case& c : {Case{10, 20, width, height}, Case{30, 40, 0, height}, Case{30, 40, width, 0}}) {
    SCOPED_TRACE(testing::Message() << "quad " << c.width << " x " << c.height);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    texture.draw(c.x, c.y, c.width, c.height);
    std::vector<unsigned char> frame(64 * 64 * 3);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadBuffer(GL_BACK);
    glReadPixels(0, 0, 64, 64, GL_RGB, GL_UNSIGNED_BYTE, frame.data());
    for (int y = 0; y < 64; y++) {
      for (int x = 0; x < 64; x++) {
        const unsigned char* pixel = &frame[(static_cast<size_t>(y) * 64 + x) * 3];
        bool inside = x >= c.x && x < c.x + c.width && y >= c.y && y < c.y + c.height;
        std::vector<unsigned char> expected(3, 0);
        if (inside) {
          const unsigned char* texel = &image[(static_cast<size_t>(y - c.y) * width + (x - c.x)) * 3];
          expected.assign(texel, texel + 3);
        }
        ASSERT_EQ(std::vector<unsigned char>(pixel, pixel + 3), expected) << "pixel " << x << ", " << y;
      }
    }
  }
}

// Where the current matrices put a point of the scene, in window pixels
// and depth (0 at the near plane, 1 at the far one).
void project(double x, double y, double z, int width, int height, double out[3]) {
  GLdouble modelview[16], projection[16];
  glGetDoublev(GL_MODELVIEW_MATRIX, modelview);
  glGetDoublev(GL_PROJECTION_MATRIX, projection);
  GLint viewport[4] = {0, 0, width, height};
  gluProject(x, y, z, modelview, projection, viewport, &out[0], &out[1], &out[2]);
}

TEST_F(CameraTest, OneUnitIsOneWindowPixelWithTheOriginAtTheLowerLeft) {
  const int sizes[][2] = {{1024, 768}, {640, 480}, {300, 1000}, {1, 1}};
  for (const auto& size : sizes) {
    const int width = size[0], height = size[1];
    SCOPED_TRACE(testing::Message() << width << " x " << height);
    setupPixelCameraFor(width, height);
    GLint mode = 0;
    glGetIntegerv(GL_MATRIX_MODE, &mode);
    EXPECT_EQ(mode, GL_MODELVIEW);
    const double w = width, h = height;
    const double points[][2] = {{0, 0}, {w, h}, {w, 0}, {0, h}, {w / 4, h / 3}};
    for (const auto& p : points) {
      double win[3];
      project(p[0], p[1], 0, width, height, win);
      EXPECT_NEAR(win[0], p[0], 1e-3 * width) << "x of " << p[0] << ", " << p[1];
      EXPECT_NEAR(win[1], p[1], 1e-3 * height) << "y of " << p[0] << ", " << p[1];
    }
  }
}

// In a 1024 x 768 window the eye sits about 665.108 in front of the plane,
// and the near and far planes about 66.51 and 6651.08 in front of the eye.
TEST_F(CameraTest, TheEyeAndTheClipPlanesOfTheDemoWindow) {
  setupPixelCameraFor(1024, 768);
  const double eye = 665.108;
  struct Case {
    double z, depth;
  };
  for (Case c : {Case{eye - 66.5108, 0.0}, Case{eye - 6651.08, 1.0}}) {
    double win[3];
    project(512, 384, c.z, 1024, 768, win);
    EXPECT_NEAR(win[0], 512, 1e-3);
    EXPECT_NEAR(win[1], 384, 1e-3);
    EXPECT_NEAR(win[2], c.depth, 1e-4) << "z " << c.z;
  }
}

// A window without area (minimised) still gets a usable projection: finite
// and invertible, where dividing by the zero height would leave GLU with a
// degenerate perspective and an eye on the plane.
TEST_F(CameraTest, AWindowWithoutAreaGetsAUsableProjection) {
  const int sizes[][2] = {{1024, 0}, {0, 768}, {0, 0}};
  for (const auto& size : sizes) {
    SCOPED_TRACE(testing::Message() << size[0] << " x " << size[1]);
    setupPixelCameraFor(size[0], size[1]);
    GLdouble modelview[16], projection[16];
    glGetDoublev(GL_MODELVIEW_MATRIX, modelview);
    glGetDoublev(GL_PROJECTION_MATRIX, projection);
    for (double v : projection) EXPECT_TRUE(std::isfinite(v)) << v;
    GLint viewport[4] = {0, 0, 1, 1};
    GLdouble x, y, z;
    EXPECT_EQ(gluUnProject(0.5, 0.5, 0.5, modelview, projection, viewport, &x, &y, &z), GL_TRUE)
        << "the projection is singular";
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  }
}

}  // namespace
