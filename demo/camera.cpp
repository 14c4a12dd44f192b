#include "camera.h"

#include <GL/glu.h>
#include <GLFW/glfw3.h>

#include <cmath>

void setupPixelCamera() {
  int width = 0, height = 0;
  glfwGetFramebufferSize(glfwGetCurrentContext(), &width, &height);
  setupPixelCameraFor(width, height);
}

void setupPixelCameraFor(int width, int height) {
  // A minimised window has no area; a 1 x 1 mapping keeps the projection
  // finite (nothing is visible in such a window anyway).
  if (width < 1) width = 1;
  if (height < 1) height = 1;

  float halfWidth = static_cast<float>(width / 2.0);
  float halfHeight = static_cast<float>(height / 2.0);
  float halfAngle = static_cast<float>(60.0f * 3.141592654 / 360);
  float tangent = std::tan(halfAngle);
  float distance = halfHeight / tangent;
  float aspect = static_cast<float>(width) / static_cast<float>(height);

  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  gluPerspective(60, aspect, distance / 10, distance * 10);
  // The look-at goes into the projection matrix, still the current one.
  gluLookAt(halfWidth, halfHeight, distance, halfWidth, halfHeight, 0, 0, 1, 0);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
}
