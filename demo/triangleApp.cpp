#include "triangleApp.h"

#include <GL/glu.h>
#include <GLFW/glfw3.h>

#include <cmath>

int firstDevice = 0;

void triangleApp::setup() {
  lumaGrab::listDevices(false);

  leftTexture = new imageTexture(1024, 1024, GL_RGB);
  rightTexture = new imageTexture(1024, 1024, GL_RGB);

  capture.setUseCallback(false);  // direct-grab mode: frames are fetched on this thread

  // Connection code 0: composite, for cards with a crossbar.
  capture.setupDevice(firstDevice, 640, 480, 0);
  capture.setupDevice(firstDevice + 1, 640, 480, 0);

  leftPixelsSize = capture.getSize(firstDevice);
  leftPixels = new unsigned char[leftPixelsSize];
}

void triangleApp::update() {
  if (capture.isFrameNew(firstDevice)) {
    int size = capture.getSize(firstDevice);
    if (size > leftPixelsSize) {
      delete[] leftPixels;
      leftPixels = new unsigned char[size];
      leftPixelsSize = size;
    }
    capture.GetPixels(firstDevice, leftPixels, true, false);
    leftTexture->loadData(leftPixels, capture.getWidth(firstDevice), capture.getHeight(firstDevice),
                          GL_RGB);
  }
  if (capture.isFrameNew(firstDevice + 1)) {
    rightTexture->loadData(capture.GetPixels(firstDevice + 1, true, false),
                           capture.getWidth(firstDevice + 1), capture.getHeight(firstDevice + 1),
                           GL_RGB);
  }
}

void triangleApp::draw() {
  setupPixelCamera();
  leftTexture->draw(0, 0, capture.getWidth(firstDevice), capture.getHeight(firstDevice));
  rightTexture->draw(capture.getWidth(firstDevice), 0, capture.getWidth(firstDevice + 1),
                     capture.getHeight(firstDevice + 1));
}

void triangleApp::keyPressed(char key) {
  if (key == 'S') capture.showSettingsWindow(firstDevice);
  if (key == 'D') capture.showSettingsWindow(firstDevice + 1);
  if (key == 'R') capture.restartDevice(firstDevice);
  if (key == 'T') capture.restartDevice(firstDevice + 1);
  if (key == 'Q') {
    capture.stopDevice(firstDevice);
    capture.stopDevice(firstDevice + 1);
  }
}

void setupPixelCamera() {
  int width = 0, height = 0;
  glfwGetFramebufferSize(glfwGetCurrentContext(), &width, &height);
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
  gluLookAt(halfWidth, halfHeight, distance, halfWidth, halfHeight, 0, 0, 1, 0);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
}
