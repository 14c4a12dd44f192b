/*
 * Shows two video devices side by side. setup opens them and creates the textures, so it must run
 * before update and draw, which use those pointers unchecked. update then moves each device's
 * frame into its texture, the left one through a buffer owned here and the right one through the
 * library's own, and draw paints both.
 */
#include "triangleApp.h"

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
    // The swap flag is true because frames arrive as blue, green, red while the texture is loaded
    // as GL_RGB.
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
  // The left frame's width is the right image's x offset: with a 640-wide left frame it starts at
  // x = 640.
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
